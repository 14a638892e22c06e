/*
 * Answers language lookups from one constant table, scanned from the top each time. Lookups by
 * name share find() and fall back to the English values, while the lookup by locale compares whole
 * identifiers first and language parts second.
 */
#include "core/LanguageTables.h"

namespace {

struct Language
{
    const char *name;
    const char *code;
    const char *speechLocale;
};

// Row order also settles ties between locales with the same language part: "zh-HK" has no row of
// its own and gets "Chinese (Simplified)", the first "zh" row.
constexpr Language kLanguages[] = {
    {"English", "en", "en-US"},
    {"Chinese (Simplified)", "zh-Hans", "zh-CN"},
    {"Chinese (Traditional)", "zh-Hant", "zh-TW"},
    {"Japanese", "ja", "ja-JP"},
    {"Korean", "ko", "ko-KR"},
    {"Spanish", "es", "es-ES"},
    {"French", "fr", "fr-FR"},
    {"German", "de", "de-DE"},
    {"Russian", "ru", "ru-RU"},
    {"Portuguese", "pt", "pt-BR"},
    {"Arabic", "ar", "ar-SA"},
    {"Hindi", "hi", "hi-IN"},
    {"Italian", "it", "it-IT"},
    {"Dutch", "nl", "nl-NL"},
    {"Swedish", "sv", "sv-SE"},
    {"Polish", "pl", "pl-PL"},
    {"Turkish", "tr", "tr-TR"},
    {"Thai", "th", "th-TH"},
    {"Vietnamese", "vi", "vi-VN"},
    {"Indonesian", "id", "id-ID"},
};

// The match is exact and case-sensitive. The pointer leads into the constant table, so callers
// never free it.
const Language *find(const QString &name)
{
    for (const Language &language : kLanguages) {
        if (name == QLatin1String(language.name))
            return &language;
    }
    return nullptr;
}

QString firstPart(const QString &identifier)
{
    // "pt-BR" gives "pt". An identifier that is empty or only hyphens has no parts left, so it
    // comes back unchanged.
    return identifier.split(QLatin1Char('-'), Qt::SkipEmptyParts).value(0, identifier);
}

} // namespace

QStringList supportedLanguages()
{
    QStringList names;
    names.reserve(qsizetype(std::size(kLanguages)));
    for (const Language &language : kLanguages)
        names.append(QString::fromLatin1(language.name));
    return names;
}

QString languageCode(const QString &name)
{
    const Language *language = find(name);
    return QString::fromLatin1(language ? language->code : "en");
}

QString speechLocaleIdentifier(const QString &name)
{
    const Language *language = find(name);
    return QString::fromLatin1(language ? language->speechLocale : "en-US");
}

QString languageName(const QString &localeIdentifier)
{
    for (const Language &language : kLanguages) {
        if (localeIdentifier == QLatin1String(language.speechLocale))
            return QString::fromLatin1(language.name);
    }
    const QString prefix = firstPart(localeIdentifier);
    // "en-GB" gets here and matches "en". An underscore does not split, so "pt_PT" stays whole,
    // matches no row and ends as English.
    for (const Language &language : kLanguages) {
        if (prefix == firstPart(QString::fromLatin1(language.speechLocale)))
            return QString::fromLatin1(language.name);
    }
    return QStringLiteral("English");
}
