#include "assistant/engine/AssistantService.h"
#include "core/GeminiService.h"
#include "core/StreamLineReader.h"
#include "readaloud/SpeechStream.h"
#include "support/FastHttpSender.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

namespace {
enum class Kind { Generate, Assistant, Speech };

// What every call reported, whatever its own signal types.
struct Outcome
{
    int pieces = 0;
    // How much of the answer the last piece said had arrived (text for the generate and
    // assistant calls).
    qsizetype received = 0;
    int finished = 0;
    int failed = 0;
    int cancelled = 0;
    QString error;
    int ends() const { return finished + failed + cancelled; }
};

// The speech call hands audio to a sink rather than by a signal.
class Sink : public SpeechAudioSink
{
public:
    int playbackID() const override { return 1; }
    void receiveAudioChunk(const QByteArray &) override
    {
        if (++outcome->pieces == 1 && onFirstPiece)
            onFirstPiece();
        if (cancelOnFirstPiece && call)
            call->cancel();
    }
    Outcome *outcome = nullptr;
    bool cancelOnFirstPiece = false;
    std::function<void()> onFirstPiece;
    QPointer<StreamedCall> call;
};

// One line that each protocol counts as a piece of its answer.
QByteArray pieceLine(Kind kind)
{
    switch (kind) {
    case Kind::Generate:
        return R"(data: {"candidates":[{"content":{"parts":[{"text":"A"}]}}]})";
    case Kind::Assistant:
        return R"(data: {"text":"A"})";
    case Kind::Speech:
        return R"(data: {"event_type":"step.delta","delta":{"type":"audio","data":"AAAA"}})";
    }
    return {};
}

// The lines that end each protocol's answer cleanly.
QByteArray lastLines(Kind kind)
{
    switch (kind) {
    case Kind::Generate:
    case Kind::Speech:
        return {};
    case Kind::Assistant:
        return "data: {\"text\":\"\",\"continuationToken\":\"t\"}\n";
    }
    return {};
}

// A line of the protocol whose text is `text`.
QByteArray textLine(Kind kind, const QByteArray &text)
{
    if (kind == Kind::Assistant)
        return "data: {\"text\":\"" + text + "\"}\n";
    return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + text + "\"}]}}]}\n";
}

// The process's memory from /proc/self/status, in bytes: "VmRSS" now, "VmHWM" its peak.
qint64 processMemory(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Makes the peak start again from what is resident now.
bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

QByteArray refusedBody(Kind kind)
{
    switch (kind) {
    case Kind::Generate:
        return "quota gone";
    case Kind::Assistant:
        return R"({"error":"quota gone"})";
    case Kind::Speech:
        return R"({"error":{"message":"quota gone"}})";
    }
    return {};
}
}

Q_DECLARE_METATYPE(Kind)

// The life cycle the three streamed calls share: one end, then gone; a time-out is visible, a
// cancel is silent, a cut stream and a refused request fail with what the peer said.
class TestStreamedCalls : public QObject
{
    Q_OBJECT

    QNetworkAccessManager *m_network = nullptr;
    ScriptedHttpPeer *m_peer = nullptr;
    Sink m_sink;
    // Runs in the receiver of the first piece, before it returns.
    std::function<void()> m_onFirstPiece;

    void useSender(const FastHttpSender &sender)
    {
        qputenv("CORVANE_BACKEND_URL", sender.baseUrl().toUtf8());
        qputenv("CORVANE_SPEECH_URL", sender.baseUrl().toUtf8());
    }

    StreamedCall *start(Kind kind, Outcome &outcome, bool cancelOnFirstPiece)
    {
        StreamedCall *call = nullptr;
        auto onPiece = [this, &outcome, cancelOnFirstPiece](StreamedCall *c) {
            if (++outcome.pieces == 1 && m_onFirstPiece)
                m_onFirstPiece();
            if (cancelOnFirstPiece)
                c->cancel();
        };
        switch (kind) {
        case Kind::Generate: {
            GenerateCall *g =
                GeminiService::shared().generate(QJsonObject{{QStringLiteral("action"), QStringLiteral("grammar")}});
            connect(g, &GenerateCall::textReceived, this, [g, onPiece, &outcome](const QString &text) {
                outcome.received = text.size();
                onPiece(g);
            });
            connect(g, &GenerateCall::finished, this, [&outcome] { ++outcome.finished; });
            connect(g, &GenerateCall::failed, this, [&outcome](const GeminiError &e) {
                ++outcome.failed;
                outcome.error = e.description();
            });
            call = g;
            break;
        }
        case Kind::Assistant: {
            AssistantRequest request;
            request.installId = QUuid::createUuid();
            request.chatId = QUuid::createUuid();
            request.message = QStringLiteral("Hello");
            AssistantStream *a = AssistantService::stream(m_network, request, this);
            connect(a, &AssistantStream::progress, this, [a, onPiece, &outcome](const AssistantReply &reply) {
                outcome.received = reply.text.size();
                onPiece(a);
            });
            connect(a, &AssistantStream::finished, this, [&outcome] { ++outcome.finished; });
            connect(a, &AssistantStream::failed, this, [&outcome](const AssistantError &e) {
                ++outcome.failed;
                outcome.error = e.description();
            });
            call = a;
            break;
        }
        case Kind::Speech: {
            m_sink.outcome = &outcome;
            m_sink.cancelOnFirstPiece = cancelOnFirstPiece;
            m_sink.onFirstPiece = m_onFirstPiece;
            SpeechStream *s = SpeechServiceClient::streamSpeech(m_network, QStringLiteral("Hi"), QStringLiteral("Kore"),
                                                                QStringLiteral("key"), 1, &m_sink, this);
            m_sink.call = s;
            connect(s, &SpeechStream::finished, this, [&outcome] { ++outcome.finished; });
            connect(s, &SpeechStream::failed, this, [&outcome](const GeminiTTSError &e) {
                ++outcome.failed;
                outcome.error = e.localizedDescription();
            });
            call = s;
            break;
        }
        }
        connect(call, &StreamedCall::cancelled, this, [&outcome] { ++outcome.cancelled; });
        return call;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        m_network = new QNetworkAccessManager(this);
        m_peer = new ScriptedHttpPeer(this);
        qputenv("CORVANE_BACKEND_URL", m_peer->baseUrl().toUtf8());
        qputenv("CORVANE_SPEECH_URL", m_peer->baseUrl().toUtf8());
    }

    void cleanup()
    {
        m_onFirstPiece = nullptr;
        m_sink.onFirstPiece = nullptr;
        StreamedCall::setIdleTimeoutForTesting(0);
        delete m_peer;
        delete m_network;
    }

    void lifeCycle_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("script"); // stall, cancel-before, cancel-after, cut, refused
        QTest::addColumn<QString>("outcome"); // failed, cancelled
        QTest::addColumn<QString>("error"); // part of the error's text

        const QList<std::pair<const char *, Kind>> kinds{
            {"generate", Kind::Generate}, {"assistant", Kind::Assistant}, {"speech", Kind::Speech}};
        for (const auto &[name, kind] : kinds) {
            QTest::addRow("%s: a stall is a visible time-out", name) << kind << "stall"
                                                                     << "failed"
                                                                     << "timed out";
            QTest::addRow("%s: cancel before the first line", name) << kind << "cancel-before"
                                                                    << "cancelled"
                                                                    << "";
            QTest::addRow("%s: cancel after the first line", name) << kind << "cancel-after"
                                                                   << "cancelled"
                                                                   << "";
            QTest::addRow("%s: a stream cut short", name) << kind << "cut"
                                                          << "failed"
                                                          << "";
            QTest::addRow("%s: a refused request's body", name) << kind << "refused"
                                                                << "failed"
                                                                << "quota gone";
            QTest::addRow("%s: a line without an end", name) << kind << "endless-line"
                                                             << "failed"
                                                             << "invalid response";
        }
    }

    void lifeCycle()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, script);
        QFETCH(QString, outcome);
        QFETCH(QString, error);

        const QByteArray piece = pieceLine(kind) + "\n";
        if (script == QLatin1String("stall")) {
            StreamedCall::setIdleTimeoutForTesting(300);
            QList<ScriptedHttpPeer::Piece> pieces = ScriptedHttpPeer::chunkedStream({piece});
            pieces.removeLast(); // no last chunk: the stream just stops
            m_peer->setScript(pieces, ScriptedHttpPeer::Ending::Stall);
        } else if (script == QLatin1String("cut")) {
            QList<ScriptedHttpPeer::Piece> pieces = ScriptedHttpPeer::chunkedStream({piece, piece});
            pieces.removeLast();
            m_peer->setScript(pieces, ScriptedHttpPeer::Ending::Reset);
        } else if (script == QLatin1String("endless-line")) {
            // One line that never ends while bytes keep coming: refused at the line limit, long
            // before the idle timer or the end of the stream.
            QList<QByteArray> chunks{piece, "data: "};
            for (qsizetype sent = 0; sent <= 2 * StreamLineReader::MaxLineBytes; sent += 256 * 1024)
                chunks.append(QByteArray(256 * 1024, 'A'));
            QList<ScriptedHttpPeer::Piece> pieces = ScriptedHttpPeer::chunkedStream(chunks, 1);
            pieces.removeLast();
            m_peer->setScript(pieces, ScriptedHttpPeer::Ending::Stall);
        } else if (script == QLatin1String("refused")) {
            m_peer->setReply(429, refusedBody(kind));
        } else {
            m_peer->setScript(ScriptedHttpPeer::chunkedStream({piece, piece, piece}, 50));
        }

        Outcome result;
        QPointer<StreamedCall> call = start(kind, result, script == QLatin1String("cancel-after"));
        if (script == QLatin1String("cancel-before"))
            call->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!call, 5000); // ended and deleted itself
        QTest::qWait(100); // nothing follows the end

        QCOMPARE(result.ends(), 1);
        QCOMPARE(outcome == QLatin1String("cancelled") ? result.cancelled : result.failed, 1);
        if (!error.isEmpty())
            QVERIFY2(result.error.contains(error, Qt::CaseInsensitive), qPrintable(result.error));
        if (script == QLatin1String("cancel-before"))
            QCOMPARE(result.pieces, 0);
        if (script == QLatin1String("cancel-after") || script == QLatin1String("endless-line"))
            QCOMPARE(result.pieces, 1);
    }

    void kinds_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("generate") << Kind::Generate;
        QTest::newRow("assistant") << Kind::Assistant;
        QTest::newRow("speech") << Kind::Speech;
    }

    void fastSenderOfAnOverlongLine_data() { kinds_data(); }

    // A line that never ends, sent at loopback speed while the main thread is busy: Qt holds no
    // more than the read buffer meanwhile, so the sender is held back and the memory stays near
    // the line limit; the call fails as an invalid reply once the line passes it.
    void fastSenderOfAnOverlongLine()
    {
        QFETCH(Kind, kind);
        FastHttpSender sender(
            FastHttpSender::Body::repeating(pieceLine(kind) + "\ndata: ", QByteArray(4096, 'A'), qint64(1) << 30));
        QVERIFY(sender.isListening());
        useSender(sender);
        QVERIFY(resetPeakMemory());
        const qint64 before = processMemory("VmRSS");
        constexpr qint64 Busy = 96 * 1024 * 1024;
        // The receiver of the first piece stands for a busy main thread: it returns once the
        // sender got that far or could not go on.
        m_onFirstPiece = [&sender] { sender.waitUntilSentOrHeld(Busy); };

        Outcome result;
        QPointer<StreamedCall> call = start(kind, result, false);
        QTRY_VERIFY_WITH_TIMEOUT(!call, 60000);
        QCOMPARE(result.failed, 1);
        QCOMPARE(result.pieces, 1);
        QVERIFY2(result.error.contains(QLatin1String("invalid response"), Qt::CaseInsensitive),
                 qPrintable(result.error));
        const qint64 grown = processMemory("VmHWM") - before;
        qInfo("sent %lld bytes, peak memory grew by %lld bytes", qlonglong(sender.sent()), qlonglong(grown));
        // The line limit, Qt's read buffer and the loopback's socket buffers, with room to spare.
        QVERIFY2(sender.sent() < 48 * 1024 * 1024, qPrintable(QString::number(sender.sent())));
        QVERIFY2(grown < StreamLineReader::MaxLineBytes + 24 * 1024 * 1024, qPrintable(QString::number(grown)));
    }

    void wholeReplyLimit_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("error");

        const QByteArray text4k(4096, 'A');
        const qint64 chars = GenerateCall::MaxTextChars / text4k.size() + 1;
        const QByteArray comment = ':' + QByteArray(1024 * 1024 - 2, 'x') + '\n';
        QTest::newRow("generate: text") << Kind::Generate << textLine(Kind::Generate, text4k) << chars << "characters";
        QTest::newRow("generate: lines") << Kind::Generate << QByteArray("\n") << qint64(262145) << "lines";
        QTest::newRow("generate: bytes") << Kind::Generate << comment << qint64(33) << "bytes";
        QTest::newRow("assistant: text") << Kind::Assistant << textLine(Kind::Assistant, text4k) << chars
                                         << "characters";
        QTest::newRow("assistant: lines") << Kind::Assistant << QByteArray("\n") << qint64(262145) << "lines";
        QTest::newRow("speech: bytes") << Kind::Speech << comment << qint64(257) << "bytes";
    }

    // A reply past its limit for a whole reply ends the call with an error that names it.
    void wholeReplyLimit()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, line);
        QFETCH(qint64, count);
        QFETCH(QString, error);
        FastHttpSender sender(
            FastHttpSender::Body::repeating(pieceLine(kind) + "\n", line, count * line.size(), lastLines(kind)));
        QVERIFY(sender.isListening());
        useSender(sender);

        Outcome result;
        QPointer<StreamedCall> call = start(kind, result, false);
        QTRY_VERIFY_WITH_TIMEOUT(!call, 60000);
        QCOMPARE(result.finished, 0);
        QCOMPARE(result.failed, 1);
        QVERIFY2(result.error.contains(QLatin1String("ran past")) && result.error.contains(error),
                 qPrintable(result.error));
    }

    void manyTinyEvents_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("generate") << Kind::Generate;
        QTest::newRow("assistant") << Kind::Assistant;
    }

    // 100,000 tiny events that all arrived while the main thread was busy are handled over many
    // turns of the event loop: a timer keeps firing while they are read, and all of them count.
    void manyTinyEvents()
    {
        QFETCH(Kind, kind);
        constexpr int Events = 100000;
        const QByteArray tiny = textLine(kind, "A");
        FastHttpSender sender(FastHttpSender::Body::repeating({}, tiny, Events * qint64(tiny.size()), lastLines(kind)));
        QVERIFY(sender.isListening());
        useSender(sender);

        Outcome result;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        int ticksWhileReading = 0;
        connect(&tick, &QTimer::timeout, this, [&] {
            if (result.received > 1 && result.received < Events && result.ends() == 0)
                ++ticksWhileReading;
        });
        // Everything the sender can get out arrives while the first piece's receiver is busy.
        m_onFirstPiece = [&] {
            sender.waitUntilSentOrHeld(Events * qint64(tiny.size()));
            tick.start();
        };
        QPointer<StreamedCall> call = start(kind, result, false);
        QTRY_VERIFY_WITH_TIMEOUT(!call, 60000);
        QCOMPARE(result.failed, 0);
        QCOMPARE(result.finished, 1);
        QCOMPARE(result.received, Events);
        qInfo("%d pieces handed on, the timer fired %d times while they were read", result.pieces, ticksWhileReading);
        QVERIFY2(ticksWhileReading >= 5, qPrintable(QString::number(ticksWhileReading)));
    }
};

QTEST_MAIN(TestStreamedCalls)
#include "tst_streamedcalls.moc"
