/*
 * Runs the streamed generate call against a scripted HTTP peer and checks what a caller sees: the
 * growing text, then an ending, which is the final text, an error or a cancellation. A typical
 * test gives the peer a script of byte pieces, lets start() connect an Outcome to the call's
 * signals, and turns the event loop until that Outcome is done. The service finds the peer through
 * an environment variable set by init(), so a test that wants another address overwrites it before
 * start(). Several lines may arrive in one read, which is why seenOnceARead() compares most
 * received texts.
 */
#include "core/GeminiService.h"
#include "platform/Clock.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include "RequestVerifier.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Builds one event-stream line that carries `text` in the reply's JSON. line("A") gives data:
// {"candidates":[{"content":{"parts":[{"text":"A"}]}}]} and a newline; `ending` puts "\r", "\r\n"
// or nothing in the newline's place.
QByteArray line(const QString &text, const QByteArray &ending = "\n")
{
    // A QJsonDocument holds an array or an object, not a bare string, so the text is escaped
    // inside a one-item array: ["A"] loses its brackets through mid(1) and chopped(1), which
    // leaves "A" with its quotes.
    const QByteArray json = R"({"candidates":[{"content":{"parts":[{"text":)"
        + QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}]}}]}";
    return "data: " + json + ending;
}

// What one call has reported so far. The receivers in start() write to it by reference, so it has
// to outlive the call's last signal.
struct Outcome
{
    // Each entry is the whole text up to that moment, not the part that was added.
    QStringList chunks;
    QString text;
    std::optional<GeminiError> error;
    bool cancelled = false;
    // Set by each of the three ending signals, so a test can wait for this one flag and then look
    // at which ending it was.
    bool done = false;
    // Counts the textReceived() receivers that are on the stack now. The maximum stays at 1 as
    // long as the call doesn't emit again while a receiver still runs.
    int receiverDepth = 0;
    int maxReceiverDepth = 0;
};

// The text after every line is `lines`; the call hands on the text once a read, so what a receiver
// sees is some of them, in order, ending with the whole (when `whole`).
bool seenOnceARead(const QStringList &seen, const QStringList &lines, bool whole = true)
{
    // With `whole`, either both lists are empty or the last text seen is the last one expected:
    // {"A"} against {"A", "AB"} fails here. A cancelled call may stop early, so its tests pass
    // false.
    if (whole && (seen.isEmpty() != lines.isEmpty() || (!seen.isEmpty() && seen.last() != lines.last())))
        return false;
    qsizetype at = 0;
    for (const QString &text : seen) {
        // `at` only moves forward, so lines may be skipped but not reordered: {"AB"} against {"A",
        // "AB"} skips "A" and matches, while {"AB", "A"} runs off the end looking for "A".
        while (at < lines.size() && lines.at(at) != text)
            ++at;
        // Stepping past the match uses that line up, so a text seen twice needs two lines: {"A",
        // "A"} fits {"", "A", "A"} but not {"A", "AB"}.
        if (at++ >= lines.size())
            return false;
    }
    return true;
}

// The payload start() sends; requestIsSigned() compares the received body with this object's
// compact JSON.
const QJsonObject GrammarPayload{{QStringLiteral("action"), QStringLiteral("grammar")},
                                 {QStringLiteral("text"), QStringLiteral("I has a cat")},
                                 {QStringLiteral("native_language"), QStringLiteral("German")}};
}

// The streamed generate call against a peer that cuts its replies in awkward places.
class TestGenerateCall : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer *m_peer = nullptr;

    // Starts a call; cancelAfter cancels it from inside a textReceived() receiver after that
    // many chunks, receiverWaitMs makes that receiver run an event loop of its own for that long.
    QPointer<GenerateCall> start(Outcome &outcome, int cancelAfter = -1, int receiverWaitMs = 0)
    {
        // The signals are connected only after generate() has returned, so an immediate failure
        // has to wait for a later turn of the event loop; invalidUrlSendsNothing() checks that.
        // The QPointer handed back turns null once the call object is deleted.
        GenerateCall *call = GeminiService::shared().generate(GrammarPayload);
        connect(call, &GenerateCall::textReceived, this,
                [&outcome, call, cancelAfter, receiverWaitMs](const QString &text) {
                    outcome.chunks << text;
                    ++outcome.receiverDepth;
                    outcome.maxReceiverDepth = qMax(outcome.maxReceiverDepth, outcome.receiverDepth);
                    // The count includes the text just added, so 1 cancels inside the first
                    // receiver. The default of -1 can't equal a size.
                    if (outcome.chunks.size() == cancelAfter)
                        call->cancel();
                    if (receiverWaitMs > 0) {
                        // As a modal dialog would: a nested loop that leaves deferred deletions alone.
                        QEventLoop loop;
                        QTimer::singleShot(receiverWaitMs, &loop, &QEventLoop::quit);
                        loop.exec();
                    }
                    --outcome.receiverDepth;
                });
        connect(call, &GenerateCall::finished, this, [&outcome](const QString &text) {
            outcome.text = text;
            outcome.done = true;
        });
        connect(call, &GenerateCall::failed, this, [&outcome](const GeminiError &error) {
            outcome.error = error;
            outcome.done = true;
        });
        connect(call, &GenerateCall::cancelled, this, [&outcome] {
            outcome.cancelled = true;
            outcome.done = true;
        });
        return call;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        m_peer = new ScriptedHttpPeer(this);
        // Tests that need another address overwrite this after init(), and the next init() points
        // it at its own new peer again.
        qputenv("CORVANE_BACKEND_URL", m_peer->baseUrl().toUtf8());
    }

    void cleanup()
    {
        // The override is static, so the 400 or 600 set by one test would otherwise still hold in
        // the next.
        StreamedCall::setIdleTimeoutForTesting(0);
        delete m_peer;
        m_peer = nullptr;
    }

    // Each row gives the pieces of the reply, the running text after each data line that counts,
    // and the final text or error. The cuts fall where a reader that takes a piece for a whole
    // line, or for whole characters, would go wrong.
    void stream_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("result"); // the returned text, or the error's description

        const QString noText = QStringLiteral("Failed to parse response: No text received from stream");
        QTest::newRow("lines") << QList<QByteArray>{line("A"), line("B")} << QStringList{"A", "AB"} << "AB";
        // The "\r" ends the first piece and its "\n" opens the second, so the pair has to count as
        // one line end across two pieces.
        QTest::newRow("crlf split across pieces")
            << QList<QByteArray>{line("A", "\r"), "\n" + line("B", "\r\n")} << QStringList{"A", "AB"} << "AB";
        QTest::newRow("cr only") << QList<QByteArray>{line("A", "\r") + line("B", "\r")} << QStringList{"A", "AB"}
                                 << "AB";
        // mid(6) drops "data: " from the line, and the pieces "da", "ta" and ": " put the prefix
        // together again.
        QTest::newRow("prefix split") << QList<QByteArray>{"da", "ta", ": " + line("A").mid(6)} << QStringList{"A"}
                                      << "A";
        const QByteArray utf8 = line(QStringLiteral("Grüße 😀!"));
        // Both offsets point inside a character: ü is the two bytes C3 BC, cut after the first,
        // and the emoji begins with F0 9F, cut after those two. Decoding piece by piece would
        // spoil both.
        const qsizetype umlaut = utf8.indexOf("\xc3\xbc") + 1;
        const qsizetype emoji = utf8.indexOf("\xf0\x9f") + 2;
        QTest::newRow("utf-8 split inside characters")
            << QList<QByteArray>{utf8.left(umlaut), utf8.mid(umlaut, emoji - umlaut), utf8.mid(emoji)}
            << QStringList{QStringLiteral("Grüße 😀!")} << QStringLiteral("Grüße 😀!");
        QList<QByteArray> bytewise;
        // Sent a byte at a time, this splits the prefix, the two bytes of é and the "\r\n" all in
        // one row.
        const QByteArray two = line(QStringLiteral("é")) + line(QStringLiteral("z"), "\r\n");
        for (char c : two)
            bytewise << QByteArray(1, c);
        QTest::newRow("one byte at a time") << bytewise << QStringList{"é", "éz"} << "éz";
        // No line end follows B, so the end of the reply has to complete the line, or "AB" would
        // never appear.
        QTest::newRow("last line unterminated")
            << QList<QByteArray>{line("A"), line("B", "")} << QStringList{"A", "AB"} << "AB";
        // Only B counts. The A line has lost the space after "data:" and isn't taken as text,
        // "[DONE]" isn't JSON, and the empty candidates hold no text.
        QTest::newRow("other lines ignored")
            << QList<QByteArray>{"event: message\n: comment\n\n" + line("A").replace("data: ", "data:"),
                                 "data: [DONE]\ndata: {\"candidates\":[]}\n" + line("B")}
            << QStringList{"B"} << "B";
        // A line whose text is empty still reports the running text, so "A" is expected twice.
        QTest::newRow("empty texts still report")
            << QList<QByteArray>{line(""), line("A"), line("")} << QStringList{"", "A", "A"} << "A";
        // Empty texts are handed on as they come, yet a call whose whole text is empty ends in the
        // same error as one without a data line.
        QTest::newRow("only empty texts") << QList<QByteArray>{line(""), line("")} << QStringList{"", ""} << noText;
        QTest::newRow("no data lines") << QList<QByteArray>{": keep-alive\n\n"} << QStringList{} << noText;
    }

    void stream()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, chunks);
        QFETCH(QString, result);
        m_peer->setScript(ScriptedHttpPeer::chunkedStream(pieces, 10));
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY(outcome.done);
        QVERIFY2(seenOnceARead(outcome.chunks, chunks), qPrintable(outcome.chunks.join(QLatin1Char('|'))));
        // The `result` column serves both endings: the error's description is compared if there is
        // an error, the text otherwise.
        QCOMPARE(outcome.error ? outcome.error->description() : outcome.text, result);
        QVERIFY(!outcome.cancelled);
    }

    void receiverRunningAnEventLoop_data()
    {
        QTest::addColumn<int>("cancelAfter");
        QTest::addColumn<QStringList>("chunks");
        QTest::newRow("sees every read once, in order") << -1 << QStringList{"A", "AB", "ABC", "ABCD"};
        // The second receiver cancels and then still runs its own loop, during which no further
        // text may arrive.
        QTest::newRow("cancel before its wait") << 2 << QStringList{"A", "AB", "ABC", "ABCD"};
    }

    void receiverRunningAnEventLoop()
    {
        // The lines arrive, and the reply ends, while the receiver still waits: none of them may
        // reach the receiver before it has returned.
        QFETCH(int, cancelAfter);
        QFETCH(QStringList, chunks);
        // A and B share a piece, so the first text can already be "AB". C and D arrive while that
        // receiver waits and may come together as "ABCD".
        m_peer->setScript(ScriptedHttpPeer::chunkedStream({line("A") + line("B"), line("C"), line("D")}, 5));
        Outcome outcome;
        QPointer<GenerateCall> call = start(outcome, cancelAfter, 120);
        QTRY_VERIFY(outcome.done);
        QTRY_VERIFY(!call); // gone: nothing can follow
        // A cancelled call needn't reach "ABCD", so the last text is required only in the row with
        // -1.
        QVERIFY2(seenOnceARead(outcome.chunks, chunks, cancelAfter < 0),
                 qPrintable(outcome.chunks.join(QLatin1Char('|'))));
        QCOMPARE(outcome.maxReceiverDepth, 1);
        QCOMPARE(outcome.cancelled, cancelAfter > 0);
        if (cancelAfter > 0)
            QCOMPARE(outcome.chunks.size(), cancelAfter);
        else
            QCOMPARE(outcome.text, chunks.last());
    }

    void steadyStreamOutlivesTheIdleTime()
    {
        // The time-out counts from the last bytes, not from the start of the call.
        StreamedCall::setIdleTimeoutForTesting(600);
        // Six pieces with five gaps of 150 take 750, longer than the 600 allowed, while each
        // single gap stays well below it.
        m_peer->setScript(
            ScriptedHttpPeer::chunkedStream({line("A"), line("B"), line("C"), line("D"), line("E"), line("F")}, 150));
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        // The message may be built even when the check passes, so it also tests for an error
        // before reading one.
        QVERIFY2(!outcome.error, qPrintable(outcome.error ? outcome.error->description() : QString()));
        QCOMPARE(outcome.text, QStringLiteral("ABCDEF"));
    }

    void requestIsSigned()
    {
        m_peer->setScript(ScriptedHttpPeer::chunkedStream({line("A")}));
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(m_peer->requests().size(), 1);
        const ScriptedHttpPeer::Request request = m_peer->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/generate"));
        // QJsonObject keeps its keys sorted, so the same payload gives the same bytes and the body
        // can be compared literally.
        QCOMPARE(request.body, QJsonDocument(GrammarPayload).toJson(QJsonDocument::Compact));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        RequestVerifier verifier(SignedEndpoint::signingKey());
        // The verifier is given the body as the peer received it, along with the three headers and
        // the present time, so the check covers what was really sent.
        QCOMPARE(verifier.verify(request.headers.value("x-timestamp"), request.headers.value("x-nonce"),
                                 request.headers.value("x-signature"), request.body, Clock::currentSecsSinceEpoch()),
                 RequestVerifier::Result::Accepted);
    }

    void errorStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("streamed"); // sent in small chunks instead of one piece
        QTest::addColumn<QString>("description");
        QTest::newRow("503 empty") << 503 << QByteArray() << false << "API error (503): ";
        // A body that isn't UTF-8 gives way to a fixed wording, while the empty body above leaves
        // nothing after the colon.
        QTest::newRow("503 not utf-8") << 503 << QByteArray("\xff\xfe\x80oops") << false
                                       << "API error (503): Unknown error";
        QTest::newRow("401 json") << 401 << QByteArray(R"({"error":"invalid signature"})") << false
                                  << R"(API error (401): {"error":"invalid signature"})";
        QTest::newRow("404 text") << 404 << QByteArray("Nicht gefunden – ü") << false
                                  << "API error (404): Nicht gefunden – ü";
        // Under an error status the body is shown whole, its "data:" line included, and isn't read
        // as a stream.
        QTest::newRow("500 streamed, data lines are not text")
            << 500 << QByteArray("data: {\"candidates\":[]}\nUpstream gone") << true
            << "API error (500): data: {\"candidates\":[]}\nUpstream gone";
        // The literal is in two parts because "\x9fe" would be read as one escape. errorStatus()
        // cuts after 3 and 7 bytes, so the first cut falls between the C3 and BC of ü.
        QTest::newRow("500 streamed, character split") << 500
                                                       << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                                     "e aus Wien")
                                                       << true << "API error (500): Grüße aus Wien";
        QTest::newRow("201 is not 200") << 201 << QByteArray("created") << false << "API error (201): created";
    }

    void errorStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, streamed);
        QFETCH(QString, description);
        if (streamed) {
            QList<ScriptedHttpPeer::Piece> script =
                ScriptedHttpPeer::chunkedStream({body.left(3), body.mid(3, 4), body.mid(7)});
            // The first piece of a chunked stream holds the status line. Replacing "200 OK" there
            // gives "500 Failed" and leaves the chunks as they were.
            script.first().bytes.replace("200 OK", QByteArray::number(status) + " Failed");
            m_peer->setScript(script);
        } else {
            m_peer->setReply(status, body, "text/plain");
        }
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), GeminiError::Kind::ApiError);
        QCOMPARE(outcome.error->description(), description);
        QVERIFY(outcome.chunks.isEmpty());
    }

    void stallIsAVisibleTimeout_data()
    {
        QTest::addColumn<bool>("afterHeaders");
        QTest::newRow("before the headers") << false;
        QTest::newRow("inside the stream") << true;
    }

    void stallIsAVisibleTimeout()
    {
        QFETCH(bool, afterHeaders);
        StreamedCall::setIdleTimeoutForTesting(400);
        QList<ScriptedHttpPeer::Piece> script;
        // An empty script sends nothing, not even headers, which is the stall of the first row.
        if (afterHeaders) {
            script = ScriptedHttpPeer::chunkedStream({line("A")});
            script.removeLast(); // no terminating chunk: the stream just stops
        }
        m_peer->setScript(script, ScriptedHttpPeer::Ending::Stall);
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        QVERIFY(!outcome.cancelled);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->description(), QStringLiteral("The request timed out."));
        // Text that came before the stall has still been handed on.
        QCOMPARE(outcome.chunks, afterHeaders ? QStringList{"A"} : QStringList{});
    }

    void brokenStreamIsATransportError()
    {
        QList<ScriptedHttpPeer::Piece> script = ScriptedHttpPeer::chunkedStream({line("A"), line("B")});
        // Without the terminating chunk the body is incomplete, so the reset can't pass for a
        // normal end.
        script.removeLast();
        m_peer->setScript(script, ScriptedHttpPeer::Ending::Reset);
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY(outcome.done);
        QVERIFY(seenOnceARead(outcome.chunks, {"A", "AB"}));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), GeminiError::Kind::Transport);
        QVERIFY(!outcome.error->description().isEmpty());
    }

    void notHttp()
    {
        m_peer->setScript({{"SSH-2.0-OpenSSH_9.2\r\n", 0}});
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY(outcome.done);
        // Not an HTTP reply: a visible failure of the transport, never a silent end.
        QVERIFY(outcome.error);
        QVERIFY(!outcome.cancelled);
        QCOMPARE(outcome.error->kind(), GeminiError::Kind::Transport);
        QVERIFY(!outcome.error->description().isEmpty());
    }

    void noConnection()
    {
        // Relies on nothing listening on port 1, so that the connection is refused.
        qputenv("CORVANE_BACKEND_URL", "http://127.0.0.1:1");
        Outcome outcome;
        start(outcome);
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), GeminiError::Kind::Transport);
        QCOMPARE(outcome.error->networkError(), QNetworkReply::ConnectionRefusedError);
        // The user reads what could not be reached, without the call's path.
        QCOMPARE(outcome.error->description(),
                 QStringLiteral("Could not reach the backend at http://127.0.0.1:1: Connection refused"));
    }

    void invalidUrlSendsNothing()
    {
        // The space makes the host invalid, so the call has to fail before it sends a request.
        qputenv("CORVANE_BACKEND_URL", "https://bad host");
        Outcome outcome;
        start(outcome);
        QVERIFY(!outcome.done); // reported on the next turn of the event loop, like any other outcome
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.error->description(), QStringLiteral("Invalid API URL"));
        QVERIFY(m_peer->requests().isEmpty());
    }

    void cancelInsideTextReceiver()
    {
        m_peer->setScript(ScriptedHttpPeer::chunkedStream({line("A") + line("B"), line("C")}));
        Outcome outcome;
        start(outcome, 1);
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.error);
        // B arrived in the same piece as A and is handed on with it; C, later, is never looked at.
        QCOMPARE(outcome.chunks.size(), 1);
        QVERIFY(seenOnceARead(outcome.chunks, {"A", "AB"}, false));
    }

    void cancelWhileWaiting()
    {
        // B follows 300 after A, which leaves time to cancel between the two.
        QList<ScriptedHttpPeer::Piece> script = ScriptedHttpPeer::chunkedStream({line("A"), line("B")}, 300);
        m_peer->setScript(script);
        Outcome outcome;
        QPointer<GenerateCall> call = start(outcome);
        QTRY_COMPARE(outcome.chunks, QStringList{"A"});
        call->cancel();
        // Checked without turning the event loop in between: cancel() has to report before it
        // returns.
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.error);
        QTRY_VERIFY(!call); // the call cleans itself up
        // Cancelling has to close the connection too, not just ignore what still arrives.
        QTRY_VERIFY(m_peer->peerClosed());
        QCOMPARE(outcome.chunks, QStringList{"A"});
    }
};

QTEST_GUILESS_MAIN(TestGenerateCall)
#include "tst_generatecall.moc"
