/*
 * Turns language codes into the "+"-joined model string that Tesseract loads. Each code is looked
 * up in a fixed table, and models that are unknown, not installed or already listed are left out.
 */
#include "platform/tesseract/TesseractLanguages.h"

#include <QHash>

namespace {
const QHash<QString, QString> &modelTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("en"), QStringLiteral("eng")},          {QStringLiteral("zh-Hans"), QStringLiteral("chi_sim")},
        {QStringLiteral("zh-Hant"), QStringLiteral("chi_tra")}, {QStringLiteral("ja"), QStringLiteral("jpn")},
        {QStringLiteral("ko"), QStringLiteral("kor")},          {QStringLiteral("es"), QStringLiteral("spa")},
        {QStringLiteral("fr"), QStringLiteral("fra")},          {QStringLiteral("de"), QStringLiteral("deu")},
        {QStringLiteral("ru"), QStringLiteral("rus")},          {QStringLiteral("pt"), QStringLiteral("por")},
        {QStringLiteral("ar"), QStringLiteral("ara")},          {QStringLiteral("hi"), QStringLiteral("hin")},
        {QStringLiteral("it"), QStringLiteral("ita")},          {QStringLiteral("nl"), QStringLiteral("nld")},
        {QStringLiteral("sv"), QStringLiteral("swe")},          {QStringLiteral("pl"), QStringLiteral("pol")},
        {QStringLiteral("tr"), QStringLiteral("tur")},          {QStringLiteral("th"), QStringLiteral("tha")},
        {QStringLiteral("vi"), QStringLiteral("vie")},          {QStringLiteral("id"), QStringLiteral("ind")},
    };
    return table;
}
}

QString TesseractLanguages::modelFor(const QString &languageCode)
{
    // The full code is tried before it is cut at the hyphen: "zh-Hant" has its own entry, while
    // plain "zh" has none. A code unknown both ways gives an empty string.
    const auto it = modelTable().constFind(languageCode);
    if (it != modelTable().cend())
        return *it;
    // "pt-BR" and the like share their language's model.
    return modelTable().value(languageCode.section(QLatin1Char('-'), 0, 0));
}

QString TesseractLanguages::modelsFor(const QStringList &languageCodes, const QStringList &installedModels)
{
    // English is always first, without a check that it is installed, so the result is never empty.
    // For example, "de", "pt-BR", "de" with deu and por installed gives "eng+deu+por". The order
    // follows the codes given, and the engine pool keys on this exact string, so the same
    // languages in another order use separate engines.
    QStringList models{QStringLiteral("eng")};
    for (const QString &code : languageCodes) {
        const QString model = modelFor(code);
        if (!model.isEmpty() && installedModels.contains(model) && !models.contains(model))
            models << model;
    }
    return models.join(QLatin1Char('+'));
}
