/*
 * Runs the backend in-process and checks which requests it admits, what it refuses and how it
 * streams answers, along with the nonce store, connection counting and upstream reader taken by
 * themselves. Before a test, init() builds a provider, a verifier with a fixed clock and a server
 * on a free local port; requests then reach it through post(), the real client or a raw socket.
 * Server, client and fake upstreams share one thread, so waits must keep the event loop turning.
 * Tests that use the real client first swap in a server with real time through serveRealClient().
 * cleanup() undoes this even after a failed check.
 */
#include "ActionPrompts.h"
#include "AgentConversations.h"
#include "AgentProvider.h"
#include "BackendServer.h"
#include "ClientShares.h"
#include "MemoryReplayStore.h"
#include "OpenAIAgentProvider.h"
#include "OpenAIChatStream.h"
#include "OpenAIProvider.h"
#include "RequestVerifier.h"
#include "ScriptedProvider.h"
#include "UpstreamSlots.h"

#include "core/GeminiService.h"
#include "platform/Clock.h"
#include "support/FixedClock.h"
#include "support/RawClient.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <limits>

#include <sys/socket.h>
#include <unistd.h>

namespace {
// Shared by the verifier and the request helpers. The wrong keys used in the tests are 16 bytes
// long like this one, so their refusal comes from the signature and not from an odd key length.
const QByteArray Key = "corvane-dev-key!";
// The instant the fixed clock shows, in seconds since the epoch. Offsets such as Now - 301 are
// therefore exact, however slowly a test runs.
constexpr qint64 Now = 1'800'000'000;

// What a test needs from an answer, copied out so that it outlives the network reply. A status of
// 0 means that no answer came in time, which no expected status matches.
struct Reply
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QByteArray date;
};

// Collects messages while collectLog is installed. The list is static because a Qt message handler
// is a plain function without context, so a test must clear it before installing the handler.
QStringList s_logLines;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_logLines << message;
}

// A valid request body for an action, holding the keys that action needs. The last return serves
// word_lookup and whatever else is asked for. The grammar text is also what the log test searches
// for, so changing it here means changing it there.
QJsonObject payload(const QString &action)
{
    if (action == QLatin1String("grammar"))
        return {{"action", action}, {"text", "She go to school."}, {"native_language", "German"}};
    if (action == QLatin1String("translate_rich"))
        return {{"action", action},
                {"text", "I live here."},
                {"native_language", "German"},
                {"learning_language", "English"}};
    if (action == QLatin1String("word_definition"))
        return {
            {"action", action}, {"word", "ephemeral"}, {"native_language", "German"}, {"learning_language", "English"}};
    return {{"action", action}, {"word", "enjoy"}, {"sentence", "I enjoy it."}, {"native_language", "German"}};
}

// Signatures cover the exact bytes of the body, so a body is serialised once and the same bytes
// are both signed and sent.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Providers for both routes that produce 16 KiB pieces as fast as the event loop turns, unless
// paused, until they have made `limit` bytes (then they finish).
struct FloodStats
{
    // These counters live outside the stream, so a test can still read them once the server has
    // dropped and deleted the stream. With the default limit the flood has no practical end, and
    // only a pause or a cancel stops it.
    qint64 limit = std::numeric_limits<qint64>::max();
    qint64 emitted = 0;
    bool paused = false;
    bool cancelled = false;
};

// One flood for both routes: the base class decides at compile time which signals exist. An agent
// stream emits started, text and a finished with an end value, a plain one emits chunk and a bare
// finished.
template <class Stream> class FloodStream : public Stream
{
public:
    // The limit should be a multiple of this if a test counts letters exactly: 8 MiB is 512 pieces
    // of 16384, so the total lands on the limit and does not overshoot it.
    static constexpr qsizetype Piece = 16 * 1024;

    explicit FloodStream(FloodStats *stats)
        : m_stats(stats)
    {
        // Each tick makes one piece or ends the stream. Nothing touches the stream after a signal
        // has been emitted, so a receiver may pause or cancel it from within its own slot.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if constexpr (std::is_base_of_v<AgentStream, Stream>) {
                // Nothing emitted yet means that this is the first tick, so started goes out once,
                // directly before the first text.
                if (m_stats->emitted == 0)
                    Q_EMIT this->started();
            }
            // The end is reported on the tick after the last piece. A stream paused right at its
            // limit thus holds back its finish too, until it is resumed.
            if (m_stats->emitted >= m_stats->limit) {
                // Stopped before finished is emitted, since a repeating timer would otherwise
                // report the end again on the next turn.
                m_timer.stop();
                if constexpr (std::is_base_of_v<AgentStream, Stream>)
                    Q_EMIT this->finished(AgentReplyEnd{});
                else
                    Q_EMIT this->finished();
                return;
            }
            // Counted before the piece is handed over, so that the number is already right if the
            // receiver pauses or cancels during the signal. The letter takes one byte in UTF-8, so
            // characters and bytes agree.
            m_stats->emitted += Piece;
            const QString piece(Piece, QLatin1Char('q')); // a letter no event's keys hold
            if constexpr (std::is_base_of_v<AgentStream, Stream>)
                Q_EMIT this->text(piece);
            else
                Q_EMIT this->chunk(piece);
        });
        // A zero interval fires once per turn of the event loop. Nothing is emitted from within
        // the constructor, which gives the caller of start() time to connect to the signals.
        m_timer.start(0);
    }
    void cancel() override
    {
        // Recorded apart from paused, because the tests tell a stream that was held back from one
        // that was given up.
        m_stats->cancelled = true;
        m_timer.stop();
    }
    void setPaused(bool paused) override
    {
        // The flag shows the latest state, so a test can wait for the moment the server first
        // holds the stream back. Resuming restarts the same timer and emitted goes on from where
        // it was, with no piece lost or repeated.
        m_stats->paused = paused;
        if (paused)
            m_timer.stop();
        else
            m_timer.start(0);
    }

private:
    FloodStats *m_stats;
    QTimer m_timer;
};

class FloodProvider : public ReplyProvider
{
public:
    // Shared by the streams this provider starts, so a test looks at one set of numbers. The
    // provider has to outlive its streams, which keep a pointer to it.
    FloodStats stats;
    QString name() const override { return QStringLiteral("flood"); }
    ReplyStream *start(const QString &, const QJsonObject &) override { return new FloodStream<ReplyStream>(&stats); }
};

class FloodAgentProvider : public AgentProvider
{
public:
    FloodAgentProvider(FloodStats *stats, QObject *parent)
        : AgentProvider(parent)
        , m_stats(stats)
    {
    }
    QString name() const override { return QStringLiteral("flood"); }
    AgentStream *start(const AgentRequest &, const QList<AgentMessage> &) override
    {
        return new FloodStream<AgentStream>(m_stats);
    }

private:
    FloodStats *m_stats;
};

class FloodAgentFactory : public AgentProviderFactory
{
public:
    // Mutable because create() is const but must hand out a pointer through which the streams
    // write. The numbers belong to the factory, so they outlast the agent providers it creates.
    mutable FloodStats stats;
    AgentProvider *create(QObject *parent) const override { return new FloodAgentProvider(&stats, parent); }
};

// The ids are constant, so each agent request of a run carries the same pair. The body is unsigned
// here; the caller adds the headers, with a fresh nonce.
QByteArray agentBody()
{
    return compact({{"install_id", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"},
                    {"chat_id", "11111111-1111-4111-8111-111111111111"},
                    {"message", "What does it mean?"}});
}
}

// The backend server: who gets in, what it refuses, and what it streams back.
class TestBackendServer : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;
    // The first three are created by init() for each test and deleted by cleanup(). m_server may
    // be replaced during a test, while m_verifier stays the same object and is handed to the new
    // server as well.
    ScriptedProvider *m_scripted = nullptr;
    RequestVerifier *m_verifier = nullptr;
    BackendServer *m_server = nullptr;
    // Root address of the current server, without a slash at the end. startServer() rewrites it,
    // so a path must be joined to it after the last start.
    QString m_base;

    // Answers of several MiB may be kept, so that the flow control of a long agent answer shows.
    AgentConversations m_conversations{AgentConversations::Limits{qint64(64) << 20, 60 * 60 * 1000, 40, 16 << 20}};

    // Starts a server over the given provider and returns it without storing it, so the caller
    // assigns m_server. The provider, the verifier and the agent factory are passed as pointers
    // and have to live as long as the server handles requests.
    BackendServer *startServer(ReplyProvider *provider, const HttpLimits &limits = {},
                               const AgentProviderFactory *agent = nullptr)
    {
        BackendServer::Options options;
        options.limits = limits;
        options.agentFactory = agent;
        // The same store serves each server that the tests start, and as a member of the test
        // object it outlives them. An 8 MiB agent answer in slowReaderGetsTheWholeAnswer() relies
        // on its raised limits.
        options.agentConversations = &m_conversations;
        auto *server = new BackendServer(provider, m_verifier, options, this);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
        // number is known only after listening, which is why m_base is built on the next line.
        server->listen(QHostAddress::LocalHost, 0);
        m_base = QStringLiteral("http://127.0.0.1:") + QString::number(server->serverPort());
        return server;
    }

    // Replaces the server with one over the provider for the real client, judged by the real clock.
    void serveRealClient(ReplyProvider *provider, const HttpLimits &limits = {},
                         const AgentProviderFactory *agent = nullptr)
    {
        // The old server goes first, so no two servers use the verifier at once. The clock is
        // reset before the new one starts, because the client stamps its requests with real time,
        // far outside the window around Now.
        delete m_server;
        Clock::resetInstance();
        m_server = startServer(provider, limits, agent);
        // Must follow startServer(), which has just chosen a new port and written it to m_base.
        // Set any earlier, the client would call the server that was deleted above.
        qputenv("CORVANE_BACKEND_URL", m_base.toUtf8());
    }

    // Sends one request and waits for its whole answer. The headers are taken as given and nothing
    // is signed here, so a test can leave them out, reuse them or pair them with another body.
    Reply post(const QString &path, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers,
               const QByteArray &method = "POST")
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        for (const auto &header : headers)
            request.setRawHeader(header.first, header.second);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        // Created after sending, yet it cannot miss the signal, as network events are delivered
        // only once the event loop turns. The wait turns that loop, which also lets the server in
        // this same thread read the request and answer it.
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!done.wait(10000))
            return {};
        // All of it is copied before deleteLater(), since the body and headers are gone with the
        // reply. An error status still ends in finished, so a 401 or 404 is returned like a 200.
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        result.body = reply->readAll();
        result.date = reply->rawHeader("Date");
        reply->deleteLater();
        return result;
    }

    // Headers in a fixed order: timestamp, nonce, signature. The log test reads the signature at
    // index 2, so the order matters. By default the stamp fits the fixed clock; a server with real
    // time needs the current time passed in.
    static QList<QPair<QByteArray, QByteArray>> signedHeaders(const QByteArray &body, qint64 timestamp = Now,
                                                              const QByteArray &key = Key,
                                                              const QByteArray &nonce = QByteArray())
    {
        // The same text goes into the header and into the signature. Formatting the number twice
        // in different ways would make a valid request fail.
        const QByteArray ts = QByteArray::number(timestamp);
        // An empty nonce means a fresh random one, so that repeated calls are not refused as
        // replays. Tests about reuse or length pass their own.
        const QByteArray n =
            nonce.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() : nonce;
        return {
            {"X-Timestamp", ts}, {"X-Nonce", n}, {"X-Signature", RequestVerifier::expectedSignature(key, ts, n, body)}};
    }

    Reply signedPost(const QString &path, const QByteArray &body) { return post(path, body, signedHeaders(body)); }

    // A client that sends a signed request (a grammar one by default) and then reads nothing, with a
    // small receive window.
    int openNonReadingClient(const QByteArray &path = "/api/generate",
                             const QByteArray &body = compact(payload(QStringLiteral("grammar"))))
    {
        // Written by hand, as an ordinary network client would read the answer on its own and so
        // never show how the server treats one that does not.
        QByteArray request =
            "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        // Signed with real time, so serveRealClient() has to come first. With the fixed clock
        // still in place the request would be refused as too old or too far ahead and nothing
        // would be streamed.
        for (const auto &header : signedHeaders(body, QDateTime::currentSecsSinceEpoch()))
            request += header.first + ": " + header.second + "\r\n";
        request += "\r\n" + body;
        // The small receive buffer fills after little data, so the server soon notices that
        // nothing is taken. The caller owns the returned descriptor and must close it or hand it
        // to a socket.
        const int fd = RawClient::connectTo(m_server->serverPort(), 4096);
        // A partly sent request counts as a failure, because the server would wait for the rest
        // and the test would end in a puzzling time-out. The descriptor is closed here, and -1
        // tells the caller that there is nothing to close.
        if (fd >= 0 && ::send(fd, request.constData(), size_t(request.size()), 0) != ssize_t(request.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The two streamed routes, as a test table.
    static void routes()
    {
        QTest::addColumn<bool>("agent");
        QTest::newRow("generate") << false;
        QTest::newRow("agent") << true;
    }

    static QString errorOf(const Reply &reply)
    {
        // A body that is not JSON, or has no error key, gives an empty string. The accepted rows
        // of signatureChecks() use this: they expect no error text.
        return QJsonDocument::fromJson(reply.body).object().value("error").toString();
    }

private Q_SLOTS:
    // Runs before each test and each data row, so a nonce claimed in one row is unknown in the
    // next.
    void init()
    {
        TestEnv::resetUserFolders();
        ScriptedProvider::Options options;
        // Short pieces with a small delay make even a brief reply arrive as several events, which
        // streamsFixtureInPieces() counts on.
        options.chunkLength = 17;
        options.chunkDelayMs = 1;
        m_scripted = new ScriptedProvider(options, this);
        // Set before any request is judged. The server's Date header follows this clock too, as
        // signatureChecks() shows.
        Clock::setInstance(new FixedClock(QDateTime::fromSecsSinceEpoch(Now, Qt::UTC)));
        m_verifier = new RequestVerifier(Key);
        m_server = startServer(m_scripted);
    }

    void cleanup()
    {
        // The server goes first because it still holds pointers to the verifier and the provider.
        delete m_server;
        m_server = nullptr;
        delete m_verifier;
        delete m_scripted;
        Clock::resetInstance();
        // A failed check returns from the test function at once and skips the reset there. Without
        // this line the later tests would go on logging into s_logLines.
        qInstallMessageHandler(nullptr);
    }

    void signatureChecks_data()
    {
        // Seconds added to the server's time to make the client's stamp. The rows stand on both
        // sides of each edge: -300 passes and -301 fails, 5 passes and 6 fails.
        QTest::addColumn<int>("clockOffset");
        QTest::addColumn<QByteArray>("key"); // empty: no signature headers at all
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("valid") << 0 << Key << false << 200 << QString();
        QTest::newRow("unsigned") << 0 << QByteArray() << false << 401 << "missing signature headers";
        QTest::newRow("wrong key") << 0 << QByteArray("not-the-right-ky") << false << 401 << "invalid signature";
        QTest::newRow("body changed after signing") << 0 << Key << true << 401 << "invalid signature";
        QTest::newRow("stale") << -301 << Key << false << 401
                               << "this computer's clock is 301 s behind the server's (at most 300 s allowed)";
        QTest::newRow("oldest accepted") << -300 << Key << false << 200 << QString();
        QTest::newRow("from the future")
            << 301 << Key << false << 401
            << "this computer's clock is 301 s ahead of the server's (at most 5 s allowed)";
        // A clock a little ahead is fine; more would make the nonce's keeping longer than the window.
        QTest::newRow("a few seconds ahead") << 5 << Key << false << 200 << QString();
        QTest::newRow("further ahead") << 6 << Key << false << 401
                                       << "this computer's clock is 6 s ahead of the server's (at most 5 s allowed)";
    }

    void nonceLengthIsBounded_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("status");
        QTest::newRow("64 characters") << 64 << 200;
        QTest::newRow("65 characters") << 65 << 401;
    }

    void nonceLengthIsBounded()
    {
        QFETCH(int, length);
        QFETCH(int, status);
        const QByteArray body = "{\"install_id\":\"x\"}";
        // An Id128 UUID is 32 hexadecimal characters, so three of them give 96, enough to cut
        // either 64 or 65 from. The nonce is signed as it is sent, so a 401 for 65 comes from its
        // length and not from a wrong signature.
        const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::Id128).repeated(3).left(length);
        QCOMPARE(post(QStringLiteral("/api/installs"), body, signedHeaders(body, Now, Key, nonce)).status, status);
    }

    void signatureChecks()
    {
        QFETCH(int, clockOffset);
        QFETCH(QByteArray, key);
        QFETCH(bool, tamper);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QByteArray body = compact({{"install_id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}, {"build", "140"}});
        // Signed before the body is altered below. An empty key stands for a request without these
        // headers, which differs from one with a wrong signature and has its own error.
        auto headers =
            key.isEmpty() ? QList<QPair<QByteArray, QByteArray>>{} : signedHeaders(body, Now + clockOffset, key);
        // Changing 140 to 141 keeps the length and leaves valid JSON, so the signature is the one
        // thing that can reveal the change. The replacement works on a copy.
        const Reply reply =
            post(QStringLiteral("/api/installs"), tamper ? QByteArray(body).replace("140", "141") : body, headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(errorOf(reply), error);
        // The server's time goes with every answer, accepted or not.
        QVERIFY2(reply.date.endsWith(" GMT"), reply.date.constData());
        // Qt's RFC 2822 parser wants a numeric offset, so the four characters of " GMT" are cut
        // off and " +0000" is put in their place. The result must be exactly the fixed time, not
        // merely close to it.
        const QString date = QString::fromLatin1(reply.date.chopped(4) + " +0000");
        QCOMPARE(QDateTime::fromString(date, Qt::RFC2822Date).toSecsSinceEpoch(), Now);
    }

    void replayIsRefused()
    {
        const QByteArray body = compact(payload(QStringLiteral("grammar")));
        // Kept in a variable so that both requests carry the same nonce and signature. Calling
        // signedHeaders() twice would make two nonces, and the second request would pass.
        const auto headers = signedHeaders(body);
        QCOMPARE(post(QStringLiteral("/api/generate"), body, headers).status, 200);
        const Reply replay = post(QStringLiteral("/api/generate"), body, headers);
        QCOMPARE(replay.status, 401);
        QCOMPARE(errorOf(replay), QStringLiteral("nonce already used"));

        // A forged request cannot use up a nonce that a real one needs later.
        const QByteArray nonce = "5C1E0F7A-2B3D-4E5F-8A9B-0C1D2E3F4A5B";
        // The forged request must fail on its signature before its nonce is recorded. If the nonce
        // were claimed first, the genuine request below would get 401 instead of 200.
        QCOMPARE(post(QStringLiteral("/api/installs"), "{\"install_id\":\"x\"}",
                      signedHeaders("{\"install_id\":\"x\"}", Now, "forged-key-16-by", nonce))
                     .status,
                 401);
        QCOMPARE(post(QStringLiteral("/api/installs"), "{\"install_id\":\"x\"}",
                      signedHeaders("{\"install_id\":\"x\"}", Now, Key, nonce))
                     .status,
                 200);
    }

    // The rows are signed properly, so what is refused is the content, path or method. The size
    // matters where a row is long: 50000 placeholders of 10 characters make about 500000 bytes,
    // which is below the 1 MiB limit, so that row must give 400 and not 413.
    void badRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown action") << QByteArray("POST") << "/api/generate"
                                        << QByteArray(R"({"action":"summarise","text":"x"})") << 400;
        QTest::newRow("missing action") << QByteArray("POST") << "/api/generate" << QByteArray(R"({"text":"x"})")
                                        << 400;
        QTest::newRow("missing key") << QByteArray("POST") << "/api/generate"
                                     << QByteArray(R"({"action":"grammar","text":"x"})") << 400;
        QTest::newRow("value not text") << QByteArray("POST") << "/api/generate"
                                        << QByteArray(R"({"action":"grammar","text":1,"native_language":"German"})")
                                        << 400;
        QTest::newRow("not json") << QByteArray("POST") << "/api/generate" << QByteArray("action=grammar") << 400;
        QTest::newRow("json array") << QByteArray("POST") << "/api/generate" << QByteArray("[]") << 400;
        QTest::newRow("check-in without id")
            << QByteArray("POST") << "/api/installs" << QByteArray(R"({"build":"1"})") << 400;
        // The filler alone is as long as the limit, so the JSON around it takes the body over. It
        // is otherwise a valid grammar request, which makes size the sole reason for refusal.
        QTest::newRow("over 1 MiB") << QByteArray("POST") << "/api/generate"
                                    << QByteArray(R"({"action":"grammar","native_language":"German","text":")")
                + QByteArray(HttpLimits().maxBody, 'a') + "\"}"
                                    << 413;
        QTest::newRow("unknown language")
            << QByteArray("POST") << "/api/generate"
            << QByteArray(R"({"action":"grammar","text":"x","native_language":"Klingon"})") << 400;
        // A language field made of placeholders would multiply in the prompt: it is not a language.
        QTest::newRow("placeholder as language")
            << QByteArray("POST") << "/api/generate"
            << QByteArray(R"({"action":"translate_rich","text":"x","native_language":"German","learning_language":")")
                + QByteArray("{learning}").repeated(50000) + "\"}"
            << 400;
        // About a kilobyte in all, so the limit on the whole body has no part in this: the word
        // has a bound of its own.
        QTest::newRow("word too long")
            << QByteArray("POST") << "/api/generate"
            << QByteArray(
                   R"({"action":"word_definition","native_language":"German","learning_language":"English","word":")")
                + QByteArray(1001, 'w') + "\"}"
            << 400;
        QTest::newRow("unknown path") << QByteArray("POST") << "/api/other" << QByteArray("{}") << 404;
        QTest::newRow("wrong method") << QByteArray("GET") << "/api/generate" << QByteArray() << 405;
    }

    void badRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Signed over the very bytes that are sent, including the empty body of the GET row.
        // Otherwise a 401 would hide the status under test.
        const Reply reply = post(path, body, signedHeaders(body), method);
        QCOMPARE(reply.status, status);
        // The wording is left open here, but a refusal must carry a JSON error that a client can
        // show.
        QVERIFY(!errorOf(reply).isEmpty());
    }

    // A scripted reply is a sample about the user's own text, written in the request's native
    // language where the fixtures have one (saying so in its languages), otherwise in English; it
    // says it is a sample. A word lookup quotes its sentence inline.
    void replyFollowsTheNativeLanguage_data()
    {
        QTest::addColumn<QString>("native");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("gloss");
        QTest::newRow("Spanish") << "Spanish"
                                 << "Spanish"
                                 << "respuesta de muestra"
                                 << "significa";
        QTest::newRow("German") << "German"
                                << "German"
                                << "Beispielantwort"
                                << "bedeutet";
        QTest::newRow("French") << "French"
                                << "French"
                                << "réponse d'exemple"
                                << "signifie";
        QTest::newRow("no reply of its own") << "Swedish"
                                             << "English"
                                             << "sample reply"
                                             << "means";
        // The language value helps to choose a fixture. One shaped like a path must match none and
        // fall back to the English sample, just as Swedish does.
        QTest::newRow("a path picks nothing") << "../translate_rich.German"
                                              << "English"
                                              << "sample reply"
                                              << "means";
    }

    void replyFollowsTheNativeLanguage()
    {
        QFETCH(QString, native);
        QFETCH(QString, target);
        QFETCH(QString, sample);
        QFETCH(QString, gloss);
        // One request holds the keys of all four actions, so it can be passed to replyText() for
        // each of them. The text has a small first letter, a double space and no full stop, so the
        // tidied form differs from it visibly.
        const QJsonObject request{{"text", "i live here  since two years"},
                                  {"native_language", native},
                                  {"learning_language", "English"},
                                  {"word", "enjoy"},
                                  {"sentence", "I enjoy it here."}};
        // The scripted reply goes through the client's own parser. A fixture that drifts from the
        // format the client reads therefore fails here, not first in front of a user.
        const RichTranslationResponse parsed =
            GeminiService::parseTranslateOutput(m_scripted->replyText("translate_rich", request).value());
        QCOMPARE(parsed.sourceLanguage, QStringLiteral("English"));
        QCOMPARE(parsed.targetLanguage, target);
        QCOMPARE(parsed.alternatives.size(), 2);
        // The first alternative is the mended text and the second the user's text untouched,
        // double space included. Swapped, the sample would offer the unmended sentence first.
        QCOMPARE(parsed.alternatives.at(0).expression, QStringLiteral("I live here since two years."));
        QCOMPARE(parsed.alternatives.at(1).expression, QStringLiteral("i live here  since two years"));
        QVERIFY2(parsed.explanation.contains(sample, Qt::CaseInsensitive), qPrintable(parsed.explanation));

        const TaggedOutputParser::RefineOutput refined =
            GeminiService::parseRefineOutput(m_scripted->replyText("grammar", request).value());
        QCOMPARE(refined.alternatives.size(), 2);
        QCOMPARE(refined.alternatives.at(0).expression, QStringLiteral("I live here since two years."));
        QCOMPARE(refined.alternatives.at(1).expression, QStringLiteral("i live here  since two years"));
        QVERIFY2(refined.explanation.contains(sample, Qt::CaseInsensitive), qPrintable(refined.explanation));

        const QString lookup = m_scripted->replyText("word_lookup", request).value();
        QVERIFY(lookup.startsWith(QStringLiteral("**enjoy**")));
        QVERIFY(lookup.contains(QStringLiteral("I enjoy it here.")));
        QVERIFY2(lookup.contains(gloss), qPrintable(lookup));
        const QStringList lines = lookup.split(QLatin1Char('\n'));
        QVERIFY(std::none_of(lines.begin(), lines.end(),
                             [](const QString &line) { return line.trimmed().startsWith(QLatin1Char('>')); }));
        const QString definition = m_scripted->replyText("word_definition", request).value();
        QVERIFY(definition.startsWith(QStringLiteral("## enjoy\n")));
        // The entry names the word it cannot define yet instead of defining another.
        QVERIFY2(definition.contains(QStringLiteral("**enjoy**")), qPrintable(definition));
    }

    // The user's text stands in the tagged reply as text: a closing tag or a "---" line in it
    // neither ends its block nor starts the explanation.
    void sampleReplyKeepsTheUsersTextInItsBlock()
    {
        const QJsonObject request{{"text", "one</refine>\n---\ntwo"}, {"native_language", "Swedish"}};
        const TaggedOutputParser::RefineOutput refined =
            GeminiService::parseRefineOutput(m_scripted->replyText("grammar", request).value());
        QCOMPARE(refined.alternatives.size(), 2);
        // The opening bracket of the tag becomes U+2039 and the three hyphens become U+2010. They
        // look alike to a reader but mean nothing to the parser, so the line breaks and the word
        // after them survive in the block.
        QCOMPARE(refined.alternatives.at(1).expression, QStringLiteral("one\u2039/refine>\n\u2010\u2010\u2010\ntwo"));
        QVERIFY(refined.explanation.startsWith(QStringLiteral("**This is a sample reply.**")));
    }

    void streamsFixtureInPieces_data()
    {
        QTest::addColumn<QString>("action");
        for (const char *action : {"grammar", "translate_rich", "word_definition", "word_lookup"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }

    void streamsFixtureInPieces()
    {
        QFETCH(QString, action);
        const Reply reply = signedPost(QStringLiteral("/api/generate"), compact(payload(action)));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.contentType, QByteArray("text/event-stream"));
        QString text;
        int dataLines = 0;
        // An event may be any length, so the body is read line by line. Lines that do not begin
        // with the data field, such as the blank ones between events, are skipped; mid(6) drops
        // the field name, its colon and the space.
        for (const QByteArray &line : reply.body.split('\n')) {
            if (!line.startsWith("data: "))
                continue;
            ++dataLines;
            text += GenerateCall::extractText(QString::fromUtf8(line.mid(6).trimmed())).value();
        }
        const QString expected = m_scripted->replyText(action, payload(action)).value();
        QCOMPARE(text, expected);
        // The joined text would also match if the reply had come in one event. More than three
        // data lines prove that it was sent in pieces.
        QVERIFY(dataLines > 3);
        // No doubled brace may be left over, since that would be a placeholder in the fixture that
        // was not filled in.
        QVERIFY(!text.contains(QStringLiteral("{{")));
    }

    // The sample reply's tidied text: common slips mended, the user's lines kept as lines, so a
    // sentence with such slips shows as corrected.
    void tidiedMendsSlipsAndKeepsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tidied");
        QTest::newRow("spacing, capital, stop")
            << u"i live  here since two years"_qs << u"I live here since two years."_qs;
        QTest::newRow("slips of a sentence that looks finished") << u"Me and him goes to school and he dont like it."_qs
                                                                 << u"He and I go to school and he doesn't like it."_qs;
        QTest::newRow("agreement") << u"She have a car. they was late, i has time."_qs
                                   << u"She has a car. They were late, I have time."_qs;
        QTest::newRow("spelling") << u"I recieve alot of mail wich I should of read"_qs
                                  << u"I receive a lot of mail which I should have read."_qs;
        // The first line ends with a full stop, so the second starts a new sentence and gets a
        // capital. The next row is the opposite case: its first line has no stop, so the second
        // line is a continuation and stays small.
        QTest::newRow("two lines stay two lines")
            << u"first line is here.\nsecond one  too"_qs << u"First line is here.\nSecond one too."_qs;
        QTest::newRow("a wrapped sentence keeps its small letter")
            << u"one sentence that\nwraps onto a line"_qs << u"One sentence that\nwraps onto a line."_qs;
        // A lone i becomes a capital elsewhere, but here it is part of an abbreviation. The stop
        // inside it does not end a sentence either, so the word after it keeps its small letter.
        QTest::newRow("i.e. and a word with i stay") << u"Skiing, i.e. sport."_qs << u"Skiing, i.e. sport."_qs;
        QTest::newRow("blank lines around") << u"\n\n hello \n\n"_qs << u"Hello."_qs;
    }

    void tidiedMendsSlipsAndKeepsLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, tidied);
        QCOMPARE(ScriptedProvider::tidied(text), tidied);
    }

    void fixturePiecesKeepSurrogatePairs()
    {
        const QString text = QStringLiteral("a😀b😀😀c");
        // An emoji takes two UTF-16 units, so at length 1 a piece has to be longer than asked for.
        // Lengths up to 4 put the cut before, inside and after the pairs, including the two that
        // stand side by side.
        for (int length = 1; length <= 4; ++length) {
            const QStringList pieces = ScriptedProvider::split(text, length);
            QCOMPARE(pieces.join(QString()), text);
            // A piece that ends in a high surrogate or begins with a low one would turn into
            // replacement characters when encoded by itself. Joining the pieces would not show
            // that, hence the check on each.
            for (const QString &piece : pieces)
                QVERIFY2(!piece.back().isHighSurrogate() && !piece.front().isLowSurrogate(), qPrintable(piece));
        }
    }

    void logsOneLineWithoutSecrets()
    {
        s_logLines.clear();
        // Installed after the list is cleared and removed before the checks, so that the messages
        // of the test itself are not counted as lines of the server.
        qInstallMessageHandler(collectLog);
        const QByteArray body = compact(payload(QStringLiteral("grammar")));
        // The same headers go with three requests: the first is accepted, the second is a replay.
        // The third gets 404 although its nonce is used up, so an unknown path is refused before
        // the nonce is judged.
        const auto headers = signedHeaders(body);
        QCOMPARE(post(QStringLiteral("/api/generate"), body, headers).status, 200);
        QCOMPARE(post(QStringLiteral("/api/generate"), body, headers).status, 401);
        // Whatever the path holds, it stays on its one line.
        QCOMPARE(post(QStringLiteral("/api/x%0A%5BBackend%5D%20POST%20/api/installs%20status=200%1B[2K"), body, headers)
                     .status,
                 404);
        qInstallMessageHandler(nullptr);
        // One line for each request, refused ones included. A path that broke onto a second line
        // would make this 4.
        QCOMPARE(s_logLines.size(), 3);
        QVERIFY(s_logLines.at(2).startsWith(QStringLiteral("[Backend] POST /api/x%0A")));
        QVERIFY(s_logLines.at(0).startsWith(
            QStringLiteral("[Backend] POST /api/generate action=grammar status=200 duration=")));
        QVERIFY(s_logLines.at(1).startsWith(QStringLiteral("[Backend] POST /api/generate status=401")));
        for (const QString &line : std::as_const(s_logLines)) {
            QVERIFY(!line.contains(QStringLiteral("She go")));
            // Index 2 is the signature. Together with the lines around it, this keeps the user's
            // text, the signature and the key out of the log.
            QVERIFY(!line.contains(QString::fromLatin1(headers.at(2).second)));
            QVERIFY(!line.contains(QString::fromLatin1(Key)));
            QVERIFY(!line.contains(QLatin1Char('\n')) && !line.contains(QChar(0x1b)));
        }
    }

    void openAIUpstream()
    {
        ScriptedHttpPeer upstream;
        // A first event with a role and no content, as chat completion streams send it. It must
        // not reach the client as an empty text.
        const QByteArray role = R"(data: {"choices":[{"index":0,"delta":{"role":"assistant"}}]})"
                                "\n\n";
        auto delta = [](const QString &text) {
            return "data: " + compact({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}})
                + "\n\n";
        };
        const QByteArray second = delta(QStringLiteral("note=\"B\">Sie geht"));
        // Cut at byte 20, the second event breaks off just after its opening choices bracket and
        // the start of an object. The reader has to keep that part and join it with the next piece
        // before parsing.
        QList<ScriptedHttpPeer::Piece> script = ScriptedHttpPeer::chunkedStream(
            {role + delta(QStringLiteral("<refine label=\"A\" ")), second.left(20), second.mid(20),
             delta(QStringLiteral(" zur Schule.</refine>\n---\nÜ")) + "data: [DONE]\n\n"});
        // The rest waits until the first text has reached the client, so it streamed; what
        // follows may arrive in one read, but never as a part of an event.
        script[2].delayMs = ScriptedHttpPeer::Held;
        // A piece marked as held is not sent until release() is called, so the order depends on
        // the client's progress and not on timing.
        upstream.setScript(script);

        OpenAIProvider::Options options;
        // The slash at the end is deliberate: the path checked below must still be
        // /v1/chat/completions, without a doubled slash.
        options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1/");
        options.model = QStringLiteral("test-model");
        options.apiKey = "sk-test";
        QVERIFY(!OpenAIProvider::checkOptions(options));
        OpenAIProvider provider(options);
        serveRealClient(&provider);
        QStringList chunks;
        GenerateCall *call = GeminiService::shared().generate(payload(QStringLiteral("grammar")));
        connect(call, &GenerateCall::textReceived, this, [&chunks, &upstream](const QString &text) {
            // Each signal carries the whole text so far, not the newest part. The values therefore
            // grow, and the last one equals the complete reply.
            chunks << text;
            upstream.release();
        });
        QSignalSpy finished(call, &GenerateCall::finished);
        QVERIFY(finished.wait(10000));
        const QString expected = QStringLiteral("<refine label=\"A\" note=\"B\">Sie geht zur Schule.</refine>\n---\nÜ");
        QCOMPARE(finished.first().first().toString(), expected);
        // The states the text may pass through, one for each event with content. Later ones may be
        // skipped when events arrive together, so the checks ask for membership and for the right
        // first and last value, not for an exact list.
        const QStringList wholeEvents{QStringLiteral("<refine label=\"A\" "),
                                      QStringLiteral("<refine label=\"A\" note=\"B\">Sie geht"), expected};
        QVERIFY2(chunks.size() >= 2 && chunks.first() == wholeEvents.first(),
                 qPrintable(chunks.join(QLatin1Char('|'))));
        for (const QString &chunk : std::as_const(chunks))
            QVERIFY2(wholeEvents.contains(chunk), qPrintable(chunk));
        QCOMPARE(chunks.last(), expected);

        // One request upstream for one from the client. A silent retry would show here as a
        // second.
        QCOMPARE(upstream.requests().size(), 1);
        const ScriptedHttpPeer::Request request = upstream.requests().first();
        QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer sk-test"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("test-model"));
        QCOMPARE(body.value("stream").toBool(), true);
        const QJsonArray messages = body.value("messages").toArray();
        // The first message holds the instructions with the format and the language filled in, the
        // second the user's text alone. Kept apart like this, the text is not read as part of the
        // instructions.
        QVERIFY(messages.at(0).toObject().value("content").toString().contains(
            QStringLiteral("<refine label=\"LABEL\" note=\"NOTE\">")));
        QVERIFY(messages.at(0).toObject().value("content").toString().contains(QStringLiteral("German")));
        QCOMPARE(messages.at(1).toObject().value("content").toString(), QStringLiteral("She go to school."));
    }

    void openAIUpstreamFailures_data()
    {
        using Piece = ScriptedHttpPeer::Piece;
        QTest::addColumn<QList<Piece>>("script");
        QTest::addColumn<int>("ending");
        // A failure before any text can still be answered with a status and an error. Once text
        // has been sent the status is already 200, so breaking off the transfer is the remaining
        // way to tell the client.
        QTest::addColumn<QString>("error"); // empty: the stream had begun, so it must end as a broken transfer
        const QByteArray hal = R"(data: {"choices":[{"delta":{"content":"Hal"}}]})"
                               "\n\n";
        // A plain answer with a correct length, for an upstream that does not stream. Its body
        // arrives whole, so the failure comes from the status or the content type and not from a
        // cut transfer.
        const auto reply = [](const QByteArray &status, const QByteArray &type, const QByteArray &body) {
            return QList<Piece>{{"HTTP/1.1 " + status + "\r\nContent-Type: " + type
                                     + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                                 0}};
        };
        const int close = int(ScriptedHttpPeer::Ending::Close);
        auto apiError = [](int status, const char *message) {
            return QStringLiteral("API error (%1): {\"error\":\"%2\"}").arg(status).arg(QLatin1String(message));
        };
        // The upstream's own message stays behind: the client is told the status but not "model
        // not loaded". The rows with quota and overloaded expect the same reserve.
        QTest::newRow("refused") << reply("500 Internal", "application/json", R"({"error":"model not loaded"})")
                                 << close << apiError(502, "upstream answered HTTP 500");
        QTest::newRow("error JSON with 200") << reply("200 OK", "application/json", R"({"error":{"message":"quota"}})")
                                             << close << apiError(502, "upstream did not answer with an event stream");
        QTest::newRow("answer not streamed")
            << reply("200 OK", "application/json", R"({"choices":[{"message":{"content":"Hallo"}}]})") << close
            << apiError(502, "upstream did not answer with an event stream");
        QTest::newRow("garbage") << ScriptedHttpPeer::chunkedStream({"<html>oops</html>\n"}) << close
                                 << apiError(502, "upstream sent a malformed stream");
        QTest::newRow("bad data event") << ScriptedHttpPeer::chunkedStream({"data: {not json\n\n"}) << close
                                        << apiError(502, "upstream sent a malformed event");
        QTest::newRow("error event") << ScriptedHttpPeer::chunkedStream({R"(data: {"error":{"message":"overloaded"}})"
                                                                         "\n\n"})
                                     << close << apiError(502, "upstream reported an error");
        QTest::newRow("done without text")
            << ScriptedHttpPeer::chunkedStream({"data: [DONE]\n\n"}) << close << apiError(502, "upstream sent no text");
        QTest::newRow("empty and closed") << ScriptedHttpPeer::chunkedStream({}) << close
                                          << apiError(502, "upstream ended the stream without [DONE]");
        // 600 KiB without a line end, after which the connection stays open and silent. The 502
        // therefore has to come from the bound on a line; a reader without one would wait and
        // report the 504 of the next row.
        QTest::newRow("overlong line") << ScriptedHttpPeer::chunkedStream({"data: " + QByteArray(600 * 1024, 'x')})
                                       << int(ScriptedHttpPeer::Ending::Stall)
                                       << apiError(502, "upstream sent an overlong line");
        QTest::newRow("stalls")
            << QList<Piece>{{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                             0}}
            << int(ScriptedHttpPeer::Ending::Stall) << apiError(504, "upstream timed out");
        auto broken = ScriptedHttpPeer::chunkedStream({hal});
        // Takes away the piece that closes the chunked body. Followed by a reset, this is a
        // transfer cut in the middle, while the next row closes its body properly and lacks just
        // the [DONE] event.
        broken.removeLast();
        QTest::newRow("breaks off after text") << broken << int(ScriptedHttpPeer::Ending::Reset) << QString();
        QTest::newRow("closes after text without [DONE]")
            << ScriptedHttpPeer::chunkedStream({hal}) << close << QString();
        QTest::newRow("garbage after text")
            << ScriptedHttpPeer::chunkedStream({hal, "HTTP/1.1 200 OK\n"}) << close << QString();
    }

    void openAIUpstreamFailures()
    {
        QFETCH(QList<ScriptedHttpPeer::Piece>, script);
        QFETCH(int, ending);
        QFETCH(QString, error);
        ScriptedHttpPeer upstream;
        upstream.setScript(script, ScriptedHttpPeer::Ending(ending));
        OpenAIProvider::Options options;
        options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1");
        options.model = QStringLiteral("m");
        // Short, so that the stalling row fails after 300 ms and well within the ten seconds that
        // the test waits.
        options.idleTimeoutMs = 300;
        OpenAIProvider provider(options);
        serveRealClient(&provider);

        QStringList chunks;
        GenerateCall *call = GeminiService::shared().generate(payload(QStringLiteral("word_lookup")));
        connect(call, &GenerateCall::textReceived, this, [&chunks](const QString &text) { chunks << text; });
        QSignalSpy failed(call, &GenerateCall::failed);
        QSignalSpy finished(call, &GenerateCall::finished);
        // Waiting for the failure first gives a wrong finish the time to show up before the next
        // line looks for it.
        QVERIFY(failed.wait(10000));
        QVERIFY(finished.isEmpty());
        const GeminiError gemini = failed.first().first().value<GeminiError>();
        if (error.isEmpty()) {
            // A cut stream must not pass for a complete answer.
            QCOMPARE(chunks, QStringList{"Hal"});
            QCOMPARE(gemini.kind(), GeminiError::Kind::Transport);
        } else {
            QVERIFY(chunks.isEmpty());
            QCOMPARE(gemini.description(), error);
        }
    }

    void slowReaderPausesTheStreamAndIsDropped_data() { routes(); }
    void slowReaderPausesTheStreamAndIsDropped()
    {
        QFETCH(bool, agent);
        FloodProvider flood;
        FloodAgentFactory agentFlood;
        // A reference and not a copy, since the numbers change while the server runs.
        const FloodStats &stats = agent ? agentFlood.stats : flood.stats;
        HttpLimits limits;
        limits.sendTimeoutMs = 1000;
        serveRealClient(&flood, limits, &agentFlood);
        s_logLines.clear();
        qInstallMessageHandler(collectLog);

        // The raw client asks for the answer and then takes nothing. Its descriptor stays open
        // until the server has given up, so the cancel cannot come from the client closing.
        const int fd = agent ? openNonReadingClient(limits.agentPath, agentBody()) : openNonReadingClient();
        QVERIFY(fd >= 0);

        QTRY_VERIFY(stats.paused);
        // Dropped after the send time-out; until then the stream made what kernel buffers and our
        // bounded queue hold, not everything it could.
        QTRY_VERIFY_WITH_TIMEOUT(stats.cancelled, 10000);
        // The flood itself has no end, so a figure below 16 MiB shows that the pause took hold.
        // Without it, a loop making 16 KiB each turn would go far beyond this within the second
        // before the drop.
        QVERIFY2(stats.emitted < 16 * 1024 * 1024, qPrintable(QString::number(stats.emitted)));
        ::close(fd);
        qInstallMessageHandler(nullptr);
        // Tells this drop from others: the stream must have ended because the client was too slow,
        // not for some other error that also cancels it.
        QVERIFY2(s_logLines.join(QLatin1Char('\n')).contains(QStringLiteral("client took nothing in time")),
                 qPrintable(s_logLines.join(QLatin1Char('\n'))));
    }

    void slowReaderGetsTheWholeAnswer_data() { routes(); }
    void slowReaderGetsTheWholeAnswer()
    {
        QFETCH(bool, agent);
        FloodProvider flood;
        FloodAgentFactory agentFlood;
        FloodStats &stats = agent ? agentFlood.stats : flood.stats;
        // 8 MiB is more than the kernel buffers and the server's queue take, so the stream has to
        // pause before its end. The check of emitted against the limit below confirms that it did.
        stats.limit = 8 * 1024 * 1024;
        serveRealClient(&flood, {}, &agentFlood);

        const int fd = agent ? openNonReadingClient(HttpLimits().agentPath, agentBody()) : openNonReadingClient();
        QVERIFY(fd >= 0);
        QTRY_VERIFY(stats.paused);
        QVERIFY(stats.emitted < stats.limit);

        // Once the client reads, the stream goes on where it stopped and ends as a whole answer.
        QTcpSocket client;
        // From here on the socket owns the descriptor and closes it, so this test has no close of
        // its own.
        QVERIFY(client.setSocketDescriptor(fd));
        QByteArray received;
        connect(&client, &QTcpSocket::readyRead, this, [&] { received += client.readAll(); });
        // The last chunk of a chunked body has length zero. Its arrival shows that the server
        // ended the answer in the regular way and did not just drop the connection.
        QTRY_VERIFY_WITH_TIMEOUT(received.endsWith("\r\n0\r\n\r\n"), 30000);
        // The agent's answer ends with its final event (whose token may hold the letter too).
        const qsizetype end = agent ? received.indexOf("data: {\"continuation_token\":") : received.size();
        QVERIFY(end > 0);
        // Exactly 8388608 letters: fewer would mean that a piece was lost around the pause, more
        // that one was sent twice.
        QCOMPARE(std::count(received.cbegin(), received.cbegin() + end, 'q'), stats.limit);
        QVERIFY(!stats.cancelled);
    }

    void pausedUpstreamCallResumesWhereItStopped()
    {
        // The whole answer comes in one piece and the upstream closes while the call is paused.
        auto delta = [](const char *text) {
            return "data: " + compact({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}})
                + "\n\n";
        };
        ScriptedHttpPeer upstream;
        // One piece holds the three texts and the end marker, so B and C have already been
        // received when the pause comes during A. Stopping reads from the socket is not enough;
        // parsed or buffered events must be held too.
        upstream.setScript(
            ScriptedHttpPeer::chunkedStream({delta("A") + delta("B") + delta("C") + "data: [DONE]\n\n"}, 0));
        OpenAIProvider::Options options;
        options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1");
        // Declared before the call that points to it, so it is destroyed after it.
        UpstreamNetworks network;
        OpenAIChatStream call(&network, OpenAIProvider::completionsRequest(options), "{}",
                              OpenAIChatStream::Deadlines{500, 60000, 300000});
        QStringList pieces;
        connect(&call, &OpenAIChatStream::received, this, [&](const OpenAIChatStream::Delta &piece) {
            pieces << piece.content;
            // Paused from within the signal for the first piece, the hardest moment: the reader is
            // in the middle of its loop and has to look at the flag before it hands out the next
            // event.
            if (pieces.size() == 1)
                call.setPaused(true);
        });
        QSignalSpy finished(&call, &OpenAIChatStream::finished);
        QSignalSpy failed(&call, &OpenAIChatStream::failed);

        QTRY_COMPARE(pieces, QStringList{"A"});
        // Held for longer than the idle time-out: nothing comes, and silence while paused is no failure.
        QTest::qWait(1000);
        QCOMPARE(pieces, QStringList{"A"});
        // The upstream has sent its [DONE] by now, but reporting the end would overtake the two
        // texts that are still held.
        QVERIFY(finished.isEmpty() && failed.isEmpty());

        // Nothing more will arrive from the network, so resuming must itself restart the delivery
        // of what is held. Waiting for new data would leave B, C and the finish stuck.
        call.setPaused(false);
        QTRY_COMPARE(pieces, (QStringList{"A", "B", "C"}));
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(failed.isEmpty());
    }

    void slowReaderHoldsBackTheUpstream_data() { routes(); }
    void slowReaderHoldsBackTheUpstream()
    {
        QFETCH(bool, agent);
        // An upstream that streams as fast as its socket takes it, for ever.
        QTcpServer upstream;
        QVERIFY(upstream.listen(QHostAddress::LocalHost, 0));
        qint64 written = 0;
        // Turns null when the socket is deleted, so both the refill and the final wait can ask
        // about it after the connection has gone.
        QPointer<QTcpSocket> upstreamSocket;
        const QByteArray event = "data: "
            + compact({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", QString(1000, 'x')}}}}}}})
            + "\n\n";
        connect(&upstream, &QTcpServer::newConnection, this, [&] {
            upstreamSocket = upstream.nextPendingConnection();
            upstreamSocket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
            const auto refill = [&] {
                // Tops up the socket's own buffer and leaves the rest to the receiver's pace. An
                // event is 1046 bytes and a batch of 64 is 66944, so four batches fill an empty
                // buffer past 256 KiB and the loop ends. bytesWritten calls it again as data
                // drains.
                while (upstreamSocket && upstreamSocket->bytesToWrite() < 256 * 1024) {
                    upstreamSocket->write(event.repeated(64));
                    written += event.size() * 64;
                }
            };
            connect(upstreamSocket, &QTcpSocket::bytesWritten, this, refill);
            refill();
        });
        OpenAIProvider::Options options;
        options.baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(upstream.serverPort());
        options.model = QStringLiteral("m");
        OpenAIProvider provider(options);
        OpenAIAgentProviderFactory agentProvider(options);
        HttpLimits limits;
        // The time the server tolerates a client that takes nothing. It also sets how long an
        // unchecked reader could keep pulling from the upstream, and so how clearly the bound on
        // written tells the two apart.
        limits.sendTimeoutMs = 1500;
        serveRealClient(&provider, limits, &agentProvider);
        s_logLines.clear();
        qInstallMessageHandler(collectLog);

        const int fd = agent ? openNonReadingClient(limits.agentPath, agentBody()) : openNonReadingClient();
        QVERIFY(fd >= 0);
        QTRY_VERIFY(written > 0);
        // The client that takes nothing is dropped after the send time-out, and with it the upstream call.
        QTRY_VERIFY_WITH_TIMEOUT(!upstreamSocket || upstreamSocket->state() != QAbstractSocket::ConnectedState, 10000);
        // Until then the upstream was held back: kernel buffers and our bounded ones, where an
        // unchecked reader takes hundreds of MB in that time.
        QVERIFY2(written < 32 * 1024 * 1024, qPrintable(QString::number(written)));
        ::close(fd);
        qInstallMessageHandler(nullptr);
        // Held back: paused until the send time-out, or failed at the provider's bound when Qt
        // kept reading behind the pause; never left to overflow the client's send queue.
        QVERIFY2(!s_logLines.join(QLatin1Char('\n')).contains(QStringLiteral("client far behind")),
                 qPrintable(s_logLines.join(QLatin1Char('\n'))));
    }

    void placeholdersInValuesStayText()
    {
        // Values are data: a value that looks like a placeholder is not filled in again.
        const QJsonObject translate{{"native_language", "{learning}"}, {"learning_language", "English"}};
        const QString prompt = ActionPrompts::systemPrompt(QStringLiteral("translate_rich"), translate);
        QVERIFY(prompt.contains(QStringLiteral("between {learning} and English")));

        // The same trap in the reply fixture. The word consists of the two placeholders, so a
        // second pass would put S in place of the first.
        const QJsonObject lookup{{"action", "word_lookup"},
                                 {"word", "{{sentence}}{{word}}"},
                                 {"sentence", "S"},
                                 {"native_language", "German"}};
        const QString reply = m_scripted->replyText(QStringLiteral("word_lookup"), lookup).value();
        QVERIFY(reply.contains(QStringLiteral("{{sentence}}{{word}}")));
    }

    void replayStoreForgetsOnlyExpiredNonces()
    {
        // The arguments of claim() are the nonce, the time it was sent, the last second it must be
        // remembered, and the current time. The store has no clock of its own, so the test moves
        // time by passing later values.
        MemoryReplayStore store;
        QCOMPARE(store.claim("a", Now + 0, Now + 300, Now), ReplayStore::Claim::Fresh);
        QCOMPARE(store.claim("b", Now + 300, Now + 600, Now), ReplayStore::Claim::Fresh);
        // At Now + 300 the first nonce is in its last second and still refused. One second later
        // it has expired, which leaves b and c and makes the size 2, and the same nonce is then
        // accepted as new.
        QCOMPARE(store.claim("a", Now + 0, Now + 300, Now + 300), ReplayStore::Claim::Replayed);
        QCOMPARE(store.claim("c", Now + 400, Now + 700, Now + 301), ReplayStore::Claim::Fresh);
        QCOMPARE(store.size(Now + 301), 2);
        QCOMPARE(store.claim("a", Now + 400, Now + 700, Now + 301), ReplayStore::Claim::Fresh);
        // A newer stamp does not help: b is still remembered until Now + 600, so the nonce alone
        // decides.
        QCOMPARE(store.claim("b", Now + 400, Now + 700, Now + 600), ReplayStore::Claim::Replayed);
        QCOMPARE(store.claim("x", Now + 1700, Now + 2000, Now + 1000), ReplayStore::Claim::Fresh);
        // By Now + 1000 the entries that ended at Now + 600 and Now + 700 are gone, and x alone
        // remains.
        QCOMPARE(store.size(Now + 1000), 1);
    }

    void replayStoreHasAnEpochAndACap()
    {
        MemoryReplayStore store(Now, 32);
        // The store starts at Now and knows nothing of earlier use, so it refuses a stamp from
        // even one second before. A nonce used before a restart thus cannot pass as new.
        QCOMPARE(store.claim("old", Now - 1, Now + 299, Now), ReplayStore::Claim::BeforeEpoch);
        // 400 nonces over 20 seconds into room for 32: the full store forgets its oldest seconds
        // and refuses their timestamps, so nothing it let through can pass a second time.
        QList<QByteArray> accepted;
        for (int i = 0; i < 400; ++i) {
            // Whole division gives 20 nonces a second: number 45 is sent at Now + 2. The stamp can
            // be worked out again from the nonce, which the second loop does. None of them expires
            // at Now + 20, so room comes from forgetting, not from age.
            const qint64 sentAt = Now + i / 20;
            const ReplayStore::Claim claim = store.claim(QByteArray::number(i), sentAt, sentAt + 300, Now + 20);
            QVERIFY(claim == ReplayStore::Claim::Fresh || claim == ReplayStore::Claim::BeforeEpoch);
            if (claim == ReplayStore::Claim::Fresh)
                accepted << QByteArray::number(i);
        }
        // Far more than the 32 places, so entries must have been given up on the way. A store that
        // just refused when full would fail here.
        QVERIFY(accepted.size() > 100);
        QVERIFY(store.size(Now + 20) <= 32);
        for (const QByteArray &nonce : std::as_const(accepted)) {
            const qint64 sentAt = Now + nonce.toInt() / 20;
            // The answer may be that the nonce was used or that its stamp is now before the epoch.
            // Either is a refusal, and which one depends on whether the entry was forgotten.
            QVERIFY(store.claim(nonce, sentAt, sentAt + 300, Now + 20) != ReplayStore::Claim::Fresh);
        }
        // Current requests still pass.
        QCOMPARE(store.claim("current", Now + 20, Now + 320, Now + 20), ReplayStore::Claim::Fresh);
    }

    void fullReplayStoreKeepsRoomForCurrentStamps()
    {
        // 10 nonces a shard, flooded with timestamps 5 s ahead of the clock: they may take half of
        // the room, never the seconds still to come, so current stamps pass.
        MemoryReplayStore store(Now, 160);
        QList<QByteArray> accepted;
        for (int i = 0; i < 2000; ++i) {
            const ReplayStore::Claim claim = store.claim("ahead" + QByteArray::number(i), Now + 5, Now + 305, Now);
            QVERIFY(claim == ReplayStore::Claim::Fresh || claim == ReplayStore::Claim::Full);
            if (claim == ReplayStore::Claim::Fresh)
                accepted << "ahead" + QByteArray::number(i);
        }
        // Half of 160 places. The lower figure is possible because nonces may fall unevenly on the
        // shards, each with a share of 5 for this.
        QVERIFY(!accepted.isEmpty() && accepted.size() <= 80);
        // The clock and the stamps move on together past the flooded second, so the seconds
        // before, at and after Now + 5 are each tried with three nonces.
        for (int second = 0; second <= 6; ++second) {
            for (int i = 0; i < 3; ++i) {
                const QByteArray nonce = "current" + QByteArray::number(second) + '-' + QByteArray::number(i);
                QCOMPARE(store.claim(nonce, Now + second, Now + second + 300, Now + second), ReplayStore::Claim::Fresh);
            }
        }
        // Nothing let through passes twice, whatever was forgotten to make room.
        for (const QByteArray &nonce : std::as_const(accepted))
            QVERIFY(store.claim(nonce, Now + 5, Now + 305, Now + 6) != ReplayStore::Claim::Fresh);
        QVERIFY(store.size(Now + 6) <= 160);
    }

    void connectionSharesCoverWiderIPv6Networks()
    {
        // 4 connections a /64, so 8 a /56 and 16 a /48, however many /64s they come from.
        ClientShares shares(4, 0, {});
        // The third group completes the /48. The fourth is built from two bytes: the high one
        // picks the /56 and the low one the /64, so (0, 2, 3) gives 2001:db8:0:203::1.
        const auto address = [](int group3, int byte56, int byte64) {
            return QHostAddress(
                QStringLiteral("2001:db8:%1:%2::1").arg(group3, 0, 16).arg(byte56 << 8 | byte64, 0, 16));
        };
        // Adds connections from one /64 after another until each is refused, and returns how many
        // got in. The bound of 1000 ends the loop if no limit applies.
        const auto fill = [&](int group3, int byte56, int networks) {
            int added = 0;
            for (int network = 0; network < networks; ++network) {
                while (added < 1000 && shares.tryAddConnection(ClientShares::keyOf(address(group3, byte56, network))))
                    ++added;
            }
            return added;
        };
        QCOMPARE(fill(0, 1, 1), 4);
        // The first two /64s take 4 each and the /56 is full. The tries from the other 14 must
        // leave no trace in the /48's count, or the next line could not still find 4 places: 4 + 8
        // + 4 = 16.
        QCOMPARE(fill(0, 2, 16), 8);
        QCOMPARE(fill(0, 3, 16), 4); // the rest of the /48's 16
        QCOMPARE(fill(1, 2, 16), 8); // another /48
        // IPv4 addresses are counted one by one.
        const ClientShares::Key one = ClientShares::keyOf(QHostAddress(QStringLiteral("192.0.2.1")));
        const ClientShares::Key two = ClientShares::keyOf(QHostAddress(QStringLiteral("192.0.2.2")));
        for (int i = 0; i < 4; ++i)
            QVERIFY(shares.tryAddConnection(one) && shares.tryAddConnection(two));
        QVERIFY(!shares.tryAddConnection(one));
        // Places come back as connections end.
        const ClientShares::Key next = ClientShares::keyOf(address(0, 4, 0));
        // A new /56 and a new /64, both empty, yet refused because their /48 is full. Giving back
        // a place from another /56 brings the /48 down to 15, and the same key then passes.
        QVERIFY(!shares.tryAddConnection(next));
        shares.removeConnection(ClientShares::keyOf(address(0, 2, 0)));
        QVERIFY(shares.tryAddConnection(next));
    }

    void clientLeavingStopsUpstream()
    {
        ScriptedHttpPeer upstream;
        auto script = ScriptedHttpPeer::chunkedStream({R"(data: {"choices":[{"delta":{"content":"Hal"}}]})"
                                                       "\n\n"});
        // Without its closing piece and with a stall, the upstream neither ends the answer nor
        // closes. If the connection closes, the backend did it.
        script.removeLast();
        upstream.setScript(script, ScriptedHttpPeer::Ending::Stall);
        OpenAIProvider::Options options;
        options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1");
        options.model = QStringLiteral("m");
        OpenAIProvider provider(options);
        serveRealClient(&provider);

        QStringList chunks;
        // A guarded pointer, since a call object may be deleted once it is over.
        QPointer<GenerateCall> call = GeminiService::shared().generate(payload(QStringLiteral("grammar")));
        connect(call, &GenerateCall::textReceived, this, [&chunks](const QString &text) { chunks << text; });
        QTRY_COMPARE(chunks, QStringList{"Hal"});
        QVERIFY(!upstream.peerClosed());
        // The leaving passes through the whole chain: the client drops its connection, the server
        // notices and cancels the provider's stream, and that closes the connection to the
        // upstream. The check before it makes sure that it was still open.
        call->cancel();
        QTRY_VERIFY(upstream.peerClosed());
    }

    void openAIOptions_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("usable");
        QTest::newRow("local llama.cpp") << "http://127.0.0.1:8080/v1" << QByteArray() << true;
        QTest::newRow("hosted with key") << "https://api.example.com/v1" << QByteArray("sk-1") << true;
        // Differs from the row above in the scheme alone: a key for this host is refused without
        // encryption. The first row shows that plain http is accepted where no key would be sent.
        QTest::newRow("key over plain http") << "http://api.example.com/v1" << QByteArray("sk-1") << false;
        QTest::newRow("not a url") << "llama" << QByteArray() << false;
    }

    void openAIOptions()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, key);
        QFETCH(bool, usable);
        OpenAIProvider::Options options;
        options.baseUrl = url;
        options.model = QStringLiteral("m");
        options.apiKey = key;
        // checkOptions() returns a value when something is wrong, so an empty result means usable
        // and the test turns it round.
        QCOMPARE(!OpenAIProvider::checkOptions(options).has_value(), usable);
    }
};

// Supplies a main with QCoreApplication, so the event loop runs without a display. The class with
// Q_OBJECT is defined in this source file, so its generated moc code has to be included below.
QTEST_GUILESS_MAIN(TestBackendServer)
#include "tst_backendserver.moc"
