/*
 * Checks how a history result is flattened into a HistoryRecord and rebuilt from it by
 * historyItem(). The helpers build one sample of each kind, with values that a lossy conversion
 * would change. Two tests go from result to record and back; the other two alter a finished
 * record, first its type and then its list data, to see what the rebuild makes of it.
 */
#include "core/HistoryRecord.h"
#include "core/JsonCoding.h"

#include <QTest>

namespace {

// The label is carried into the text and the note, so the alternatives A, B and C differ in each
// of them and a mix-up or a changed order shows.
GrammarAlternative alternative(const QString &label)
{
    return GrammarAlternative{QUuid::createUuid(), label, label + QStringLiteral(" text"),
                              label + QStringLiteral(" note")};
}

// The fraction in the timestamp shows whether the date is kept more finely than in whole seconds.
GrammarResult grammarResult()
{
    return GrammarResult{
        QUuid::createUuid(),
        QStringLiteral("I live here since two years."),
        QStringLiteral("I have lived here for two years."),
        {GrammarCorrection{QUuid::createUuid(), QStringLiteral("since"), QStringLiteral("for"),
                           QStringLiteral("length")}},
        {alternative(QStringLiteral("A")), alternative(QStringLiteral("B")), alternative(QStringLiteral("C"))},
        QStringLiteral("## Why\n*for* takes a length."),
        RefDate{787654321.123456}};
}

// The number of seconds is negative and fractional here, so a date before the reference point has
// to survive as well.
TranslationResult translationResult()
{
    return TranslationResult{QUuid::createUuid(),       QStringLiteral("El gato."), QStringLiteral("The cat."),
                             QStringLiteral("Spanish"), QStringLiteral("English"),  RefDate{-12.5}};
}

}

class TestHistoryRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromGrammar();
    void fromTranslation();
    void typeDecidesTheCase_data();
    void typeDecidesTheCase();
    void undecodableListsReadAsEmpty_data();
    void undecodableListsReadAsEmpty();
};

void TestHistoryRecord::fromGrammar()
{
    const GrammarResult result = grammarResult();
    const HistoryRecord record(result);
    QCOMPARE(record.recordId, result.id);
    QCOMPARE(record.type, QStringLiteral("grammar"));
    QCOMPARE(record.originalText, result.originalText);
    QCOMPARE(record.resultText, result.correctedText);
    // A grammar result has no languages, so both columns stay empty.
    QVERIFY(record.sourceLanguage.isEmpty());
    QVERIFY(record.targetLanguage.isEmpty());
    QCOMPARE(record.explanationMarkdown, result.explanationMarkdown);
    // decodeList() gives an optional, so a failed decode can't be mistaken for an empty list.
    QCOMPARE(JsonCoding::decodeList<GrammarAlternative>(record.alternativesData), std::optional(result.alternatives));
    QCOMPARE(JsonCoding::decodeList<GrammarCorrection>(record.correctionsData), std::optional(result.corrections));
    QCOMPARE(record.timestamp, result.timestamp);

    const HistoryItem item = record.historyItem();
    QVERIFY(item.isGrammar());
    QCOMPARE(*item.grammar(), result);

    GrammarResult plain = result;
    plain.corrections.clear();
    // Having no corrections is stored as an empty JSON array, unlike in a translation, whose list
    // columns hold zero bytes.
    QCOMPARE(HistoryRecord(plain).correctionsData, QByteArray("[]"));
}

void TestHistoryRecord::fromTranslation()
{
    const TranslationResult result = translationResult();
    const HistoryRecord record(result);
    QCOMPARE(record.type, QStringLiteral("translation"));
    QCOMPARE(record.resultText, result.translatedText);
    QVERIFY(record.explanationMarkdown.isEmpty());
    QVERIFY(record.correctionsData.isEmpty());
    QVERIFY(record.alternativesData.isEmpty());

    const HistoryItem item = record.historyItem();
    QVERIFY(item.isTranslation());
    QCOMPARE(*item.translation(), result);
}

void TestHistoryRecord::typeDecidesTheCase_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("grammar");
    QTest::newRow("grammar") << "grammar" << true;
    QTest::newRow("translation") << "translation" << false;
    // Only the exact word "grammar" gives a grammar item. Another case, an unknown word and the
    // empty string all read as a translation.
    QTest::newRow("other case") << "Grammar" << false;
    QTest::newRow("unknown word") << "summary" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHistoryRecord::typeDecidesTheCase()
{
    QFETCH(QString, type);
    QFETCH(bool, grammar);

    // The record keeps its full grammar data and changes only its type and source language, so the
    // type has to decide and not the lists that are still filled.
    HistoryRecord record(grammarResult());
    record.type = type;
    record.sourceLanguage = QStringLiteral("Spanish");
    const HistoryItem item = record.historyItem();
    QCOMPARE(item.isGrammar(), grammar);
    QCOMPARE(item.id(), record.recordId);
    QCOMPARE(item.timestamp(), record.timestamp);
    if (!grammar) {
        QCOMPARE(item.translation()->translatedText, record.resultText);
        QCOMPARE(item.translation()->sourceLanguage, QStringLiteral("Spanish"));
    }
}

void TestHistoryRecord::undecodableListsReadAsEmpty_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("zero bytes") << QByteArray();
    QTest::newRow("invalid JSON") << QByteArray("[{\"id\":");
    QTest::newRow("object, not array") << QByteArray("{}");
    // This JSON parses, but its item has no "id", and that one item is enough to empty the list.
    QTest::newRow("item missing a member") << QByteArray("[{\"label\":\"A\",\"expression\":\"x\",\"note\":\"\"}]");
}

void TestHistoryRecord::undecodableListsReadAsEmpty()
{
    QFETCH(QByteArray, data);

    const GrammarResult result = grammarResult();
    HistoryRecord record(result);
    record.alternativesData = data;
    record.correctionsData = data;
    const HistoryItem item = record.historyItem();
    QVERIFY(item.isGrammar());
    QVERIFY(item.grammar()->alternatives.isEmpty());
    QVERIFY(item.grammar()->corrections.isEmpty());
    // Damaged lists cost only the lists: the texts of the same record still come through.
    QCOMPARE(item.grammar()->correctedText, result.correctedText);
    QCOMPARE(item.grammar()->explanationMarkdown, result.explanationMarkdown);
}

QTEST_GUILESS_MAIN(TestHistoryRecord)
#include "tst_historyrecord.moc"
