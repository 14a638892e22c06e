#include "assistant/engine/AssistantService.h"
#include "core/GeminiService.h"
#include "core/StreamLineReader.h"
#include "readaloud/SpeechStream.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {
enum class Kind { Generate, Assistant, Speech };

// What every call reported, whatever its own signal types.
struct Outcome {
    int pieces = 0;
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
        ++outcome->pieces;
        if (cancelOnFirstPiece && call)
            call->cancel();
    }
    Outcome *outcome = nullptr;
    bool cancelOnFirstPiece = false;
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

    StreamedCall *start(Kind kind, Outcome &outcome, bool cancelOnFirstPiece)
    {
        StreamedCall *call = nullptr;
        auto onPiece = [&outcome, cancelOnFirstPiece](StreamedCall *c) {
            ++outcome.pieces;
            if (cancelOnFirstPiece)
                c->cancel();
        };
        switch (kind) {
        case Kind::Generate: {
            GenerateCall *g = GeminiService::shared().generate(QJsonObject{{QStringLiteral("action"), QStringLiteral("grammar")}});
            connect(g, &GenerateCall::textReceived, this, [g, onPiece] { onPiece(g); });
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
            connect(a, &AssistantStream::progress, this, [a, onPiece] { onPiece(a); });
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
        StreamedCall::setIdleTimeoutForTesting(0);
        delete m_peer;
        delete m_network;
    }

    void lifeCycle_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("script");  // stall, cancel-before, cancel-after, cut, refused
        QTest::addColumn<QString>("outcome"); // failed, cancelled
        QTest::addColumn<QString>("error");   // part of the error's text

        const QList<std::pair<const char *, Kind>> kinds{
            {"generate", Kind::Generate}, {"assistant", Kind::Assistant}, {"speech", Kind::Speech}};
        for (const auto &[name, kind] : kinds) {
            QTest::addRow("%s: a stall is a visible time-out", name) << kind << "stall" << "failed" << "timed out";
            QTest::addRow("%s: cancel before the first line", name) << kind << "cancel-before" << "cancelled" << "";
            QTest::addRow("%s: cancel after the first line", name) << kind << "cancel-after" << "cancelled" << "";
            QTest::addRow("%s: a stream cut short", name) << kind << "cut" << "failed" << "";
            QTest::addRow("%s: a refused request's body", name) << kind << "refused" << "failed" << "quota gone";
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
        QTest::qWait(100);                     // nothing follows the end

        QCOMPARE(result.ends(), 1);
        QCOMPARE(outcome == QLatin1String("cancelled") ? result.cancelled : result.failed, 1);
        if (!error.isEmpty())
            QVERIFY2(result.error.contains(error, Qt::CaseInsensitive), qPrintable(result.error));
        if (script == QLatin1String("cancel-before"))
            QCOMPARE(result.pieces, 0);
        if (script == QLatin1String("cancel-after") || script == QLatin1String("endless-line"))
            QCOMPARE(result.pieces, 1);
    }
};

QTEST_MAIN(TestStreamedCalls)
#include "tst_streamedcalls.moc"
