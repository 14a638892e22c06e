/*
 * Pins down the lookups between a language's display name, its translation code and its speech
 * locale, in both directions. Qt Test runs each function that has a partner ending in _data once
 * for each row that partner adds. Going from a name, the match must be exact; going from a locale,
 * an exact match is tried before the language part alone. In both directions a miss gives English
 * instead of an error. The round trip then joins the two directions over the whole supported list.
 */
#include "core/LanguageTables.h"

#include <QTest>

class TestLanguageTables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void list();
    void byName_data();
    void byName();
    void languageName_data();
    void languageName();
    void roundTrip();
};

void TestLanguageTables::list()
{
    const QStringList names = supportedLanguages();
    QCOMPARE(names.size(), 20);
    // Positions are checked as well as names, so moving an entry in the list breaks this test even
    // when the count stays at 20.
    QCOMPARE(names.first(), QStringLiteral("English"));
    QCOMPARE(names.at(1), QStringLiteral("Chinese (Simplified)"));
    QCOMPARE(names.at(2), QStringLiteral("Chinese (Traditional)"));
    QCOMPARE(names.at(9), QStringLiteral("Portuguese"));
    QCOMPARE(names.last(), QStringLiteral("Indonesian"));
    // A set drops duplicates, so this fails if one name stands twice in place of another, which
    // the size check above would let through.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 20);
}

void TestLanguageTables::byName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("locale");
    QTest::newRow("English") << "English"
                             << "en"
                             << "en-US";
    QTest::newRow("Simplified") << "Chinese (Simplified)"
                                << "zh-Hans"
                                << "zh-CN";
    QTest::newRow("Traditional") << "Chinese (Traditional)"
                                 << "zh-Hant"
                                 << "zh-TW";
    QTest::newRow("Spanish") << "Spanish"
                             << "es"
                             << "es-ES";
    QTest::newRow("Portuguese") << "Portuguese"
                                << "pt"
                                << "pt-BR";
    QTest::newRow("Arabic") << "Arabic"
                            << "ar"
                            << "ar-SA";
    QTest::newRow("Indonesian") << "Indonesian"
                                << "id"
                                << "id-ID";
    // From here on the names match no entry. Case, a partial name and a trailing space all count
    // as differences, so each row expects the English pair.
    QTest::newRow("lower case") << "german"
                                << "en"
                                << "en-US";
    QTest::newRow("Chinese alone") << "Chinese"
                                   << "en"
                                   << "en-US";
    QTest::newRow("trailing space") << "French "
                                    << "en"
                                    << "en-US";
    QTest::newRow("empty") << ""
                           << "en"
                           << "en-US";
}

void TestLanguageTables::byName()
{
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(QString, locale);
    QCOMPARE(languageCode(name), code);
    QCOMPARE(speechLocaleIdentifier(name), locale);
}

void TestLanguageTables::languageName_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("name");
    QTest::newRow("zh-TW exact") << "zh-TW"
                                 << "Chinese (Traditional)";
    QTest::newRow("zh-CN exact") << "zh-CN"
                                 << "Chinese (Simplified)";
    // Only an exact zh-TW gives Traditional. Other Chinese locales are matched by "zh" alone and
    // give Simplified, even when they carry the script part Hant.
    QTest::newRow("zh-HK by prefix") << "zh-HK"
                                     << "Chinese (Simplified)";
    QTest::newRow("zh-Hant-TW by prefix") << "zh-Hant-TW"
                                          << "Chinese (Simplified)";
    QTest::newRow("pt-PT") << "pt-PT"
                           << "Portuguese";
    QTest::newRow("en-GB") << "en-GB"
                           << "English";
    QTest::newRow("en") << "en"
                        << "English";
    QTest::newRow("ja") << "ja"
                        << "Japanese";
    // Empty parts between hyphens are skipped, so "-de-AT" is looked up as "de". "--" leaves no
    // part at all and falls back to English.
    QTest::newRow("leading hyphen") << "-de-AT"
                                    << "German";
    // An underscore does not separate parts: "es_MX" is not cut down to "es" and so finds nothing.
    QTest::newRow("underscore") << "es_MX"
                                << "English";
    QTest::newRow("only hyphens") << "--"
                                  << "English";
    QTest::newRow("empty") << ""
                           << "English";
    QTest::newRow("upper-case prefix") << "FR-fr"
                                       << "English";
    QTest::newRow("unknown") << "fi-FI"
                             << "English";
}

void TestLanguageTables::languageName()
{
    QFETCH(QString, locale);
    QFETCH(QString, name);
    // The leading :: is needed, because inside this class the plain name means the test slot,
    // which takes no arguments.
    QCOMPARE(::languageName(locale), name);
}

void TestLanguageTables::roundTrip()
{
    for (const QString &name : supportedLanguages()) {
        // Traditional Chinese comes back only because the exact match goes first: its zh-TW cut
        // down to "zh" would give Simplified.
        QCOMPARE(::languageName(speechLocaleIdentifier(name)), name);
        // Outside Chinese, the translation code is the language part of the speech locale.
        if (!name.startsWith(QLatin1String("Chinese")))
            QCOMPARE(languageCode(name), speechLocaleIdentifier(name).section(QLatin1Char('-'), 0, 0));
    }
}

QTEST_GUILESS_MAIN(TestLanguageTables)
#include "tst_languagetables.moc"
