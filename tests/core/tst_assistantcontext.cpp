#include "core/AssistantContext.h"
#include "core/AssistantLink.h"
#include "core/JsonCoding.h"

#include <QJsonDocument>
#include <QTest>

using Source = AssistantContext::SelectionSource;

class TestAssistantContext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode();
    void decode_data();
    void decode();
    void equality();
    void isWebLink_data();
    void isWebLink();
    void requestForm();
    void isSendable_data();
    void isSendable();
};

void TestAssistantContext::encode()
{
    AssistantContext passage;
    passage.original = QStringLiteral("Hallo Welt");
    passage.translation = QStringLiteral("Hello world");
    passage.selection = QStringLiteral("world");
    passage.selectedFrom = Source::WordLookup;
    QCOMPARE(
        JsonCoding::toBytes(passage.toJson()),
        QByteArray(
            R"({"original":"Hallo Welt","selected_from":"word_lookup","selection":"world","translation":"Hello world"})"));

    AssistantContext practice;
    practice.recentActivity = QList<AssistantContext::StudyItem>{};
    QCOMPARE(JsonCoding::toBytes(practice.toJson()), QByteArray(R"({"recent_activity":[]})"));
    practice.recentActivity->append({QStringLiteral("translation"), QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(JsonCoding::toBytes(practice.toJson()),
             QByteArray(R"({"recent_activity":[{"kind":"translation","original":"a","result":"b"}]})"));

    QCOMPARE(JsonCoding::toBytes(AssistantContext{}.toJson()), QByteArray("{}"));
    for (const AssistantContext &context : {passage, practice, AssistantContext{}})
        QCOMPARE(JsonCoding::decode<AssistantContext>(JsonCoding::toBytes(context.toJson())),
                 std::optional<AssistantContext>(context));
}

void TestAssistantContext::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("errorPart");
    QTest::addColumn<QByteArray>("reencoded"); // what the decoded value writes
    QTest::newRow("empty object") << QByteArray("{}") << true << QString() << QByteArray("{}");
    QTest::newRow("nulls are absent") << QByteArray(R"({"original":null,"selected_from":null,"recent_activity":null})")
                                      << true << QString() << QByteArray("{}");
    QTest::newRow("all sources") << QByteArray(R"({"selected_from":"translation","other":[1]})") << true << QString()
                                 << QByteArray(R"({"selected_from":"translation"})");
    QTest::newRow("source original") << QByteArray(R"({"selected_from":"original","selection":"a"})") << true
                                     << QString() << QByteArray(R"({"selected_from":"original","selection":"a"})");
    QTest::newRow("source word lookup") << QByteArray(R"({"translation":"t","selected_from":"word_lookup"})") << true
                                        << QString()
                                        << QByteArray(R"({"selected_from":"word_lookup","translation":"t"})");
    QTest::newRow("study items in order, extra members ignored")
        << QByteArray(
               R"({"recent_activity":[{"result":"b","original":"a","kind":"translation","x":1},{"kind":"k","original":"","result":"r"}]})")
        << true << QString()
        << QByteArray(
               R"({"recent_activity":[{"kind":"translation","original":"a","result":"b"},{"kind":"k","original":"","result":"r"}]})");
    QTest::newRow("unknown source") << QByteArray(R"({"selected_from":"summary"})") << false << "selected_from"
                                    << QByteArray();
    QTest::newRow("source in another case")
        << QByteArray(R"({"selected_from":"Original"})") << false << "selected_from" << QByteArray();
    QTest::newRow("number selection") << QByteArray(R"({"selection":5})") << false << "selection" << QByteArray();
    QTest::newRow("study item without result")
        << QByteArray(R"({"recent_activity":[{"kind":"translation","original":"a"}]})") << false << "result"
        << QByteArray();
    QTest::newRow("study item with null kind")
        << QByteArray(R"({"recent_activity":[{"kind":null,"original":"a","result":"b"}]})") << false << "kind"
        << QByteArray();
    QTest::newRow("activity not an array")
        << QByteArray(R"({"recent_activity":{}})") << false << "recent_activity" << QByteArray();
    QTest::newRow("not an object") << QByteArray(R"(["original"])") << false << "object" << QByteArray();
}

void TestAssistantContext::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(QString, errorPart);
    QFETCH(QByteArray, reencoded);
    QString error;
    const auto context = JsonCoding::decode<AssistantContext>(json, &error);
    QCOMPARE(context.has_value(), valid);
    if (!valid)
        QVERIFY2(error.contains(errorPart), qPrintable(error));
    if (context && json.contains("null"))
        QCOMPARE(*context, AssistantContext{});
    if (context)
        QCOMPARE(JsonCoding::toBytes(context->toJson()), reencoded);
}

void TestAssistantContext::equality()
{
    AssistantContext absent;
    AssistantContext empty;
    empty.recentActivity = QList<AssistantContext::StudyItem>{};
    QVERIFY(!(absent == empty));
    AssistantContext a;
    a.selection = QString();
    QVERIFY(!(a == absent)); // an empty text is not an absent one
    QCOMPARE(AssistantContext::selectionSource(QStringLiteral("word_lookup")),
             std::optional<Source>(Source::WordLookup));
    QCOMPARE(AssistantContext::rawValue(Source::Original), QStringLiteral("original"));
}

void TestAssistantContext::isWebLink_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("web");
    QTest::newRow("https") << "https://example.com/a?b=c" << true;
    QTest::newRow("http") << "http://example.com" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://EXAMPLE.com/" << true;
    QTest::newRow("ip host") << "http://[::1]:8080/" << true;
    QTest::newRow("user name") << "https://user@example.com/" << false;
    QTest::newRow("user and password") << "https://user:pw@example.com/" << false;
    QTest::newRow("empty user part") << "https://@example.com/" << false;
    QTest::newRow("host hidden behind user part") << "https://example.com:443@evil.com/" << false;
    QTest::newRow("mail") << "mailto:someone@example.com" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no host") << "http:///path" << false;
    QTest::newRow("no scheme") << "//example.com/path" << false;
    QTest::newRow("relative") << "example.com" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAssistantContext::isWebLink()
{
    QFETCH(QString, url);
    QFETCH(bool, web);
    QCOMPARE((AssistantLink{QString(), QUrl(url, QUrl::StrictMode)}.isWebLink()), web);
}

namespace {
AssistantContext passage(const QString &original, const QString &translation, const QString &selection, Source source)
{
    AssistantContext context;
    context.original = original;
    context.translation = translation;
    context.selection = selection;
    context.selectedFrom = source;
    return context;
}
}

void TestAssistantContext::requestForm()
{
    AssistantContext lookup = passage("word", "a definition", "definition", Source::WordLookup);
    lookup.recentActivity = QList<AssistantContext::StudyItem>{{"translation", "a", "b"}};
    const AssistantContext form = lookup.requestForm();
    QCOMPARE(form, passage("word", "Word Lookup\na definition", "definition", Source::Translation));
    QCOMPARE(lookup.selectedFrom, std::optional<Source>(Source::WordLookup)); // the context itself is unchanged

    AssistantContext noSelection = lookup;
    noSelection.selection.reset();
    noSelection.recentActivity.reset();
    QCOMPARE(noSelection.requestForm(), noSelection);
    QVERIFY(!noSelection.isSendable());
}

void TestAssistantContext::isSendable_data()
{
    QTest::addColumn<AssistantContext>("context");
    QTest::addColumn<bool>("sendable");

    AssistantContext practice;
    practice.recentActivity = QList<AssistantContext::StudyItem>{{"translation", "hola", "hello"}};
    QTest::newRow("practice with one item") << practice << true;
    AssistantContext emptyPractice = passage("a", "b", "c", Source::Original);
    emptyPractice.recentActivity = QList<AssistantContext::StudyItem>{};
    QTest::newRow("practice with no item, passage filled") << emptyPractice << false;
    QTest::newRow("nothing at all") << AssistantContext{} << false;
    QTest::newRow("blank selection") << passage("a", "b", " \n\t", Source::Original) << false;
    AssistantContext noSource = passage("a", "b", "c", Source::Original);
    noSource.selectedFrom.reset();
    QTest::newRow("no source") << noSource << false;

    // 8 scalars of "original" plus the three texts: exactly 48,000 passes.
    const QString fill(47990, QLatin1Char('x'));
    QTest::newRow("original at the limit") << passage("a", "b", fill, Source::Original) << true;
    QTest::newRow("original one over") << passage("ab", "b", fill, Source::Original) << false;
    // "translation" counts 11, so the same texts fail in the translation.
    QTest::newRow("translation source counts 11") << passage("a", "b", fill, Source::Translation) << false;
    // A word lookup counts "Word Lookup\n" (12) and "translation" (11): 47975 + 1 + 1 + 12 + 11 = 48000.
    QTest::newRow("word lookup at the limit") << passage("a", "b", QString(47975, 'x'), Source::WordLookup) << true;
    QTest::newRow("word lookup one over") << passage("a", "bb", QString(47975, 'x'), Source::WordLookup) << false;
    // Scalars, not UTF-16 units or graphemes: a four-scalar emoji counts 4, a surrogate pair 1.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); // 3 scalars, 5 units
    QTest::newRow("astral scalars count once")
        << passage("a", "b", QString(47987, 'x') + family, Source::Original) << true;
    QTest::newRow("astral scalars one over")
        << passage("aa", "b", QString(47987, 'x') + family, Source::Original) << false;
}

void TestAssistantContext::isSendable()
{
    QFETCH(AssistantContext, context);
    QFETCH(bool, sendable);
    QCOMPARE(context.isSendable(), sendable);
}

QTEST_GUILESS_MAIN(TestAssistantContext)
#include "tst_assistantcontext.moc"
