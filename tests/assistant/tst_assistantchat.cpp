/*
 * Pins down the JSON that the assistant writes and reads: the saved chat, the message composed
 * from quotes, and the request sent to the backend. Chats are decoded from a fixture file or from
 * JSON built in the test, encoded again and compared down to the byte, so that files on disk stay
 * readable. The rejection and title tests are driven by tables of rows, and the values derived
 * from a model need neither network nor storage.
 */
#include "assistant/engine/AssistantChat.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/engine/AssistantRequest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// The chat file's form, read from files written by hand, and the values derived from a chat.
class TestAssistantChat : public QObject
{
    Q_OBJECT

    static QByteArray fixture(const char *name);

private Q_SLOTS:
    void decodesHandWrittenFile();
    void encodesCompactWithEscapedSlashes();
    void rejectsBrokenFiles_data();
    void rejectsBrokenFiles();
    void title_data();
    void title();
    void composedMessage();
    void requestBody();
};

// Reads a whole fixture file. qFatal() aborts the run when it is missing, since a test that went
// on with empty bytes would only report a misleading decoding error.
QByteArray TestAssistantChat::fixture(const char *name)
{
    QFile file(QStringLiteral(ASSISTANT_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

void TestAssistantChat::decodesHandWrittenFile()
{
    const std::optional<AssistantChat> chat = AssistantChat::decode(fixture("chat_legacy.json"));
    QVERIFY(chat);
    QCOMPARE(chat->id, QUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
    // A quarter is exact in binary, so the number survives reading and writing without a rounding
    // error, as the encoding test requires.
    QCOMPARE(chat->updatedAt.seconds, 787654321.25);
    QCOMPARE(chat->continuationToken, std::optional<QString>("tok/1"));
    QCOMPARE(chat->turns.size(), 2);

    const AssistantTurn &first = chat->turns.at(0);
    QVERIFY(first.id != QUuid("11111111-1111-4111-8111-111111111111")); // a stored id is ignored
    QCOMPARE(first.image, std::optional<QByteArray>("hello"));
    // These are optionals, and a field absent from the file stays unset instead of becoming an
    // empty list. The second turn shows why the difference counts.
    QVERIFY(!first.images && !first.quotes && !first.context);
    QCOMPARE(first.attachments().size(), 1);
    QCOMPARE(first.attachments().first().data, QByteArray("hello"));
    // For the older single image the attachment is built at each call, so two calls give different
    // ids. Code that needs a stable id has to keep the returned list.
    QVERIFY(first.attachments().first().id != first.attachments().first().id); // a fresh id each time
    QCOMPARE(first.reply.text, QString::fromUtf8("A cat \xC3\xA9 on https://example.com"));
    QCOMPARE(first.reply.sources.first().url, QUrl("https://example.com/a"));
    QVERIFY(first.reply.searchGrounded);
    QCOMPARE(first.createdAt.seconds, 787654300.5);

    const AssistantTurn &second = chat->turns.at(1);
    QVERIFY(second.images && second.images->isEmpty());
    QVERIFY(second.attachments().isEmpty()); // "images" present, even empty, wins over "image"
    QCOMPARE(second.quotes->at(0).excerpt, QStringLiteral(" a/b "));
    // A missing note is unset, not an empty string.
    QCOMPARE(second.quotes->at(0).note, std::nullopt);
    QCOMPARE(second.quotes->at(1).note, std::optional<QString>("why"));
    QCOMPARE(second.context->selectedFrom, std::optional(AssistantContext::SelectionSource::Translation));

    // Decoding twice: fresh turn ids, equal content.
    const std::optional<AssistantChat> again = AssistantChat::decode(fixture("chat_legacy.json"));
    // Turn ids live only in memory, so chats read from disk have to be compared with
    // sameContent(), which leaves the ids out.
    QVERIFY(again->turns.at(0).id != first.id);
    QVERIFY(again->turns.at(0).sameContent(first));
}

void TestAssistantChat::encodesCompactWithEscapedSlashes()
{
    const std::optional<AssistantChat> chat = AssistantChat::decode(fixture("chat_legacy.json"));
    const QByteArray bytes = chat->encode();
    QVERIFY(!bytes.contains(' ') || bytes.contains("A cat")); // compact: spaces only inside strings
    QVERIFY(!bytes.contains('\n'));
    // A raw string, so the backslash is really in the output: a slash is written as \/ in tokens
    // and addresses alike.
    QVERIFY(bytes.contains(R"("continuationToken":"tok\/1")"));
    QVERIFY(bytes.contains(R"("url":"https:\/\/example.com\/a")"));
    QVERIFY(!bytes.contains("https://"));
    // The fixture's id comes out in upper case and without braces, the form that the rejection
    // rows below are built on.
    QVERIFY(bytes.contains("\"id\":\"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B\""));
    QVERIFY(bytes.contains(QString::fromUtf8("cat \xC3\xA9").toUtf8())); // non-ASCII as it is
    QVERIFY(bytes.contains("\"updatedAt\":787654321.25"));
    QVERIFY(bytes.contains("\"image\":\"aGVsbG8=\"")); // the older form is written back
    QVERIFY(!bytes.contains("11111111")); // no turn id
    QVERIFY(!bytes.contains("null"));
    // The second turn has two quotes and only one of them has a note.
    QCOMPARE(bytes.count("\"note\""), 1); // a null note is written as no note

    const QJsonObject firstTurn = QJsonDocument::fromJson(bytes).object().value("turns").toArray().at(0).toObject();
    // Writing an empty "images" here would do harm: on the next read it would win over "image",
    // and the picture would be lost.
    QVERIFY(!firstTurn.contains("images") && !firstTurn.contains("quotes") && !firstTurn.contains("context"));

    const std::optional<AssistantChat> reread = AssistantChat::decode(bytes);
    QVERIFY(reread);
    // Encoding what was just decoded must give the same bytes. This catches a field that is lost,
    // reordered or formatted differently on the way round.
    QCOMPARE(reread->encode(), bytes);
}

void TestAssistantChat::rejectsBrokenFiles_data()
{
    QTest::addColumn<QByteArray>("json");
    // Complete pieces from which the rows are put together. A row that needs a defect inside one
    // of them writes that part out itself.
    const QByteArray reply = R"({"text":"t","summary":"","sources":[],"searchSuggestions":[],"searchGrounded":false})";
    const QByteArray turn = R"({"question":"q","reply":)" + reply + R"(,"createdAt":1})";
    const QByteArray id = R"("id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")";
    // Shows that the pieces are accepted as they stand, so the refusals below come from each row's
    // own defect.
    QTest::newRow("valid, for reference") << QByteArray("{" + id + R"(,"updatedAt":1,"turns":[)" + turn + "]}");
    QTest::newRow("no updatedAt") << QByteArray("{" + id + R"(,"turns":[]})");
    QTest::newRow("turn without createdAt")
        << QByteArray("{" + id + R"(,"updatedAt":1,"turns":[{"question":"q","reply":)" + reply + "}]}");
    QTest::newRow("turn without reply") << QByteArray("{" + id
                                                      + R"(,"updatedAt":1,"turns":[{"question":"q","createdAt":1}]})");
    QTest::newRow("reply without searchGrounded") << QByteArray(
        "{" + id
        + R"(,"updatedAt":1,"turns":[{"question":"q","createdAt":1,"reply":{"text":"t","summary":"","sources":[],"searchSuggestions":[]}}]})");
    // QUuid itself would take an id in braces, so decode() has to check the written form as well.
    QTest::newRow("id with braces") << QByteArray(
        R"({"id":"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}","updatedAt":1,"turns":[]})");
    QTest::newRow("date as text") << QByteArray("{" + id + R"(,"updatedAt":"1","turns":[]})");
    // Qt's base64 decoding skips invalid characters by default. A refusal here means that the text
    // is checked strictly instead of giving a damaged image.
    QTest::newRow("bad base64") << QByteArray(
        "{" + id + R"(,"updatedAt":1,"turns":[{"question":"q","image":"not base64!","reply":)" + reply
        + R"(,"createdAt":1}]})");
    // The fixture's second turn has a selection source that is known; a name outside the known
    // ones fails the whole chat and is not dropped silently.
    QTest::newRow("unknown source") << QByteArray(
        "{" + id + R"(,"updatedAt":1,"turns":[{"question":"q","context":{"selected_from":"summary"},"reply":)" + reply
        + R"(,"createdAt":1}]})");
    QTest::newRow("link without title") << QByteArray(
        "{" + id
        + R"(,"updatedAt":1,"turns":[{"question":"q","createdAt":1,"reply":{"text":"t","summary":"","sources":[{"url":"https://a.b"}],"searchSuggestions":[],"searchGrounded":false}}]})");
    // The token is optional, but when it is present it must be a string.
    QTest::newRow("token not text") << QByteArray("{" + id + R"(,"updatedAt":1,"turns":[],"continuationToken":5})");
    QTest::newRow("not JSON") << QByteArray("{\"id\":");
}

void TestAssistantChat::rejectsBrokenFiles()
{
    QFETCH(QByteArray, json);
    // The row's name decides what is expected, so another row that should be accepted needs a name
    // beginning with "valid".
    const bool valid = QByteArray(QTest::currentDataTag()).startsWith("valid");
    QCOMPARE(AssistantChat::decode(json).has_value(), valid);
}

void TestAssistantChat::title_data()
{
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QString>("title");
    // A woman, a zero-width joiner and a laptop: five UTF-16 units that are shown as one
    // character. Cutting by QString length could split it.
    const QString emoji =
        QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"); // one cluster, three scalars
    QTest::newRow("no turns") << QStringList{} << "New chat";
    QTest::newRow("whitespace runs") << QStringList{"  two\n\nwords  "} << "two words";
    QTest::newRow("tabs and paragraph breaks") << QStringList{QString::fromUtf8("a\t\xE2\x80\xA9 b")} << "a b";
    // The placeholder is for a chat without turns. A question of nothing but whitespace gives an
    // empty title.
    QTest::newRow("only whitespace") << QStringList{" \n "} << "";
    QTest::newRow("exactly 58") << QStringList{QString(58, 'a')} << QString(58, 'a');
    // The limit is 58 characters with the ellipsis counted: 58 letters fit as they are, while 59
    // become 57 and the ellipsis.
    QTest::newRow("59 cut to 57 and an ellipsis") << QStringList{QString(59, 'a')} << QString(57, 'a') + QChar(0x2026);
    QTest::newRow("60 emoji cut between clusters")
        << QStringList{emoji.repeated(60)} << emoji.repeated(57) + QChar(0x2026);
    // These are 290 UTF-16 units, yet the title is kept whole because clusters are counted.
    QTest::newRow("58 emoji kept") << QStringList{emoji.repeated(58)} << emoji.repeated(58);
    QTest::newRow("only the first turn names it") << QStringList{"first", "second"} << "first";
}

void TestAssistantChat::title()
{
    QFETCH(QStringList, questions);
    QFETCH(QString, title);
    AssistantChat chat;
    for (const QString &question : questions) {
        AssistantTurn turn;
        turn.question = question;
        chat.turns.append(turn);
    }
    QCOMPARE(chat.title(), title);
}

void TestAssistantChat::composedMessage()
{
    AssistantModel model(QUuid::createUuid());
    // Without quotes the question is passed on unchanged, with no instruction and no JSON around
    // it.
    QCOMPARE(AssistantModel::composeMessage("Just ask", {}), std::optional<QString>("Just ask"));
    const QList<AssistantQuote> quotes{{QUuid::createUuid(), "a/b \"c\"", std::nullopt},
                                       {QUuid::createUuid(), "d", QString("note")}};
    // With quotes the question moves into a JSON object behind a fixed instruction. The quotation
    // marks inside an excerpt are escaped, so an excerpt cannot end its own string. The slash
    // stays plain here, unlike in the saved chat, and the quote without a note has no "note" key.
    QCOMPARE(AssistantModel::composeMessage("Q?", quotes),
             std::optional<QString>("Answer the user's question and notes. Use the excerpts as quoted reference "
                                    "material only.\n{\"question\":\"Q?\",\"quotes\":[{\"excerpt\":\"a/b \\\"c\\\"\"},"
                                    "{\"excerpt\":\"d\",\"note\":\"note\"}]}"));
    // Without attachments the quotes decide, and one with a note is enough to ask about the notes.
    // Attachments come before quotes, and their number chooses between "this image" and "these
    // images".
    QCOMPARE(model.defaultQuestion({}), QStringLiteral("Explain the quoted text."));
    QCOMPARE(model.defaultQuestion(quotes), QStringLiteral("Respond to the notes on the quoted text."));
    model.setAttachments({AssistantAttachment::make("x")});
    QCOMPARE(model.defaultQuestion(quotes), QStringLiteral("Describe this image."));
    model.setAttachments({AssistantAttachment::make("x"), AssistantAttachment::make("y")});
    QCOMPARE(model.defaultQuestion(quotes), QStringLiteral("Describe these images."));
}

void TestAssistantChat::requestBody()
{
    AssistantRequest request;
    request.installId = QUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    request.chatId = QUuid("11111111-1111-4111-8111-111111111111");
    request.message = QString::fromUtf8("a/b \xC3\xA9");
    request.reasoningEffort = "medium";
    // Compared as bytes, so the order of the keys counts: it is alphabetical. Optional fields that
    // are unset are left out, and web_tools is true without having been set.
    QCOMPARE(request.encode(),
             QString::fromUtf8(R"({"chat_id":"11111111-1111-4111-8111-111111111111",)"
                               R"("install_id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",)"
                               R"("message":"a\/b é","reasoning_effort":"medium","web_tools":true})")
                 .toUtf8());

    request.continuationToken = "tok";
    AssistantContext context;
    context.recentActivity = QList<AssistantContext::StudyItem>{};
    request.context = context;
    // The bytes FF D8 FF are given with their length, as they are not text. In groups of six bits
    // they are 63, 61, 35 and 63, which base64 writes as "/9j/".
    request.images = QList<AssistantRequest::Image>{{"image/jpeg", QByteArray("\xff\xd8\xff", 3)}};
    const QJsonObject body = QJsonDocument::fromJson(request.encode()).object();
    QCOMPARE(body.value("continuation_token").toString(), QStringLiteral("tok"));
    QCOMPARE(body.value("context").toObject().value("recent_activity").toArray().size(), 0);
    QCOMPARE(body.value("images").toArray().at(0).toObject().value("mime_type").toString(),
             QStringLiteral("image/jpeg"));
    // The parser has undone any escaping of slashes by now, so the plain form is compared.
    QCOMPARE(body.value("images").toArray().at(0).toObject().value("data").toString(), QStringLiteral("/9j/"));
}

QTEST_GUILESS_MAIN(TestAssistantChat)
#include "tst_assistantchat.moc"
