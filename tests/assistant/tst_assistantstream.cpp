/*
 * Tests how the agent call's event stream becomes a reply, at two levels. lines() feeds single
 * lines straight to an AssistantEventReader and checks the step it returns for each, without any
 * network. The other tests go through run(), which starts a real call against the scripted peer,
 * turns the event loop until the call ends and gathers its signals into one Outcome. The peer's
 * script sets how the body is cut, delayed or broken off, and must be in place before run().
 */
#include "assistant/engine/AssistantEventReader.h"
#include "assistant/engine/AssistantService.h"
#include "core/GeminiService.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include "RequestVerifier.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using Step = AssistantEventReader::Step;

namespace {
// What one call reported, gathered from its signals. reply and token are filled only when the call
// finishes; error is set by a failure, by a cancel, or by run() itself when the call doesn't end
// in time.
struct Outcome
{
    QList<AssistantReply> progress;
    std::optional<AssistantReply> reply;
    QString token;
    std::optional<AssistantError> error;
};

QByteArray links(int count, const QList<int> &mailAt = {})
{
    QByteArray array = "[";
    for (int i = 1; i <= count; ++i) {
        const QByteArray url = mailAt.contains(i) ? "mailto:a" + QByteArray::number(i) + "@b.c"
                                                  : "https://s" + QByteArray::number(i) + ".example/";
        array += (i > 1 ? "," : "") + QByteArray(R"({"title":"t","url":")") + url + "\"}";
    }
    return array + "]";
}
}

// The agent call's event stream: line by line, and over loopback HTTP from a scripted peer.
class TestAssistantStream : public QObject
{
    Q_OBJECT

    QNetworkAccessManager *m_network = nullptr;
    // Records every request it gets, which lets a test prove that nothing was sent.
    ScriptedHttpPeer *m_peer = nullptr;

    static AssistantRequest request(const QString &message = QStringLiteral("Hello"));
    Outcome run(const AssistantRequest &request, bool cancelAfterFirstProgress = false);

private Q_SLOTS:
    void init();
    void cleanup();
    void lines_data();
    void lines();
    void streamsInOddChunks();
    void errorStatus_data();
    void errorStatus();
    void bodyEndsWithoutFinalEvent_data();
    void bodyEndsWithoutFinalEvent();
    void stallIsATimeOutNotACancel();
    void connectionLostMidBody();
    void cancelKeepsWhatArrived();
    void bodySizeLimit();
};

// The ids are new on every call, but their text has a fixed length, so two requests with equally
// long plain messages encode to the same size. bodySizeLimit() depends on that.
AssistantRequest TestAssistantStream::request(const QString &message)
{
    AssistantRequest request;
    request.installId = QUuid::createUuid();
    request.chatId = QUuid::createUuid();
    request.message = message;
    request.reasoningEffort = QStringLiteral("medium");
    return request;
}

// Runs one call to its end and returns all it reported. The signals are connected after the call
// was started, so it must report nothing before control returns to the event loop, not even for a
// body it refuses to send.
Outcome TestAssistantStream::run(const AssistantRequest &request, bool cancelAfterFirstProgress)
{
    Outcome outcome;
    // The call deletes itself, so only this guarded pointer may be used after the event loop has
    // run. The raw pointer below serves the connections and the cancel made from inside the call's
    // own signal.
    const QPointer<AssistantStream> stream = AssistantService::stream(m_network, request, this);
    AssistantStream *call = stream;
    connect(call, &AssistantStream::progress, this,
            [&outcome, call, cancelAfterFirstProgress](const AssistantReply &reply) {
                outcome.progress.append(reply);
                if (cancelAfterFirstProgress)
                    call->cancel();
            });
    // The slots write to the local outcome by reference, so the call must not outlive this
    // function.
    connect(call, &AssistantStream::finished, this, [&outcome](const AssistantReply &reply, const QString &token) {
        outcome.reply = reply;
        outcome.token = token;
    });
    connect(call, &AssistantStream::failed, this, [&outcome](const AssistantError &error) { outcome.error = error; });
    // Cancelling has a signal of its own. It is turned into an error here so that tests can tell
    // it from a failure by the error's cancelled flag.
    connect(call, &StreamedCall::cancelled, this, [&outcome] { outcome.error = AssistantError::cancellation(); });
    // The call deletes itself once it has ended.
    if (!QTest::qWaitFor([&stream] { return !stream || stream->isDone(); }, 10000))
        outcome.error = AssistantError{QStringLiteral("the stream never ended")};
    // Ends a call that is done but not yet deleted, or one that hung past the ten seconds. If it
    // has already gone, the pointer is null and the delete does nothing.
    delete stream.data();
    return outcome;
}

// The peer comes before the environment variable, which needs its address.
void TestAssistantStream::init()
{
    m_network = new QNetworkAccessManager(this);
    m_peer = new ScriptedHttpPeer(this);
    qputenv("CORVANE_BACKEND_URL", m_peer->baseUrl().toUtf8());
    // The idle time-out is static and outlives a test object, so it is put back to 0 both before
    // and after every test. Otherwise the 300 ms of the stall test could leak into others.
    StreamedCall::setIdleTimeoutForTesting(0);
}

void TestAssistantStream::cleanup()
{
    delete m_peer;
    delete m_network;
    StreamedCall::setIdleTimeoutForTesting(0);
}

// Each row is a list of lines and what the reader must make of them. A row with a token expects
// success. A row without one expects failure, and then only the number of updates and the error
// are checked: text, summary and link counts are just placeholders.
void TestAssistantStream::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("updates");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("token"); // empty: no final event
    QTest::addColumn<QString>("error"); // empty: no failure
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("suggestions");

    // The reader gives this one message whether the data is malformed, the token is unusable or
    // the answer is blank.
    const QString unfinished = AssistantEventReader::unfinishedMessage();
    // Three events but two updates: the final event is reported as Final, not as Updated. The text
    // pieces are joined, "Hel" and "lo" making "Hello".
    QTest::newRow("three events") << QList<QByteArray>{R"(data: {"text":"Hel"})",
                                                       R"(data: {"text":"lo","thought_summary":"Think"})",
                                                       R"(data: {"continuation_token":"tok"})"}
                                  << 2 << "Hello"
                                  << "Think"
                                  << "tok"
                                  << "" << 0 << 0;
    // The prefix is matched exactly, at the start of the line and in lower case. "Data:" and a
    // leading space are skipped, so neither "x" shows up in the text.
    QTest::newRow("no blank after the colon, other lines skipped")
        << QList<QByteArray>{"",
                             ": comment",
                             "event: message",
                             R"(Data: {"text":"x"})",
                             R"( data: {"text":"x"})",
                             R"(data:{"text":"ok"})",
                             R"(data:{"continuation_token":"t"})"}
        << 1 << "ok"
        << ""
        << "t"
        << "" << 0 << 0;
    // Both spellings of a key are read, and null counts as absent: a null error is no failure and
    // null sources are no malformed list.
    QTest::newRow("camel-case keys and nulls")
        << QList<QByteArray>{R"(data: {"text":"a","thoughtSummary":"s","error":null})",
                             R"(data: {"continuationToken":"t","sources":null,"search_grounded":true})"}
        << 1 << "a"
        << "s"
        << "t"
        << "" << 0 << 0;
    // Text in the final event is still added, giving "ab", though only the first event counts as
    // an update.
    QTest::newRow("final event carries the last piece")
        << QList<QByteArray>{R"(data: {"text":"a"})", R"(data: {"text":"b","continuation_token":"t"})"} << 1 << "ab"
        << ""
        << "t"
        << "" << 0 << 0;
    QTest::newRow("empty payload") << QList<QByteArray>{"data:"} << 0 << ""
                                   << ""
                                   << "" << unfinished << 0 << 0;
    // The text beside an error is dropped: no update is reported for it.
    QTest::newRow("error wins over text")
        << QList<QByteArray>{R"(data: {"text":"a","error":"Quota reached"})"} << 0 << ""
        << ""
        << ""
        << "Quota reached" << 0 << 0;
    // The presence of an error decides, not its wording. The reader fails even with an empty
    // message.
    QTest::newRow("empty error text") << QList<QByteArray>{R"(data: {"error":""})"} << 0 << ""
                                      << ""
                                      << ""
                                      << "" << 0 << 0;
    // The longest token taken; the next row is one byte longer and is refused.
    QTest::newRow("token of 4096 bytes") << QList<QByteArray>{R"(data: {"text":"a"})",
                                                              "data: {\"continuation_token\":\"" + QByteArray(4096, 'k')
                                                                  + "\"}"}
                                         << 1 << "a"
                                         << "" << QString(4096, 'k') << "" << 0 << 0;
    QTest::newRow("token of 4097 bytes") << QList<QByteArray>{R"(data: {"text":"a"})",
                                                              "data: {\"continuation_token\":\"" + QByteArray(4097, 'k')
                                                                  + "\"}"}
                                         << 1 << ""
                                         << ""
                                         << "" << unfinished << 0 << 0;
    // The euro sign takes 3 bytes in UTF-8, so 1366 of them make 4098 bytes and break the limit of
    // 4096, though they are only 1366 characters. 1365 would make 4095 and fit.
    QTest::newRow("token counted in UTF-8 bytes")
        << QList<QByteArray>{R"(data: {"text":"a"})",
                             "data: {\"continuation_token\":\"" + QByteArray("\xE2\x82\xAC").repeated(1366) + "\"}"}
        << 1 << ""
        << ""
        << "" << unfinished << 0 << 0;
    // An empty token is refused outright instead of being read as no token yet, so the text beside
    // it isn't reported either.
    QTest::newRow("empty token") << QList<QByteArray>{R"(data: {"text":"a","continuation_token":""})"} << 0 << ""
                                 << ""
                                 << "" << unfinished << 0 << 0;
    // Whitespace counts as an update while streaming, but an answer still blank at the final event
    // fails, however long its summary.
    QTest::newRow("blank text with a summary")
        << QList<QByteArray>{R"(data: {"text":" \n","thought_summary":"long thoughts"})",
                             R"(data: {"continuation_token":"t"})"}
        << 1 << ""
        << ""
        << "" << unfinished << 0 << 0;
    // Shows the order of the two steps. The sources are cut to 16 first, then the two mail links
    // among them are dropped, which leaves 14; filtering first would leave 16. Of six suggestions
    // five remain.
    QTest::newRow("caps before the web-link filter")
        << QList<QByteArray>{R"(data: {"text":"a","sources":)" + links(3) + "}",
                             "data: {\"continuation_token\":\"t\",\"sources\":" + links(20, {2, 5})
                                 + ",\"search_suggestions\":" + links(6) + "}"}
        << 1 << "a"
        << ""
        << "t"
        << "" << 14 << 5;
    // An odd url costs its link (and its place under the cap), never the answer.
    for (const char *odd : {"https://a.b/x|y", "https://a.b/x y", "https://a.b/{x}", "https://a.b/x^y",
                            "https://a.b/\\\"x", "https://a.b/100%", "http://[::1"}) {
        // The odd url stands once among the sources and once as the only suggestion, so one source
        // and no suggestion remain. The url with the backslashes is escaped for C++ and again for
        // JSON, and reaches the reader's url as a plain double quote.
        QTest::newRow(qPrintable(QStringLiteral("odd url %1").arg(QString::fromUtf8(odd)))) << QList<
            QByteArray>{R"(data: {"text":"kept"})",
                        R"(data: {"continuation_token":"t","sources":[{"title":"a","url":")" + QByteArray(odd)
                            + R"("},{"title":"b","url":"https://b.example/"}],"search_suggestions":[{"title":"c","url":")"
                            + QByteArray(odd) + R"("}]})"} << 1 << "kept"
                                                                                            << ""
                                                                                            << "t"
                                                                                            << "" << 1 << 0;
    }
    // A url of the wrong type is a malformed event and fails the whole answer, unlike an odd url
    // in a string, which only costs its link. A missing title, in the next row, is treated the
    // same way.
    QTest::newRow("link with a url of the wrong type")
        << QList<QByteArray>{R"(data: {"text":"a","sources":[{"title":"a","url":5}]})"} << 0 << ""
        << ""
        << "" << unfinished << 0 << 0;
    QTest::newRow("link without title") << QList<QByteArray>{R"(data: {"text":"a","sources":[{"url":"https://a.b/"}]})"}
                                        << 0 << ""
                                        << ""
                                        << "" << unfinished << 0 << 0;
    QTest::newRow("text of the wrong type") << QList<QByteArray>{R"(data: {"text":5})"} << 0 << ""
                                            << ""
                                            << "" << unfinished << 0 << 0;
}

// Plays the part of the call: it hands over the lines one by one and stops at the first step that
// ends the stream.
void TestAssistantStream::lines()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, updates);
    QFETCH(QString, text);
    QFETCH(QString, summary);
    QFETCH(QString, token);
    QFETCH(QString, error);
    QFETCH(int, sources);
    QFETCH(int, suggestions);

    AssistantEventReader reader;
    int seenUpdates = 0;
    Step last = Step::Continue;
    for (const QByteArray &line : lines) {
        last = reader.handleLine(line);
        // The comparison yields 0 or 1, so only steps that changed the reply are counted.
        seenUpdates += last == Step::Updated;
        if (last == Step::Final || last == Step::Failed)
            break;
    }
    QCOMPARE(seenUpdates, updates);
    // An expected token stands for expected success, so a row can't ask for both a token and an
    // error.
    if (!token.isEmpty()) {
        QCOMPARE(last, Step::Final);
        QCOMPARE(reader.finalReply().text, text);
        QCOMPARE(reader.finalReply().summary, summary);
        QCOMPARE(reader.token(), token);
        QCOMPARE(reader.finalReply().sources.size(), sources);
        QCOMPARE(reader.finalReply().searchSuggestions.size(), suggestions);
        // The count alone would not show that the right links were dropped.
        for (const AssistantLink &link : reader.finalReply().sources)
            QVERIFY(link.isWebLink());
    } else {
        QCOMPARE(last, Step::Failed);
        QCOMPARE(reader.error().message, error);
    }
}

// Proves that line splitting doesn't depend on how the network cuts the body, and that the request
// itself is encoded and signed as the backend needs it.
void TestAssistantStream::streamsInOddChunks()
{
    // Lines cut anywhere, a CR at the end of one read and its LF at the start of the next, CR alone.
    const QByteArray body =
        "data: {\"text\":\"Hel\"}\r\n\r\n: ping\rdata: {\"text\":\"lo \\u00e9\",\"thought_summary\":\"S\"}\r\n"
        "data: "
        "{\"continuation_token\":\"tok\",\"search_grounded\":true,\"sources\":[{\"title\":\"A\",\"url\":\"https://"
        "a.example/x\"}]}\n"
        "data: {\"text\":\"never read\"}\n";
    // The first event fills bytes 0 to 19 and its CR LF bytes 20 and 21. The third chunk is byte
    // 22 alone, the CR of the blank line, and the fourth starts with its LF. That chunk ends after
    // the "d" of the next "data:", which follows a lone CR. Changing the body's start shifts all
    // these cuts.
    m_peer->setScript(ScriptedHttpPeer::chunkedStream(
        {body.left(7), body.mid(7, 15), body.mid(22, 1), body.mid(23, 9), body.mid(32, 40), body.mid(72)}));
    const Outcome outcome = run(request(QStringLiteral("a/b")));
    QVERIFY2(!outcome.error, qPrintable(outcome.error ? outcome.error->message : QString()));
    // Once a read: the two texts, or both in one when their reads came together.
    QVERIFY(!outcome.progress.isEmpty() && outcome.progress.size() <= 2);
    QCOMPARE(outcome.progress.last().text, QString::fromUtf8("Hello \xC3\xA9"));
    if (outcome.progress.size() == 2)
        QCOMPARE(outcome.progress.at(0).text, QStringLiteral("Hel"));
    // The text after the token's event is missing here, so the reader has stopped at the final
    // event although more lines followed.
    QCOMPARE(outcome.reply->text, QString::fromUtf8("Hello \xC3\xA9"));
    QCOMPARE(outcome.reply->summary, QStringLiteral("S"));
    QVERIFY(outcome.reply->searchGrounded);
    QCOMPARE(outcome.reply->sources.first().url, QUrl("https://a.example/x"));
    QCOMPARE(outcome.token, QStringLiteral("tok"));

    // Signed as the backend checks it, and sent as the event stream's client.
    QCOMPARE(m_peer->requests().size(), 1);
    const ScriptedHttpPeer::Request sent = m_peer->requests().first();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.path, QByteArray("/api/agent/messages"));
    QCOMPARE(sent.headers.value("accept"), QByteArray("text/event-stream"));
    QCOMPARE(sent.headers.value("content-type"), QByteArray("application/json"));
    // Looks at the raw bytes, because the escaped slash would be gone after parsing. The signature
    // covers these bytes, so the form of the encoding matters.
    QVERIFY(sent.body.contains(R"("message":"a\/b")"));
    RequestVerifier verifier(SignedEndpoint::signingKey());
    // Verified over the body as the peer received it and against the real time, since no fixed
    // clock is set in these tests.
    QCOMPARE(verifier.verify(sent.headers.value("x-timestamp"), sent.headers.value("x-nonce"),
                             sent.headers.value("x-signature"), sent.body, QDateTime::currentSecsSinceEpoch()),
             RequestVerifier::Result::Accepted);
}

// A status other than 200 gives the error text from a JSON body if there is one, and otherwise a
// general message with the status number.
void TestAssistantStream::errorStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("message");
    QTest::newRow("500 with an error") << 500 << QByteArray(R"({"error":"The model is busy."})")
                                       << QByteArray("application/json") << "The model is busy.";
    QTest::newRow("401 with an error") << 401 << QByteArray(R"({"error":"bad signature"})")
                                       << QByteArray("application/json") << "bad signature";
    QTest::newRow("500 with HTML") << 500 << QByteArray("<html>oops</html>") << QByteArray("text/html")
                                   << "AI Assistant request failed (500).";
    // Even a success status fails when it isn't the expected 200, and the text in its body is not
    // taken for an answer.
    QTest::newRow("201 without error") << 201 << QByteArray(R"({"text":"a"})") << QByteArray("application/json")
                                       << "AI Assistant request failed (201).";
    // The opening takes 8 bytes, so the padding ends at 8 + 16380 = 16388, past the cut at 16384.
    // What is kept is broken JSON without the error, hence the general message.
    QTest::newRow("error body cut at 16384 bytes")
        << 502 << QByteArray(R"({"pad":")" + QByteArray(16380, 'p') + R"(","error":"late"})")
        << QByteArray("application/json") << "AI Assistant request failed (502).";
    // Here 8 + 16000 + 17 makes 16025 bytes, so the whole document is kept and its error is found.
    QTest::newRow("error within 16384 bytes")
        << 502 << QByteArray(R"({"pad":")" + QByteArray(16000, 'p') + R"(","error":"kept"})")
        << QByteArray("application/json") << "kept";
}

// Also checks that an error status is never taken for a cancel.
void TestAssistantStream::errorStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, message);
    m_peer->setReply(status, body, contentType);
    const Outcome outcome = run(request());
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->message, message);
    QVERIFY(!outcome.error->cancelled);
}

// Three bodies that end without a token. The JSON document has no "data:" prefix, so its only line
// is skipped and it ends just like an empty body.
void TestAssistantStream::bodyEndsWithoutFinalEvent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("events without a token") << QByteArray("data: {\"text\":\"half\"}\n\n");
    QTest::newRow("a plain JSON document") << QByteArray(R"({"text":"not a stream"})");
    QTest::newRow("nothing") << QByteArray();
}

void TestAssistantStream::bodyEndsWithoutFinalEvent()
{
    QFETCH(QByteArray, body);
    // With neither a length nor chunks, the closing of the connection marks the end of the body.
    // The end is therefore regular, and only the missing final event makes it an error.
    m_peer->setScript(
        {{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n", 0}, {body, 10}});
    const Outcome outcome = run(request());
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->message, AssistantEventReader::unfinishedMessage());
}

// When the peer falls silent, the call has to end itself. That must reach the user as a time-out
// and not as a cancel, which would pass without a notice.
void TestAssistantStream::stallIsATimeOutNotACancel()
{
    StreamedCall::setIdleTimeoutForTesting(300);
    QList<ScriptedHttpPeer::Piece> script = ScriptedHttpPeer::chunkedStream({"data: {\"text\":\"a\"}\n"});
    // Drops the piece after the event, which ends the chunked body. The client then still expects
    // data while the peer keeps the connection open.
    script.removeLast();
    m_peer->setScript(script, ScriptedHttpPeer::Ending::Stall);
    const Outcome outcome = run(request());
    QVERIFY(outcome.error);
    QVERIFY(!outcome.error->cancelled);
    QCOMPARE(outcome.error->message, QStringLiteral("The request timed out."));
    // The text that came before the silence was still reported.
    QCOMPARE(outcome.progress.size(), 1);
}

// The connection breaks before the chunked body is complete. Only a message that isn't empty and
// no cancel are required, as the wording isn't fixed here.
void TestAssistantStream::connectionLostMidBody()
{
    QList<ScriptedHttpPeer::Piece> script = ScriptedHttpPeer::chunkedStream({"data: {\"text\":\"a\"}\n"});
    script.removeLast();
    m_peer->setScript(script, ScriptedHttpPeer::Ending::Reset);
    const Outcome outcome = run(request());
    QVERIFY(outcome.error);
    QVERIFY(!outcome.error->cancelled);
    QVERIFY(!outcome.error->message.isEmpty());
}

// Cancels from inside the first progress signal. Exactly one progress proves that nothing is
// reported after the cancel, though more events were due.
void TestAssistantStream::cancelKeepsWhatArrived()
{
    m_peer->setScript(ScriptedHttpPeer::chunkedStream(
        {"data: {\"text\":\"first\"}\n", "data: {\"text\":\" second\"}\n", "data: {\"continuation_token\":\"t\"}\n"},
        50));
    const Outcome outcome = run(request(), true);
    QVERIFY(outcome.error && outcome.error->cancelled);
    QCOMPARE(outcome.progress.size(), 1);
    // Only the start is compared, as the first two events may come in one read and be reported
    // together.
    QVERIFY(outcome.progress.first().text.startsWith(QStringLiteral("first")));
}

// Checks the limit on both sides of the edge. An empty message shows how much the rest of the body
// takes, and every added "x" is one byte in JSON. With a base of 200 bytes, a message of the limit
// less 200 fills the body exactly.
void TestAssistantStream::bodySizeLimit()
{
    m_peer->setScript(ScriptedHttpPeer::chunkedStream({"data: {\"text\":\"a\",\"continuation_token\":\"t\"}\n"}));
    const qsizetype base = request(QString()).encode().size();
    const AssistantRequest atLimit = request(QString(AssistantService::MaxBodyBytes - base, 'x'));
    QCOMPARE(atLimit.encode().size(), AssistantService::MaxBodyBytes);
    QVERIFY(!run(atLimit).error);
    QCOMPARE(m_peer->requests().size(), 1);

    // One byte more is refused before anything goes out, so the peer's count stays at one from the
    // call above.
    const Outcome over = run(request(QString(AssistantService::MaxBodyBytes - base + 1, 'x')));
    QCOMPARE(over.error->message, AssistantService::tooLargeMessage());
    QCOMPARE(m_peer->requests().size(), 1); // nothing was sent
}

// The network code needs only a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestAssistantStream)
#include "tst_assistantstream.moc"
