/*
 * Sends real requests from the speech client to a scripted local peer and checks what comes out.
 * Speech streams deliver decoded audio to a Sink and end in one of three signals, which run()
 * waits for and turns into an Outcome; key checks end in success or failure. The peer holds the
 * reply for the next request and keeps the requests it received, so a test sets the reply first
 * and looks at the last request afterwards. The client takes the address from the environment at
 * the time of the call, which the last test uses to change it.
 */
#include "SpeechFixtures.h"
#include "readaloud/SpeechEndpoint.h"
#include "readaloud/SpeechStream.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

namespace {
// Plays the part of the playback that a stream feeds: it keeps the chunks in order and reports a
// generation number. The tests start their streams for generation 0, so the stream counts as
// current while id stays 0.
struct Sink : SpeechAudioSink
{
    int id = 0;
    QList<QByteArray> chunks;
    // Changes the generation after this many chunks, as a stop would.
    int supersedeAfter = -1;
    int playbackID() const override { return id; }
    void receiveAudioChunk(const QByteArray &bytes) override
    {
        chunks.append(bytes);
        // Compared after appending, so 1 means directly after the first chunk. The default of -1
        // matches no size.
        if (chunks.size() == supersedeAfter)
            ++id;
    }
};

// Ends the line with a single LF and adds no blank line, so the client has to act on lines and not
// on whole events. The prefix can be changed to leave out the space after the colon.
QByteArray dataLine(const QByteArray &json, const char *prefix = "data: ")
{
    return prefix + json + "\n";
}
// The data is inserted without escaping, which works because base64 has no quotes or backslashes.
QByteArray delta(const QByteArray &data)
{
    return R"({"event_type":"step.delta","delta":{"type":"audio","data":")" + data + "\"}}";
}
}

class SpeechClientTest : public QObject
{
    Q_OBJECT

    QNetworkAccessManager network;
    ScriptedHttpPeer peer;

    enum class End { Finished, Failed, Cancelled };
    // The error carries meaning only with End::Failed; for the other ends it is
    // default-constructed.
    struct Outcome
    {
        End end;
        GeminiTTSError error;
    };
    // The spies are attached after the request was started, so this counts on the stream reporting
    // its end from the event loop and not from within streamSpeech.
    Outcome run(SpeechStream *stream)
    {
        QSignalSpy finished(stream, &SpeechStream::finished);
        QSignalSpy failed(stream, &SpeechStream::failed);
        QSignalSpy cancelled(stream, &SpeechStream::cancelled);
        // On a timeout the macro executes a plain return, which does not fit a function that
        // returns a value, so it sits in a lambda. The timeout is recorded as a failure and run()
        // still goes on to return an outcome.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() + cancelled.count() == 1, 10000); }();
        if (!failed.isEmpty())
            return {End::Failed, failed.first().first().value<GeminiTTSError>()};
        return {cancelled.isEmpty() ? End::Finished : End::Cancelled, {}};
    }

private Q_SLOTS:
    void initTestCase() { qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8()); }

    void requestCarriesKeyVoiceAndText()
    {
        // The reply has one audio line and no stop event; the end of the body alone finishes the
        // stream.
        peer.setScript(ScriptedHttpPeer::chunkedStream({dataLine(delta("AAEC"))}));
        Sink sink;
        const Outcome outcome = run(SpeechServiceClient::streamSpeech(
            &network, QStringLiteral("Hello “there”"), QStringLiteral("Kore"), QStringLiteral("k-1"), 0, &sink));
        QCOMPARE(outcome.end, End::Finished);
        const ScriptedHttpPeer::Request request = peer.requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        // Comparing the whole path also shows that the key is not put into a query; it travels in
        // the header.
        QCOMPARE(request.path, QByteArray("/v1beta/interactions"));
        QCOMPARE(request.headers.value("x-goog-api-key"), QByteArray("k-1"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        const QJsonDocument expected = QJsonDocument::fromJson(R"({"model":"gemini-3.8-flash-tts",
            "input":[{"type":"user_input","content":[{"type":"text","text":"Hello “there”"}]}],
            "response_format":{"type":"audio"},"generation_config":{"speech_config":[{"voice":"Kore"}]},"stream":true})");
        // Both sides are parsed first, so the order of members and the spacing do not matter,
        // while the curly quotes must arrive intact.
        QCOMPARE(QJsonDocument::fromJson(request.body), expected);
    }

    void streamLines_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("message");
        const QByteArray a = QByteArray("\x01\x02\x03", 3).toBase64();
        const QByteArray b = QByteArray("\x04\x05", 2).toBase64();
        const QList<QByteArray> both{QByteArray("\x01\x02\x03", 3), QByteArray("\x04\x05", 2)};
        // LF, CR LF and a lone CR each end a line: the event line here stops at its CR and the
        // data line after it is still found.
        QTest::newRow("with and without space, CR, CRLF, comments")
            << dataLine(delta(a), "data:") + ": comment\r\nevent: x\r" + dataLine(delta(b)) + "\n"
            << both << false << QString();
        // A stop event counts only once audio has arrived; before that it is passed over.
        QTest::newRow("stop before audio is read on") << dataLine(R"({"event_type":"step.stop"})") + dataLine(delta(a))
                + dataLine(delta(b)) << both << false << QString();
        // The audio after the stop must not reach the sink, so two chunks are expected from three
        // audio lines.
        QTest::newRow("stop after audio ends the stream")
            << dataLine(delta(a)) + dataLine(delta(b)) + dataLine(R"({"event_type":"step.stop"})") + dataLine(delta(a))
            << both << false << QString();
        // Each unusable line is dropped on its own and the stream goes on. The text delta holds
        // valid base64, so its type alone keeps it out.
        QTest::newRow("bad base64 and other kinds skipped") << dataLine(delta(a)) + dataLine(delta("!!notbase64"))
                + dataLine(R"({"event_type":"step.delta","delta":{"type":"text","data":"AAAA"}})")
                + "data: [1,2]\ndata: nope\n" + dataLine(R"({"event_type":"other"})")
                + dataLine(delta(b)) << both << false << QString();
        // A stream without audio is not an error at this level: it finishes with an empty list.
        QTest::newRow("no audio at all returns normally")
            << dataLine(R"({"event_type":"step.stop"})") << QList<QByteArray>() << false << QString();
        // The end of the body closes an open line, so its audio is not lost.
        QTest::newRow("last line without ending")
            << dataLine(delta(a)) + "data: " + delta(b) << both << false << QString();
        // Audio from before the error stays delivered and the line after it is not read, leaving
        // one chunk and a failure.
        QTest::newRow("error with message fails after audio")
            << dataLine(delta(a)) + dataLine(R"({"error":{"message":"Quota exceeded"}})") + dataLine(delta(b))
            << QList<QByteArray>{both.first()} << true << QStringLiteral("Quota exceeded");
        // Only an error with a message ends the stream; a bare code is skipped like other unknown
        // data.
        QTest::newRow("error without message is ignored") << dataLine(delta(a)) + dataLine(R"({"error":{"code":5}})")
                + dataLine(delta(b)) << both << false << QString();
    }
    void streamLines()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, failed);
        QFETCH(QString, message);
        // Cut into pieces of 7 bytes, so lines and CR LF pairs are split across reads.
        QList<QByteArray> pieces;
        // The last piece may be shorter: 16 bytes would go out as 7, 7 and 2.
        for (qsizetype at = 0; at < body.size(); at += 7)
            pieces.append(body.mid(at, 7));
        peer.setScript(ScriptedHttpPeer::chunkedStream(pieces, 1));
        Sink sink;
        const Outcome outcome = run(SpeechServiceClient::streamSpeech(
            &network, QStringLiteral("t"), QStringLiteral("Puck"), QStringLiteral("k"), 0, &sink));
        QCOMPARE(sink.chunks, chunks);
        QCOMPARE(outcome.end, failed ? End::Failed : End::Finished);
        // The error is compared only for rows that expect one.
        if (failed) {
            QCOMPARE(outcome.error.kind(), GeminiTTSError::Kind::Api);
            QCOMPARE(outcome.error.errorDescription(), message);
        }
    }

    // The three audio lines are sent as one piece, so they may be read together. The sink moves to
    // generation 1 on the first chunk while the stream belongs to 0; the client therefore has to
    // compare before every chunk and not once per read. It then ends as cancelled, not as
    // finished.
    void supersededPlaybackIsNotFed()
    {
        const QByteArray a = QByteArray("\x01\x02", 2).toBase64();
        peer.setScript(ScriptedHttpPeer::chunkedStream({dataLine(delta(a)) + dataLine(delta(a)) + dataLine(delta(a))}));
        Sink sink;
        sink.supersedeAfter = 1;
        const Outcome outcome = run(SpeechServiceClient::streamSpeech(
            &network, QStringLiteral("t"), QStringLiteral("Puck"), QStringLiteral("k"), 0, &sink));
        QCOMPARE(outcome.end, End::Cancelled);
        QCOMPARE(sink.chunks.size(), 1);
    }

    void errorStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("object") << 400 << QByteArray(R"({"error":{"message":"API key not valid."}})")
                                << QStringLiteral("API key not valid.");
        // An error object may come wrapped in an array; the first element is used.
        QTest::newRow("array") << 429 << QByteArray(R"([{"error":{"message":"Resource exhausted"}},{}])")
                               << QStringLiteral("Resource exhausted");
        // Without a usable message the description names the status code. The rows below reach the
        // same fallback through an empty array and a message that is a number.
        QTest::newRow("not json") << 429 << QByteArray("<html>busy</html>") << QStringLiteral("HTTP 429");
        QTest::newRow("empty array") << 500 << QByteArray("[]") << QStringLiteral("HTTP 500");
        QTest::newRow("message not a string")
            << 503 << QByteArray(R"({"error":{"message":7}})") << QStringLiteral("HTTP 503");
    }
    void errorStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        peer.setReply(status, body);
        Sink sink;
        const Outcome outcome = run(SpeechServiceClient::streamSpeech(
            &network, QStringLiteral("t"), QStringLiteral("Puck"), QStringLiteral("k"), 0, &sink));
        QCOMPARE(outcome.end, End::Failed);
        // A failed speech request is an Api error for each of these statuses, also for 400, which
        // the key check below takes as an invalid key.
        QCOMPARE(outcome.error.kind(), GeminiTTSError::Kind::Api);
        QCOMPARE(outcome.error.errorDescription(), message);
    }

    void cutStreamIsATransportError()
    {
        QList<ScriptedHttpPeer::Piece> script = ScriptedHttpPeer::chunkedStream({dataLine(delta("AAEC"))});
        // Dropping the last piece and resetting the connection cuts the reply short. The client
        // must report that instead of taking the audio so far as complete. The wording depends on
        // the network layer, so it is only required not to be empty.
        script.removeLast();
        peer.setScript(script, ScriptedHttpPeer::Ending::Reset);
        Sink sink;
        const Outcome outcome = run(SpeechServiceClient::streamSpeech(
            &network, QStringLiteral("t"), QStringLiteral("Puck"), QStringLiteral("k"), 0, &sink));
        QCOMPARE(outcome.end, End::Failed);
        QCOMPARE(outcome.error.kind(), GeminiTTSError::Kind::Transport);
        QVERIFY(!outcome.error.errorDescription().isEmpty());
    }

    void keyCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind"); // -1: success
        QTest::newRow("200") << 200 << -1;
        QTest::newRow("400") << 400 << int(GeminiTTSError::Kind::InvalidKey);
        QTest::newRow("401") << 401 << int(GeminiTTSError::Kind::InvalidKey);
        QTest::newRow("403") << 403 << int(GeminiTTSError::Kind::InvalidKey);
        // 402 lies between statuses that mean an invalid key, so the client cannot treat 401 to
        // 403 as a range. 402, 404 and 500 say nothing about the key and stay Api errors.
        QTest::newRow("402") << 402 << int(GeminiTTSError::Kind::Api);
        QTest::newRow("404") << 404 << int(GeminiTTSError::Kind::Api);
        QTest::newRow("500") << 500 << int(GeminiTTSError::Kind::Api);
    }
    void keyCheck()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        // The body is the same for every row, also for 200, so the status alone decides about
        // success.
        peer.setReply(status, R"({"error":{"message":"says no"}})");
        SpeechKeyCheck *check = SpeechServiceClient::validateAPIKey(&network, QStringLiteral("sk-9"));
        QSignalSpy ok(check, &SpeechKeyCheck::succeeded);
        QSignalSpy failed(check, &SpeechKeyCheck::failed);
        QTRY_COMPARE(ok.count() + failed.count(), 1);
        const ScriptedHttpPeer::Request request = peer.requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/v1beta/models/gemini-3.8-flash-tts"));
        QCOMPARE(request.headers.value("x-goog-api-key"), QByteArray("sk-9"));
        if (kind < 0) {
            QCOMPARE(ok.count(), 1);
            return;
        }
        const GeminiTTSError error = failed.first().first().value<GeminiTTSError>();
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.errorDescription(), QStringLiteral("says no"));
    }

    // A plain http address on another host is refused. The kind is InvalidURL and not Transport,
    // so the refusal comes from the check of the address and not from a failed connection, and the
    // peer sees no request either.
    void keyNeverSentInTheClear()
    {
        qputenv("CORVANE_SPEECH_URL", "http://example.com");
        const int before = peer.requests().size();
        SpeechKeyCheck *check = SpeechServiceClient::validateAPIKey(&network, QStringLiteral("secret"));
        QSignalSpy failed(check, &SpeechKeyCheck::failed);
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().value<GeminiTTSError>().kind(), GeminiTTSError::Kind::InvalidURL);
        QCOMPARE(peer.requests().size(), before);
        // The environment belongs to the whole process, so the peer's address is put back.
        qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8());
    }
};

// The client needs an event loop for the network but no widgets, so the tests run without a
// display.
QTEST_GUILESS_MAIN(SpeechClientTest)
#include "tst_speechclient.moc"
