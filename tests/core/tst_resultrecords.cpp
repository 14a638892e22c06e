/*
 * Fixes the JSON form of the stored result records and how strictly it is read back. Encoding is
 * compared with literal text, decoding is fed both valid and damaged text, and round trips join
 * the two. Records are tested alone, then wrapped in a HistoryItem that names its case, then as a
 * list of such items. The sample builders and the fixed ids are shared, so changing one of them
 * means changing the literal JSON that repeats its values.
 */
#include "core/JsonCoding.h"
#include "core/ResultRecords.h"

#include <QJsonDocument>
#include <QTest>

namespace {
// Parses literal JSON for comparison as an object, where member order and spacing do not count.
// The assertion is gone in builds without assertions; a typing slip in the literal then gives an
// empty object and a failed comparison later.
QJsonObject objectOf(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    Q_ASSERT(document.isObject());
    return document.object();
}

// Both ids are fixed so that the expected JSON can spell them out. QUuid::fromString gives a null
// id for malformed text.
const QUuid kId = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
const QUuid kAltId = QUuid::fromString(QStringLiteral("0B1D3A6F-7E4C-4C2B-9A51-2F8D6C0E9B17"));

// Leaves corrections empty and fills alternatives, so one sample shows both an empty and a filled
// list. The timestamp has six decimals to show that the fraction is kept.
GrammarResult sampleGrammar()
{
    return GrammarResult{kId,
                         QStringLiteral("I goes home"),
                         QStringLiteral("I go home"),
                         {},
                         {GrammarAlternative{kAltId, QStringLiteral("Natural"), QStringLiteral("I go home"),
                                             QStringLiteral("Subject-verb agreement")}},
                         QStringLiteral("**goes** → go"),
                         RefDate{726842096.123456}};
}

// 0.5 is exact in binary, so it is written as just "0.5", which the byte comparison in
// encodesTheStoredForm relies on.
TranslationResult sampleTranslation()
{
    return TranslationResult{kId,
                             QStringLiteral("Hallo"),
                             QStringLiteral("Hello"),
                             QStringLiteral("German"),
                             QStringLiteral("English"),
                             RefDate{0.5}};
}

// Strict decoding of one record type; true when it decodes.
using Decoder = bool (*)(const QByteArray &json, QString *error);
// Makes one plain function for each record type, all with the same signature, so that a data row
// can carry the type to decode as a function pointer.
template <typename T> bool decodes(const QByteArray &json, QString *error)
{
    return JsonCoding::decode<T>(json, error).has_value();
}
}
// Lets the function pointer travel through a test data column. It must stand outside any namespace
// and before the first use of the type as a column.
Q_DECLARE_METATYPE(Decoder)

class TestResultRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uuidText_data();
    void uuidText();
    void encodesTheStoredForm();
    void roundTrips();
    void decodesFixture();
    void strictDecoding_data();
    void strictDecoding();
    void historyItemCases_data();
    void historyItemCases();
    void legacyHistoryList();
};

// One form is valid: 8-4-4-4-12 hex digits with hyphens, in either case and with nothing around
// them.
void TestResultRecords::uuidText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("upper") << "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" << true;
    QTest::newRow("lower") << "e621e1f8-c36c-495a-93fc-0c247a3e6e5f" << true;
    QTest::newRow("missing hyphen") << "E621E1F8C36C-495A-93FC-0C247A3E6E5F" << false;
    QTest::newRow("too short") << "E621E1F8-C36C-495A-93FC-0C247A3E6E5" << false;
    QTest::newRow("too long") << "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0" << false;
    // QUuid::fromString also takes braces, so parseUuid has to turn them away itself.
    QTest::newRow("braces") << "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}" << false;
    QTest::newRow("not hex") << "G621E1F8-C36C-495A-93FC-0C247A3E6E5F" << false;
    QTest::newRow("trailing newline") << "E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n" << false;
    QTest::newRow("empty") << "" << false;
}

void TestResultRecords::uuidText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<QUuid> parsed = JsonCoding::parseUuid(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        // The upper and lower case rows must give the same id, and writing it out gives upper case
        // whichever way it was read.
        QCOMPARE(*parsed, kId);
        QCOMPARE(JsonCoding::uuidText(*parsed), text.toUpper());
    }
}

void TestResultRecords::encodesTheStoredForm()
{
    // Member names are the field names, ids upper case, dates seconds since 2001 with their fraction.
    QCOMPARE(sampleGrammar().toJson(), objectOf(R"({
        "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "originalText": "I goes home",
        "correctedText": "I go home",
        "corrections": [],
        "alternatives": [{"id": "0B1D3A6F-7E4C-4C2B-9A51-2F8D6C0E9B17", "label": "Natural",
                          "expression": "I go home", "note": "Subject-verb agreement"}],
        "explanationMarkdown": "**goes** → go",
        "timestamp": 726842096.123456
    })"));
    // Compares bytes, not objects, so member order counts here. QJsonObject keeps its keys sorted,
    // which is why timestamp comes before translatedText. The item is wrapped twice: the case name
    // outside, then "_0" around the record.
    QCOMPARE(
        JsonCoding::toBytes(HistoryItem(sampleTranslation()).toJson()),
        QByteArray(
            R"({"translation":{"_0":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","originalText":"Hallo",)"
            R"("sourceLanguage":"German","targetLanguage":"English","timestamp":0.5,"translatedText":"Hello"}}})"));
    const GrammarCorrection correction{kId, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QCOMPARE(
        JsonCoding::encodeList(QList<GrammarCorrection>{correction}),
        QByteArray(
            R"([{"corrected":"b","explanation":"c","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","original":"a"}])"));
    // An empty list is still a JSON array, not empty text.
    QCOMPARE(JsonCoding::encodeList(QList<GrammarCorrection>{}), QByteArray("[]"));
}

void TestResultRecords::roundTrips()
{
    const GrammarAlternative alternative{QUuid::createUuid(), QStringLiteral("Formal"), QStringLiteral("Good day"),
                                         QStringLiteral("")};
    // decode returns an optional. It equals the plain record only when it holds a value, so a
    // failed decode fails here too.
    QCOMPARE(JsonCoding::decode<GrammarAlternative>(JsonCoding::toBytes(alternative.toJson())), alternative);

    GrammarResult grammar = sampleGrammar();
    // Fills the list that the sample leaves empty, so nested corrections make the trip as well as
    // alternatives.
    grammar.corrections = {GrammarCorrection{QUuid::createUuid(), QStringLiteral("goes"), QStringLiteral("go"),
                                             QStringLiteral("agreement")}};
    // The current time brings an arbitrary fraction, so the number must be written with enough
    // digits to give back the same double.
    grammar.timestamp = RefDate::now();
    const auto decodedGrammar = JsonCoding::decode<HistoryItem>(JsonCoding::toBytes(HistoryItem(grammar).toJson()));
    // A failed QVERIFY leaves the function, so the lines below can dereference both the optional
    // and the record pointer.
    QVERIFY(decodedGrammar && decodedGrammar->grammar());
    QCOMPARE(*decodedGrammar->grammar(), grammar); // timestamp compared exactly, not to the millisecond
    QCOMPARE(decodedGrammar->id(), grammar.id);

    const auto decodedTranslation =
        JsonCoding::decode<HistoryItem>(JsonCoding::toBytes(HistoryItem(sampleTranslation()).toJson()));
    QVERIFY(decodedTranslation && decodedTranslation->isTranslation());
    QCOMPARE(*decodedTranslation->translation(), sampleTranslation());
    // Asking an item for the case it does not hold gives null, which is how callers can tell the
    // cases apart without kind().
    QVERIFY(!decodedTranslation->grammar());
}

void TestResultRecords::decodesFixture()
{
    // A lower-case id reads; a timestamp of 0 is the start of 2001, not 1970; extra members are ignored.
    QString error;
    // Starts from an object and so skips the parsing of bytes. Unknown members stand at both
    // levels, "version" in the result and "extra" in a correction, and the members come in another
    // order than the encoder writes.
    const auto result = GrammarResult::fromJson(objectOf(R"({"timestamp":0,"explanationMarkdown":"","alternatives":[],
        "corrections":[{"id":"0b1d3a6f-7e4c-4c2b-9a51-2f8d6c0e9b17","original":"x","corrected":"y","explanation":"z","extra":1}],
        "correctedText":"b","originalText":"a","id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","version":2})"),
                                                &error);
    QVERIFY2(result, qPrintable(error));
    QCOMPARE(result->id, kId);
    QCOMPARE(result->corrections.size(), 1);
    QCOMPARE(result->corrections.first().id, kAltId);
    QCOMPARE(result->timestamp.toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // Any stored number reads; one beyond what a date can show stays on its side of the epoch.
    QVERIFY(RefDate{1e300}.toDateTime() > RefDate{1e9}.toDateTime());
    // 1e300 seconds is far beyond the 64-bit millisecond count of a QDateTime, so the conversion
    // has to limit it without changing its sign. For comparison, -1e9 seconds from 2001 falls in
    // 1969.
    QVERIFY(RefDate{-1e300}.toDateTime() < RefDate{-1e9}.toDateTime());
    // Written back in upper case.
    QCOMPARE(result->toJson().value(QStringLiteral("id")).toString(),
             QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

// Most rows take a valid text and spoil one thing in it. An empty errorPart means the text must
// decode; otherwise it is a piece the error message must contain, usually the name of the member
// at fault.
void TestResultRecords::strictDecoding_data()
{
    QTest::addColumn<Decoder>("decode");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("errorPart");

    const QByteArray translation =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","originalText":"a","translatedText":"b",)"
        R"("sourceLanguage":"c","targetLanguage":"d","timestamp":1})";
    QTest::newRow("translation valid") << &decodes<TranslationResult> << translation << QString();
    QByteArray noTarget = translation;
    // replace() changes nothing when its search text is not found, so these edits must follow the
    // exact spelling of the base text. After a missed edit the text would still decode and the row
    // would fail.
    noTarget.replace(R"("targetLanguage":"d",)", "");
    QTest::newRow("translation without targetLanguage") << &decodes<TranslationResult> << noTarget << "targetLanguage";
    QByteArray nullText = translation;
    // With its quotes, "b" occurs once in the base text, as the value of translatedText, so just
    // that member becomes null. Null is not read as an empty string.
    nullText.replace(R"("b")", "null");
    QTest::newRow("null string") << &decodes<TranslationResult> << nullText << "translatedText";
    QByteArray dateText = translation;
    dateText.replace(R"("timestamp":1)", R"("timestamp":"2024-01-01T00:00:00Z")");
    QTest::newRow("ISO date text") << &decodes<TranslationResult> << dateText << "timestamp";
    QByteArray bracedId = translation;
    bracedId.replace(R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")", R"("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")");
    // The member is a string as it should be, but its text is malformed, so the error speaks of a
    // UUID. The number row below fails earlier, on the type.
    QTest::newRow("braced id") << &decodes<TranslationResult> << bracedId << "UUID";
    QByteArray numberId = translation;
    numberId.replace(R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")", "42");
    QTest::newRow("number id") << &decodes<TranslationResult> << numberId << "id";
    // Valid JSON, but a record must be an object at the top level.
    QTest::newRow("array instead of object") << &decodes<TranslationResult> << QByteArray("[1]") << "object";

    const QByteArray alternative =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","label":"L","expression":"E","note":"N"})";
    QTest::newRow("alternative valid") << &decodes<GrammarAlternative> << alternative << QString();
    QTest::newRow("alternative without note") << &decodes<
        GrammarAlternative> << QByteArray(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","label":"L","expression":"E"})")
                                              << "note";
    // Here label has the wrong type and note is missing. The error must name label, so the report
    // follows the order of the members and stops at the first bad one.
    QTest::newRow("first of two bad members is named") << &decodes<
        GrammarAlternative> << QByteArray(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","label":1,"expression":"E"})")
                                                       << "\"label\"";
    QTest::newRow("alternative number label") << &decodes<
        GrammarAlternative> << QByteArray(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","label":1,"expression":"E","note":"N"})")
                                              << "label";

    // ALT is a placeholder and not valid JSON, so each row has to replace it; replacing it with
    // nothing leaves an empty list.
    const QByteArray grammar = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","originalText":"a","correctedText":"b",)"
                               R"("corrections":[],"alternatives":[ALT],"explanationMarkdown":"","timestamp":-3.5})";
    // replace() edits in place, so each row works on its own copy of the constant text.
    QTest::newRow("grammar valid") << &decodes<GrammarResult> << QByteArray(grammar).replace("ALT", alternative)
                                   << QString();
    // This entry lacks expression and note. One bad entry fails the whole result, and the error
    // names the list that holds it.
    QTest::newRow("grammar with a bad alternative") << &decodes<
        GrammarResult> << QByteArray(grammar).replace("ALT", R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","label":"L"})")
                                                    << "alternatives";
    QTest::newRow("grammar corrections not an array") << &decodes<
        GrammarResult> << QByteArray(grammar).replace("ALT", "").replace(R"("corrections":[])", R"("corrections":{})")
                                                      << "corrections";
    QTest::newRow("grammar alternatives hold a string")
        << &decodes<GrammarResult> << QByteArray(grammar).replace("ALT", R"("x")") << "alternatives";
    // A missing list is an error and is not read as an empty one.
    QTest::newRow("grammar without corrections")
        << &decodes<GrammarResult> << QByteArray(grammar).replace("ALT", "").replace(R"("corrections":[],)", "")
        << "corrections";
}

void TestResultRecords::strictDecoding()
{
    QFETCH(Decoder, decode);
    QFETCH(QByteArray, json);
    QFETCH(QString, errorPart);

    QString error;
    const bool decoded = decode(json, &error);
    // The same column decides both outcomes: no expected error text means that decoding must
    // succeed.
    QCOMPARE(decoded, errorPart.isEmpty());
    if (!decoded)
        QVERIFY2(error.contains(errorPart), qPrintable(error));
}

void TestResultRecords::historyItemCases_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("kind"); // -1: fails
    QTest::addColumn<QString>("error");

    // Both payloads use kId and timestamp 1, because historyItemCases expects these values from
    // each row that decodes.
    const QByteArray grammar = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","originalText":"a","correctedText":"b",)"
                               R"("corrections":[],"alternatives":[],"explanationMarkdown":"","timestamp":1})";
    const QByteArray translation =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","originalText":"a","translatedText":"b",)"
        R"("sourceLanguage":"c","targetLanguage":"d","timestamp":1})";
    const QString keyCount = HistoryItem::invalidKeyCountMessage();
    // Fixes the wording itself. The rows below take the message from the function, so they alone
    // would not notice a change of text.
    QCOMPARE(keyCount, QStringLiteral("Invalid number of keys found, expected one."));

    QTest::newRow("grammar") << (R"({"grammar":{"_0":)" + grammar + "}}") << int(HistoryItem::Kind::Grammar)
                             << QString();
    QTest::newRow("translation") << (R"({"translation":{"_0":)" + translation + "}}")
                                 << int(HistoryItem::Kind::Translation) << QString();
    // Only known case names count as keys. "note" beside the case and "_1" beside "_0" leave the
    // count at one.
    QTest::newRow("other members ignored")
        << (R"({"grammar":{"_0":)" + grammar + R"(,"_1":2},"note":1})") << int(HistoryItem::Kind::Grammar) << QString();
    // Two known names give a count of two and the rows below a count of zero; both end in the same
    // message.
    QTest::newRow("both cases") << (R"({"grammar":{"_0":)" + grammar + R"(},"translation":{"_0":)" + translation + "}}")
                                << -1 << keyCount;
    QTest::newRow("no case") << QByteArray("{}") << -1 << keyCount;
    QTest::newRow("only other members") << QByteArray(R"({"note":1})") << -1 << keyCount;
    // With exactly one case found, the error comes from inside it: a missing "_0" is named, and a
    // case that is not an object is named by its key.
    QTest::newRow("missing _0") << QByteArray(R"({"grammar":{"payload":{}}})") << -1 << "_0";
    QTest::newRow("case holds a string") << QByteArray(R"({"grammar":"x"})") << -1 << "grammar";
    // The key alone picks the case; the payload is not used to guess it. id and originalText exist
    // in both records, so correctedText is the first member missing.
    QTest::newRow("payload of the wrong case")
        << (R"({"grammar":{"_0":)" + translation + "}}") << -1 << "correctedText";
}

void TestResultRecords::historyItemCases()
{
    QFETCH(QByteArray, json);
    QFETCH(int, kind);
    QFETCH(QString, error);

    QString message;
    const auto item = JsonCoding::decode<HistoryItem>(json, &message);
    QCOMPARE(item.has_value(), kind >= 0);
    if (item) {
        QCOMPARE(int(item->kind()), kind);
        // The item has no id or time of its own in the JSON, so both values must come from the
        // record inside, whichever case it is.
        QCOMPARE(item->id(), kId);
        QCOMPARE(item->timestamp(), RefDate{1});
    } else if (error == HistoryItem::invalidKeyCountMessage()) {
        // The key count message must match in full, while other errors need only contain the
        // expected part, so their wording can change.
        QCOMPARE(message, error);
    } else {
        QVERIFY2(message.contains(error), qPrintable(message));
    }
}

void TestResultRecords::legacyHistoryList()
{
    // One item of each case, so the list has to keep the order and the kind of its entries.
    const QList<HistoryItem> items{HistoryItem(sampleGrammar()), HistoryItem(sampleTranslation())};
    const QByteArray bytes = JsonCoding::encodeList(items);
    QCOMPARE(JsonCoding::decodeList<HistoryItem>(bytes), items);

    // One bad entry fails the whole list; text that is not JSON fails too.
    QString error;
    // Builds a valid array of one good item and {}. The good first entry must not be returned as a
    // partial list, and the error must carry the message of the entry that failed.
    QVERIFY(!JsonCoding::decodeList<HistoryItem>(QByteArray("[") + JsonCoding::toBytes(items.first().toJson()) + ",{}]",
                                                 &error));
    QVERIFY2(error.contains(HistoryItem::invalidKeyCountMessage()), qPrintable(error));
    QVERIFY(!JsonCoding::decodeList<HistoryItem>("not json", &error));
    // Valid JSON again, but an object where a list is expected.
    QVERIFY(!JsonCoding::decodeList<HistoryItem>(R"({"grammar":1})", &error));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file has to be included
// here because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestResultRecords)
#include "tst_resultrecords.moc"
