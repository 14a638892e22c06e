/*
 * Turns the mode files of one folder into language pairs and opens sessions for them. The lookups
 * rest on installedModes, which lists the folder anew on each call; modeFor searches its result,
 * and availability and makeSession go through modeFor. Nothing is cached, so a mode can vanish
 * between those two calls, and makeSession reports that as an error instead of relying on an
 * earlier answer.
 */
#include "platform/apertium/ApertiumTranslator.h"

#include "platform/apertium/ApertiumSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

namespace {
// Our language identifiers and the codes Apertium names them by (three-letter and older two-letter).
struct LanguageCodes
{
    const char *language;
    const char *apertium3;
    const char *apertium2;
};
constexpr LanguageCodes languageCodes[] = {
    {"en", "eng", "en"}, {"es", "spa", "es"},      {"fr", "fra", "fr"}, {"de", "deu", "de"}, {"it", "ita", "it"},
    {"pt", "por", "pt"}, {"nl", "nld", "nl"},      {"sv", "swe", "sv"}, {"pl", "pol", "pl"}, {"tr", "tur", "tr"},
    {"ru", "rus", "ru"}, {"ar", "ara", "ar"},      {"hi", "hin", "hi"}, {"id", "ind", "id"}, {"ja", "jpn", "ja"},
    {"ko", "kor", "ko"}, {"zh-Hans", "zho", "zh"}, {"th", "tha", "th"}, {"vi", "vie", "vi"},
};

// Debian's packages of pairs between the caption languages.
struct KnownPackage
{
    const char *a;
    const char *b;
    const char *package;
};
// Each pair stands here in one direction only; packageFor matches it both ways.
constexpr KnownPackage knownPackages[] = {
    {"en", "es", "apertium-eng-spa"},
    {"fr", "es", "apertium-fr-es"},
    {"es", "pt", "apertium-es-pt"},
    {"es", "it", "apertium-spa-ita"},
};

// Accepts either code form, so "eng" and "en" both give "en". An unknown code gives an empty
// string, which installedModes takes as a reason to skip the mode.
QString languageForApertiumCode(const QString &code)
{
    for (const LanguageCodes &codes : languageCodes) {
        if (code == QLatin1String(codes.apertium3) || code == QLatin1String(codes.apertium2))
            return QLatin1String(codes.language);
    }
    return {};
}
}

ApertiumTranslator::ApertiumTranslator(const QString &modesDirectory)
    : m_modesDirectory(modesDirectory.isEmpty() ? systemModesDirectory() : modesDirectory)
{
}

QString ApertiumTranslator::systemModesDirectory()
{
    return QStringLiteral("/usr/share/apertium/modes");
}

QMap<QString, TranslationPair> ApertiumTranslator::installedModes() const
{
    // Only plain "xx-yy" modes are pairs; variants ("spa-eng_US") and debug modes are not.
    static const QRegularExpression modeName(QStringLiteral("^([a-z]{2,3})-([a-z]{2,3})\\.mode$"));
    // The map keeps the mode names sorted, which settles which mode modeFor finds first.
    QMap<QString, TranslationPair> modes;
    const QStringList files = QDir(m_modesDirectory).entryList({QStringLiteral("*.mode")}, QDir::Files);
    for (const QString &file : files) {
        const QRegularExpressionMatch match = modeName.match(file);
        if (!match.hasMatch())
            continue;
        const TranslationPair pair{languageForApertiumCode(match.captured(1)),
                                   languageForApertiumCode(match.captured(2))};
        // Both ends must be known languages. The key is the file name without its five-character
        // ".mode" ending: "eng-spa.mode" is stored as "eng-spa" with the pair en to es.
        if (!pair.source.isEmpty() && !pair.target.isEmpty())
            modes.insert(file.chopped(5), pair);
    }
    return modes;
}

QString ApertiumTranslator::modeFor(const TranslationPair &pair) const
{
    const QMap<QString, TranslationPair> modes = installedModes();
    // Two modes can serve one pair, such as "en-es" and "eng-spa". The first in sorted order wins,
    // here "en-es", because '-' sorts before 'g'.
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        if (it.value() == pair)
            return it.key();
    }
    return {};
}

QList<TranslationPair> ApertiumTranslator::installedPairs() const
{
    QList<TranslationPair> pairs;
    for (const TranslationPair &pair : installedModes()) {
        // Modes named with different code forms can give the same pair, which is listed once.
        if (!pairs.contains(pair))
            pairs << pair;
    }
    return pairs;
}

QString ApertiumTranslator::packageFor(const TranslationPair &pair) const
{
    for (const KnownPackage &known : knownPackages) {
        if ((pair.source == QLatin1String(known.a) && pair.target == QLatin1String(known.b))
            || (pair.source == QLatin1String(known.b) && pair.target == QLatin1String(known.a)))
            return QLatin1String(known.package);
    }
    return {};
}

OnDeviceTranslator::Availability ApertiumTranslator::availability(const TranslationPair &pair) const
{
    // An installed mode counts even when no package is known for its pair. The direction matters
    // here: with only "eng-spa" present, es to en is not installed but still supported, since its
    // package is known.
    if (!modeFor(pair).isEmpty())
        return Availability::Installed;
    return packageFor(pair).isEmpty() ? Availability::Unsupported : Availability::Supported;
}

OnDeviceTranslator::SessionOrError ApertiumTranslator::makeSession(const TranslationPair &pair)
{
    const QString mode = modeFor(pair);
    if (mode.isEmpty()) {
        return {nullptr,
                QCoreApplication::translate("ApertiumTranslator", "No Apertium mode is installed for %1 to %2")
                    .arg(pair.source, pair.target)};
    }
    // modeFor returns the bare name, so the ending cut off in installedModes is put back.
    const QString modeFile = QDir(m_modesDirectory).filePath(mode + QStringLiteral(".mode"));
    // The session starts reading the mode as it is constructed, but asynchronously. A tool or
    // pipeline that fails to start therefore shows up in the outcome of a translation, not in the
    // error returned here.
    return {std::make_unique<ApertiumSession>(pair, modeFile), {}};
}
