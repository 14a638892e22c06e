#include "RequestVerifier.h"
#include "support/BackendProcess.h"
#include "support/RawClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QByteArray Key = "corvane-dev-key!";

QByteArray signedRequest(const QByteArray &path, const QByteArray &body, qint64 timestamp = 0,
                         const QByteArray &nonce = QByteArray())
{
    const QByteArray sentAt = QByteArray::number(timestamp ? timestamp : QDateTime::currentSecsSinceEpoch());
    const QByteArray id = nonce.isEmpty() ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces) : nonce;
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nX-Timestamp: " + sentAt + "\r\nX-Nonce: " + id
        + "\r\nX-Signature: " + RequestVerifier::expectedSignature(Key, sentAt, id, body) + "\r\n\r\n" + body;
}

// The request as a proxy passes it on, naming its client.
QByteArray forwarded(QByteArray request, const QByteArray &client)
{
    if (client.isEmpty())
        return request;
    const qsizetype lineEnd = request.indexOf("\r\n") + 2;
    return request.insert(lineEnd, "X-Forwarded-For: " + client + "\r\n");
}

QByteArray installBody(const QByteArray &padding = QByteArray())
{
    QJsonObject body{{"install_id", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"}};
    if (!padding.isEmpty())
        body.insert("padding", QString::fromLatin1(padding));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray grammarBody(const QString &text = QStringLiteral("She go."))
{
    return QJsonDocument(QJsonObject{{"action", "grammar"}, {"text", text}, {"native_language", "German"}})
        .toJson(QJsonDocument::Compact);
}

// An OpenAI-compatible upstream that holds every call until told to answer it, counting how many
// it holds at once.
class HeldUpstream : public QObject
{
public:
    HeldUpstream()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    const qsizetype headEnd = request.indexOf("\r\n\r\n");
                    const qsizetype field = request.toLower().indexOf("content-length: ");
                    if (headEnd < 0 || field < 0 || m_held.contains(socket))
                        return;
                    const qint64 length =
                        request.mid(field + 16, request.indexOf("\r\n", field) - field - 16).toLongLong();
                    if (request.size() < headEnd + 4 + length)
                        return;
                    m_held << socket;
                    m_mostHeld = qMax(m_mostHeld, int(m_held.size()));
                });
                connect(socket, &QTcpSocket::disconnected, socket, [this, socket] { m_held.removeAll(socket); });
            }
        });
    }

    ~HeldUpstream() override
    {
        // The sockets go while the list their signals update is still here.
        const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            socket->disconnect();
            delete socket;
        }
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()); }
    int held() const { return int(m_held.size()); }
    int mostHeld() const { return m_mostHeld; }

    void answerAll()
    {
        for (QTcpSocket *socket : std::as_const(m_held)) {
            socket->setProperty("request", QByteArray());
            const QByteArray events = R"(data: {"choices":[{"delta":{"content":"Hello."}}]})"
                                      "\n\ndata: [DONE]\n\n";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
                          + QByteArray::number(events.size()) + "\r\n\r\n" + events);
        }
        m_held.clear();
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_held;
    int m_mostHeld = 0;
};

// An OpenAI-compatible upstream that streams text as fast as the backend takes it, far more than
// it may keep; a request that names the honest client gets HonestEvents pieces of text and its end.
class FloodUpstream : public QObject
{
public:
    static constexpr int HonestEvents = 10000;

    FloodUpstream()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("request", request);
                    const qsizetype headEnd = request.indexOf("\r\n\r\n");
                    const qsizetype field = request.toLower().indexOf("content-length: ");
                    if (headEnd < 0 || field < 0
                        || request.size() < headEnd + 4
                                + request.mid(field + 16, request.indexOf("\r\n", field) - field - 16).toLongLong())
                        return;
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
                    const QByteArray text = R"(data: {"choices":[{"delta":{"content":"Hello there. "}}]})"
                                            "\n\n";
                    const QByteArray piece = text.repeated(64 * 1024 / text.size());
                    const bool honest = request.contains("honest client");
                    // 16 MiB a stream is far beyond the budgets here and ends soon enough that the
                    // upstream connections of the streams that fail are free again in a few seconds.
                    const qint64 total = (honest ? HonestEvents : 16LL * 1024 * 1024 / text.size()) * text.size();
                    // Refilled as the backend takes it; bounded in all.
                    // One count for the copy connected and the one called now.
                    auto refill = [socket, piece, text, total, honest, sent = std::make_shared<qint64>(0)] {
                        while (socket->bytesToWrite() < 1024 * 1024 && *sent < total) {
                            const QByteArray next =
                                total - *sent >= piece.size() ? piece : text.repeated((total - *sent) / text.size());
                            socket->write(next);
                            *sent += next.size();
                            if (honest && *sent >= total)
                                socket->write("data: [DONE]\n\n");
                        }
                    };
                    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
                    refill();
                });
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// An upstream that streams text from a thread of its own, as fast as the kernel takes it (an event
// loop's pace would leave the backend gaps to catch up in), one call after the other, each until
// the backend closes it or 1 GiB has gone.
class ThreadedFlood
{
public:
    ThreadedFlood()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 4);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~ThreadedFlood()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }
    qint64 sent() const { return m_sent; }
    int ended() const { return m_ended; }

private:
    void serve()
    {
        int fd;
        while ((fd = ::accept(m_listener, nullptr, nullptr)) >= 0) {
            flood(fd);
            ++m_ended;
        }
    }

    void flood(int fd)
    {
        QByteArray request;
        char piece[65536];
        ssize_t got;
        while (!request.contains("\r\n\r\n") && (got = ::recv(fd, piece, sizeof piece, 0)) > 0)
            request.append(piece, got);
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        const QByteArray text = QByteArray(R"(data: {"choices":[{"delta":{"content":"Hello there. "}}]})"
                                           "\n\n")
                                    .repeated(1000);
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        for (qint64 call = 0; call < 1024LL * 1024 * 1024;) {
            const ssize_t n = ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            call += n;
            m_sent += n;
        }
        ::close(fd);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_ended{0};
    std::thread m_thread;
};

QByteArray agentBody()
{
    return QJsonDocument(QJsonObject{{"install_id", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"},
                                     {"chat_id", "11111111-1111-4111-8111-111111111111"},
                                     {"message", "What does 'Fernweh' mean?"}})
        .toJson(QJsonDocument::Compact);
}

int statusOf(const QByteArray &response)
{
    return response.startsWith("HTTP/1.1 ") ? response.mid(9, 3).toInt() : 0;
}
}

// Each attack on the real corvane-backend process, beside a well-behaved client that must still
// be served: no client, with or without the key, may make honest requests fail.
class TestBackendFairness : public QObject
{
    Q_OBJECT

    BackendProcess *m_backend = nullptr;
    quint16 m_port = 0;

    void startBackend(const QStringList &arguments)
    {
        delete m_backend;
        m_backend = new BackendProcess(this);
        QVERIFY2(m_backend->start(QStringList{"--chunk-length", "40", "--chunk-delay", "2"} + arguments),
                 m_backend->log().constData());
        m_port = m_backend->port();
    }

    QTcpSocket *open()
    {
        auto *socket = new QTcpSocket(this);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket->waitForConnected(5000))
            qWarning() << "cannot connect" << socket->errorString();
        return socket;
    }

    // Sends the bytes and reads until the answer holds `until` or the server closes. The server's
    // log is read meanwhile, or its pipe would fill and hold the server up.
    QByteArray exchange(QTcpSocket *socket, const QByteArray &bytes, const QByteArray &until, int timeoutMs = 10000)
    {
        socket->write(bytes);
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && !received.contains(until)
               && socket->state() != QAbstractSocket::UnconnectedState) {
            socket->waitForReadyRead(50);
            received += socket->readAll();
            QCoreApplication::processEvents();
        }
        return received + socket->readAll();
    }

    // An honest client: a signed check-in on a connection of its own, answered 200.
    void verifyHonestCheckIn()
    {
        QTcpSocket *socket = open();
        const QByteArray reply = exchange(socket, signedRequest("/api/installs", installBody()), "{\"ok\":true}");
        delete socket;
        QVERIFY2(statusOf(reply) == 200, (reply.left(300) + m_backend->log().right(300)).constData());
    }

    int logCount(const QByteArray &needle) const { return int(m_backend->log().count(needle)); }

    // A raw client socket from that loopback address (127.0.0.0/8 is all ours), blocking sends
    // bounded to 5 s.
    int connectFrom(const QByteArray &source)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.constData(), &address.sin_addr);
        const timeval sendLimit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A signed check-in from that address (and the client a proxy there names) with a body of
    // about bodyBytes, answered 200.
    void verifyHonestCheckInFrom(const QString &source, int bodyBytes = 0, const QByteArray &client = {})
    {
        auto *socket = new QTcpSocket(this);
        QVERIFY(socket->bind(QHostAddress(source)));
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(socket->waitForConnected(5000));
        const QByteArray reply = exchange(
            socket, forwarded(signedRequest("/api/installs", installBody(QByteArray(bodyBytes, 'a'))), client), "}");
        delete socket;
        QVERIFY2(statusOf(reply) == 200,
                 (source.toLatin1() + ": " + reply.left(300) + m_backend->log().right(400)).constData());
    }

private Q_SLOTS:
    void init() { QVERIFY2(QFile::exists(BackendProcess::binary()), qPrintable(BackendProcess::binary())); }

    void cleanup()
    {
        delete m_backend;
        m_backend = nullptr;
    }

    void declaredBodiesHoldNoBudget()
    {
        // 16 heads that each declare 4 MiB on the agent route and send nothing more, against a
        // budget of 8 MiB: honest requests, small and streamed, are served all the same.
        startBackend({"--buffer-budget", "8", "--body-timeout", "30", "--connections-per-address", "0"});
        QList<int> declarers;
        for (int i = 0; i < 16; ++i) {
            const int fd = RawClient::connectTo(m_port);
            QVERIFY(fd >= 0);
            RawClient::sendSome(fd, "POST /api/agent/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n{");
            declarers << fd;
        }
        QTest::qWait(200);
        verifyHonestCheckIn();
        QTcpSocket *socket = open();
        const QByteArray stream = exchange(socket, signedRequest("/api/agent/messages", agentBody()), "\r\n0\r\n\r\n");
        delete socket;
        QVERIFY2(statusOf(stream) == 200 && stream.contains("continuation_token"), stream.left(400).constData());
        // A body that has arrived is counted: beyond the budget it is refused, never kept.
        const int big = RawClient::connectTo(m_port);
        const QByteArray body(4 * 1024 * 1024 - 1, '{');
        const QByteArray head = "POST /api/agent/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n";
        const int bigToo = RawClient::connectTo(m_port);
        for (const int fd : {big, bigToo}) {
            const timeval sendLimit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
            ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL);
        }
        QTRY_VERIFY2(m_backend->log().contains("status=503"), m_backend->log().right(600).constData());
        for (const int fd : declarers)
            ::close(fd);
        ::close(big);
        ::close(bigToo);
        verifyHonestCheckIn();
    }

    void bodiesAreTimedByTheirRate_data()
    {
        QTest::addColumn<int>("pieceBytes");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("status");
        // 400 KiB at some 130 KiB/s: longer than the pause allowed between reads, and served.
        QTest::newRow("steady upload") << 8 * 1024 << 50 << 200;
        // A byte at a time, never pausing long: below the minimum rate, so cut.
        QTest::newRow("trickle") << 1 << 100 << 408;
    }

    void bodiesAreTimedByTheirRate()
    {
        QFETCH(int, pieceBytes);
        QFETCH(int, pieces);
        QFETCH(int, status);
        startBackend({"--body-timeout", "1"});
        const QByteArray request = signedRequest("/api/installs", installBody(QByteArray(pieceBytes * pieces, 'a')));
        const qsizetype bodyStart = request.indexOf("\r\n\r\n") + 4;
        QTcpSocket *socket = open();
        socket->write(request.left(bodyStart));
        QElapsedTimer timer;
        timer.start();
        QByteArray reply;
        for (qsizetype at = bodyStart; at < request.size() && socket->state() == QAbstractSocket::ConnectedState;
             at += pieceBytes) {
            socket->write(request.mid(at, pieceBytes));
            socket->waitForBytesWritten(1000);
            // The pace of the sender, not a wait for the server.
            QTest::qWait(60);
            reply += socket->readAll();
        }
        reply += exchange(socket, QByteArray(), "}");
        delete socket;
        QVERIFY2(statusOf(reply) == status, reply.left(300).constData());
        if (status == 200)
            QVERIFY2(timer.elapsed() > 2000, "the upload outlasts the time allowed between reads");
        else
            QVERIFY2(reply.contains("too slow") && timer.elapsed() < 5000, reply.constData());
        verifyHonestCheckIn();
    }

    void pipelinesOfNonReadersWaitForTheirAnswers()
    {
        // 30 clients pipeline 3,000 small requests each and read nothing.
        startBackend({"--idle-timeout", "30", "--connections-per-address", "0"});
        constexpr int Attackers = 30;
        constexpr int Requests = 3000;
        const QByteArray pipeline = QByteArray("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n").repeated(Requests);
        QList<int> attackers;
        for (int i = 0; i < Attackers; ++i) {
            const int fd = RawClient::connectTo(m_port, 4096);
            QVERIFY(fd >= 0);
            RawClient::sendSome(fd, pipeline);
            attackers << fd;
        }
        // The honest client is served throughout.
        for (int i = 0; i < 20; ++i)
            verifyHonestCheckIn();
        // Each attacker gets what its window and a small bound hold, never its 3,000 answers.
        if (QTest::qWaitFor([&] { return logCount("status=404") >= Attackers * Requests / 4; }, 5000))
            qWarning("the pipelines were answered in full");
        const int answered = logCount("status=404");
        qInfo("answers to the non-reading pipelines: %d of %d", answered, Attackers * Requests);
        QVERIFY2(answered < Attackers * Requests / 4, qPrintable(QString::number(answered)));
        for (const int fd : std::as_const(attackers))
            ::close(fd);
        verifyHonestCheckIn();
    }

    void fullNonceStoreForgetsItsOldest()
    {
        // 16 shards of 100 nonces, filled many times over within one second.
        startBackend({"--max-nonces", "1600", "--rate-limit", "0"});
        const qint64 flooded = QDateTime::currentSecsSinceEpoch();
        QList<QByteArray> flood;
        for (int i = 0; i < 4000; ++i)
            flood << signedRequest("/api/installs", installBody(), flooded);
        QTcpSocket *socket = open();
        const QByteArray answers = exchange(socket, flood.join(), "", 5000);
        QByteArray all = answers;
        QTRY_VERIFY_WITH_TIMEOUT((all += socket->readAll()).count("HTTP/1.1 ") == 4000, 60000);
        delete socket;
        QVERIFY2(statusOf(all) == 200, all.left(300).constData());
        QVERIFY(all.contains("replay record"));
        QVERIFY2(m_backend->log().contains("replay store full"), m_backend->log().right(500).constData());
        // Current requests pass; the flood's timestamps are refused, so none of it can be replayed.
        const QByteArray honest = signedRequest("/api/installs", installBody(), flooded + 1);
        socket = open();
        QCOMPARE(statusOf(exchange(socket, honest, "}")), 200);
        for (const QByteArray &replay : {honest, flood.first(), flood.last()})
            QCOMPARE(statusOf(exchange(socket, replay, "}")), 401);
        delete socket;
        socket = open();
        QCOMPARE(statusOf(exchange(socket, signedRequest("/api/installs", installBody(), flooded + 2), "}")), 200);
        delete socket;
    }

    void signedRequestsAreLimitedPerClient()
    {
        startBackend({"--rate-limit", "5"});
        QTcpSocket *socket = open();
        QByteArray burst;
        for (int i = 0; i < 40; ++i)
            burst += signedRequest("/api/installs", installBody());
        QByteArray answers = exchange(socket, burst, "", 2000);
        QTRY_VERIFY_WITH_TIMEOUT((answers += socket->readAll()).count("HTTP/1.1 ") == 40, 10000);
        delete socket;
        // Twice the rate at once, a few more as the bucket refills; the rest are told to wait.
        const int served = int(answers.count("HTTP/1.1 200"));
        QVERIFY2(served >= 10 && served <= 20, qPrintable(QString::number(served)));
        QCOMPARE(int(answers.count("HTTP/1.1 429 Too Many Requests\r\n")), 40 - served);
        QVERIFY(answers.contains("Retry-After: 1\r\n"));
        // Another client is not held back by this one.
        auto *other = new QTcpSocket(this);
        QVERIFY(other->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        other->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(other->waitForConnected(5000));
        QCOMPARE(statusOf(exchange(other, signedRequest("/api/installs", installBody()), "}")), 200);
        delete other;
    }

    void upstreamCallsAreBoundedAndTheRestToldAtOnce_data()
    {
        QTest::addColumn<int>("slots");
        QTest::addColumn<int>("workers");
        QTest::newRow("3 slots") << 3 << 2;
        // More than one network manager of Qt's would open to one host.
        QTest::newRow("10 slots on one thread") << 10 << 1;
    }

    void upstreamCallsAreBoundedAndTheRestToldAtOnce()
    {
        QFETCH(int, slots);
        QFETCH(int, workers);
        HeldUpstream upstream;
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        // All from one address: the slots of the process, not a client's share, are tried here.
        startBackend({"--provider", "openai", "--upstream-slots", QString::number(slots), "--workers",
                      QString::number(workers), "--upstream-slots-per-address", "0"});
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        QList<QTcpSocket *> clients;
        QList<QByteArray> replies(slots + 2);
        for (int i = 0; i < slots + 2; ++i) {
            QTcpSocket *socket = open();
            connect(socket, &QTcpSocket::readyRead, socket, [&replies, socket, i] { replies[i] += socket->readAll(); });
            socket->write(signedRequest("/api/generate", grammarBody()));
            clients << socket;
        }
        QTRY_COMPARE(upstream.held(), slots);
        // The two that found no slot are told to come back, long before the first-text deadline.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(replies.cbegin(), replies.cend(),
                                               [](const QByteArray &reply) {
                                                   return statusOf(reply) == 503 && reply.contains("upstream busy");
                                               })
                                     == 2,
                                 10000);
        upstream.answerAll();
        QTRY_VERIFY(std::count_if(replies.cbegin(), replies.cend(),
                                  [](const QByteArray &reply) {
                                      return statusOf(reply) == 200 && reply.contains("Hello.")
                                          && reply.endsWith("\r\n0\r\n\r\n");
                                  })
                    == slots);
        QCOMPARE(upstream.mostHeld(), slots);
        qDeleteAll(clients);
        // The slots have come back: a new call goes out at once.
        QTcpSocket *socket = open();
        QByteArray reply;
        connect(socket, &QTcpSocket::readyRead, socket, [&reply, socket] { reply += socket->readAll(); });
        socket->write(signedRequest("/api/generate", grammarBody()));
        QTRY_COMPARE(upstream.held(), 1);
        upstream.answerAll();
        QTRY_VERIFY(reply.endsWith("\r\n0\r\n\r\n"));
        QCOMPARE(statusOf(reply), 200);
        delete socket;
    }

    void nonReadersOfAFastUpstreamStayInTheBudget()
    {
        // A fresh server, 20 clients that read nothing of a stream the upstream pushes as fast as it may.
        FloodUpstream upstream;
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        startBackend({"--provider", "openai", "--send-timeout", "60", "--upstream-slots", "64",
                      "--connections-per-address", "0"});
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        QList<int> readers;
        for (int i = 0; i < 20; ++i) {
            const int fd = RawClient::connectTo(m_port, 16 * 1024);
            QVERIFY(fd >= 0);
            const QByteArray request =
                signedRequest(i % 2 ? "/api/agent/messages" : "/api/generate", i % 2 ? agentBody() : grammarBody());
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
            readers << fd;
        }
        // The honest client is served while they hang on.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 4000) {
            verifyHonestCheckIn();
            QTest::qWait(200);
        }
        const int peak = m_backend->peakMemoryMiB();
        qInfo("backend peak with 20 non-reading streams: %d MiB", peak);
        for (const int fd : std::as_const(readers))
            ::close(fd);
        // About 30 MiB; before the kernel's share of a stream was bounded, 130-200 MiB and honest requests waited
        // seconds.
        QVERIFY2(peak > 0 && peak < 100, qPrintable(QString::number(peak) + " MiB"));
    }

    void sentBodiesHoldOnlyTheirAddressShare_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<bool>("bigBodiesFit");
        // 0: the clients connect themselves; 1: through a trusted proxy that names each; 2: the
        // same proxy naming none, so its requests count as its own.
        QTest::addColumn<int>("proxy");
        // One address gets its share, 12 MiB of 32, and the rest stays for everyone else.
        QTest::newRow("one address") << 1 << true << 0;
        // Four hold what big bodies may take (24 MiB); the small requests' part stays free.
        QTest::newRow("four addresses") << 4 << false << 0;
        QTest::newRow("one client behind a trusted proxy") << 1 << true << 1;
        QTest::newRow("four clients behind a trusted proxy") << 4 << false << 1;
        QTest::newRow("a trusted proxy that names no client") << 1 << true << 2;
    }

    void sentBodiesHoldOnlyTheirAddressShare()
    {
        // Six connections an address each send a 4 MiB agent body but its last byte, and wait.
        QFETCH(int, addresses);
        QFETCH(bool, bigBodiesFit);
        QFETCH(int, proxy);
        startBackend({"--buffer-budget", "32", "--body-timeout", "30", "--trusted-proxy", "127.0.0.1"});
        const QByteArray head = "POST /api/agent/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n";
        const QByteArray body(4 * 1024 * 1024 - 1, '{');
        const auto sourceOf = [proxy](int address) {
            return proxy ? QByteArray("127.0.0.1") : "127.0.0." + QByteArray::number(2 + address);
        };
        const auto clientOf = [proxy](int address) {
            return proxy == 1 ? "198.51.100." + QByteArray::number(2 + address) : QByteArray();
        };
        QList<int> senders;
        for (int address = 0; address < addresses; ++address) {
            for (int i = 0; i < 6; ++i) {
                const int fd = connectFrom(sourceOf(address));
                QVERIFY(fd >= 0);
                senders << fd;
                const QByteArray request = forwarded(head, clientOf(address));
                ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
                ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL);
                QCoreApplication::processEvents();
            }
        }
        // Each client gets 503 for what its share does not hold.
        QTRY_VERIFY2(logCount("status=503") >= 3 * addresses, m_backend->log().right(600).constData());
        const QByteArray honest = proxy ? "203.0.113.9" : "";
        verifyHonestCheckInFrom(QStringLiteral("127.0.0.1"), 0, honest);
        verifyHonestCheckInFrom(QStringLiteral("127.0.0.1"), 16 * 1024, honest);
        if (bigBodiesFit)
            verifyHonestCheckInFrom(QStringLiteral("127.0.0.9"), 512 * 1024, proxy ? "203.0.113.10" : "");
        for (const int fd : std::as_const(senders))
            ::close(fd);
        // Their shares come back.
        QTRY_VERIFY([&] {
            const int fd = connectFrom(sourceOf(0));
            const QByteArray request = forwarded(head, clientOf(0)) + QByteArray(4 * 1024 * 1024, '{');
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            char answer[16] = {};
            const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
            ::close(fd);
            return got > 0 && QByteArray(answer).startsWith("HTTP/1.1 401");
        }());
    }

    void heldConnectionsTakeOnlyTheirAddressShare_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::newRow("one address") << 1;
        QTest::newRow("four addresses") << 4;
    }

    void heldConnectionsTakeOnlyTheirAddressShare()
    {
        // 40 connections an address that send half a head and wait, against a cap of 64: each
        // address gets its 8, the rest 503, and the cap keeps room for everyone else.
        QFETCH(int, addresses);
        startBackend({"--max-connections", "64", "--header-timeout", "30"});
        QList<int> held;
        for (int address = 0; address < addresses; ++address) {
            for (int i = 0; i < 40; ++i) {
                const int fd = connectFrom("127.0.0." + QByteArray::number(2 + address));
                QVERIFY(fd >= 0);
                RawClient::sendSome(fd, "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Le");
                held << fd;
            }
        }
        QTRY_VERIFY2(m_backend->log().contains("holds its share of 8 connections"),
                     m_backend->log().right(600).constData());
        // The last ones of each address were refused at once.
        char answer[16] = {};
        QVERIFY(::recv(held.last(), answer, sizeof answer - 1, 0) > 0);
        QVERIFY2(QByteArray(answer).startsWith("HTTP/1.1 503"), answer);
        for (int i = 0; i < 10; ++i)
            verifyHonestCheckIn();
        for (const int fd : std::as_const(held))
            ::close(fd);
        // The places come back as the connections go.
        QTRY_VERIFY([&] {
            QTcpSocket *socket = new QTcpSocket(this);
            socket->bind(QHostAddress(QStringLiteral("127.0.0.2")));
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            const int status = socket->waitForConnected(5000)
                ? statusOf(exchange(socket, signedRequest("/api/installs", installBody()), "}"))
                : 0;
            delete socket;
            return status == 200;
        }());
    }

    void oneClientHoldsOnlyItsShareOfUpstreamSlots_data()
    {
        QTest::addColumn<int>("clients");
        QTest::addColumn<int>("callsEach");
        QTest::addColumn<bool>("viaProxy");
        QTest::newRow("one address, 70 calls") << 1 << 70 << false;
        QTest::newRow("three clients behind a trusted proxy, 30 calls each") << 3 << 30 << true;
    }

    void oneClientHoldsOnlyItsShareOfUpstreamSlots()
    {
        // 16 slots, 2 a client: calls beyond a client's share are refused at once, and an honest
        // client's generate call still reaches the upstream.
        QFETCH(int, clients);
        QFETCH(int, callsEach);
        QFETCH(bool, viaProxy);
        HeldUpstream upstream;
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        // 2 a client is the default share at 16 slots.
        startBackend({"--provider", "openai", "--upstream-slots", "16", "--connections-per-address", "0",
                      "--trusted-proxy", "127.0.0.1"});
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        QList<int> callers;
        const auto closeCallers = qScopeGuard([&callers] {
            for (const int fd : std::as_const(callers))
                ::close(fd);
        });
        for (int client = 0; client < clients; ++client) {
            for (int i = 0; i < callsEach; ++i) {
                const int fd = connectFrom(viaProxy ? "127.0.0.1" : "127.0.0.2");
                QVERIFY(fd >= 0);
                const QByteArray request = forwarded(signedRequest("/api/generate", grammarBody()),
                                                     viaProxy ? "198.51.100." + QByteArray::number(2 + client) : "");
                QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                         ssize_t(request.size()));
                callers << fd;
            }
        }
        QTRY_VERIFY2_WITH_TIMEOUT(logCount("status=429") == clients * (callsEach - 2),
                                  m_backend->log().right(600).constData(), 20000);
        QTRY_COMPARE(upstream.held(), 2 * clients);
        auto *honest = new QTcpSocket(this);
        QVERIFY(honest->bind(QHostAddress(QStringLiteral("127.0.0.1"))));
        honest->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(honest->waitForConnected(5000));
        QByteArray reply;
        connect(honest, &QTcpSocket::readyRead, honest, [&reply, honest] { reply += honest->readAll(); });
        honest->write(forwarded(signedRequest("/api/generate", grammarBody()), viaProxy ? "203.0.113.9" : ""));
        QTRY_COMPARE(upstream.held(), 2 * clients + 1);
        upstream.answerAll();
        QTRY_VERIFY(reply.endsWith("\r\n0\r\n\r\n"));
        QVERIFY2(statusOf(reply) == 200 && reply.contains("Hello."), reply.left(300).constData());
        QVERIFY(upstream.mostHeld() <= 2 * clients + 1);
        delete honest;
    }

    void connectionsWithoutAHeadMakeRoomForCompleteOnes()
    {
        // 16 addresses fill the cap of 64 with half-sent heads, and go on opening more: the ones
        // that waited longest are closed to make room, and complete requests are served.
        startBackend({"--max-connections", "64", "--header-timeout", "60"});
        QList<int> held;
        const auto closeHeld = qScopeGuard([&held] {
            for (const int fd : std::as_const(held))
                ::close(fd);
        });
        for (int round = 0; round < 8; ++round) {
            for (int address = 0; address < 16; ++address) {
                const int fd = connectFrom("127.0.0." + QByteArray::number(2 + address));
                QVERIFY(fd >= 0);
                RawClient::sendSome(fd, "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Le");
                held << fd;
            }
        }
        QTRY_VERIFY2(m_backend->log().contains("connection limit of 64 reached"),
                     m_backend->log().right(600).constData());
        for (int i = 0; i < 20; ++i) {
            verifyHonestCheckIn();
            if (QTest::currentTestFailed())
                return;
            // Attackers keep opening as the honest client does.
            const int fd = connectFrom("127.0.0." + QByteArray::number(2 + i % 16));
            RawClient::sendSome(fd, "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Le");
            held << fd;
        }
        QTRY_VERIFY(m_backend->log().contains("to make room"));
        // The first were the ones closed, with a 503.
        char answer[16] = {};
        QVERIFY(::recv(held.first(), answer, sizeof answer - 1, 0) > 0);
        QVERIFY2(QByteArray(answer).startsWith("HTTP/1.1 503"), answer);
    }

    void aheadStampsDoNotPushCurrentOnesOutOfAFullNonceStore()
    {
        // 16 shards of 100 nonces, flooded with timestamps 4 s ahead of the clock.
        startBackend({"--max-nonces", "1600", "--rate-limit", "0"});
        const qint64 ahead = QDateTime::currentSecsSinceEpoch() + 4;
        QByteArray flood;
        for (int i = 0; i < 4000; ++i)
            flood += signedRequest("/api/installs", installBody(), ahead);
        QTcpSocket *socket = open();
        QByteArray answers = exchange(socket, flood, "", 1000);
        QTRY_VERIFY_WITH_TIMEOUT((answers += socket->readAll()).count("HTTP/1.1 ") == 4000, 60000);
        delete socket;
        QVERIFY2(answers.count("HTTP/1.1 200") >= 100, answers.left(300).constData());
        // Current timestamps pass, in every shard.
        socket = open();
        for (int i = 0; i < 64; ++i) {
            const QByteArray reply = exchange(socket, signedRequest("/api/installs", installBody()), "}");
            QVERIFY2(statusOf(reply) == 200, reply.constData());
        }
        // A timestamp further ahead than the clocks may differ never reaches the store.
        const QByteArray tooFar = exchange(
            socket, signedRequest("/api/installs", installBody(), QDateTime::currentSecsSinceEpoch() + 60), "}");
        QVERIFY2(statusOf(tooFar) == 401 && tooFar.contains("ahead of the server's"), tooFar.constData());
        delete socket;
    }

    void forwardedForFromAnUntrustedPeerIsLoggedOnce()
    {
        startBackend({"--trusted-proxy", "127.0.0.5"});
        for (const QString source : {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2", "127.0.0.5"}) {
            auto *socket = new QTcpSocket(this);
            QVERIFY(socket->bind(QHostAddress(source)));
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            QVERIFY(socket->waitForConnected(5000));
            const QByteArray reply =
                exchange(socket, forwarded(signedRequest("/api/installs", installBody()), "198.51.100.7"), "}");
            QCOMPARE(statusOf(reply), 200);
            delete socket;
        }
        // Each request's line follows the warning of its address.
        QTRY_COMPARE(logCount("status=200"), 5);
        QCOMPARE(logCount("carry X-Forwarded-For, but it is not a --trusted-proxy"), 2);
        QCOMPARE(logCount("requests from 127.0.0.1 carry X-Forwarded-For"), 1);
        QCOMPARE(logCount("requests from 127.0.0.2 carry X-Forwarded-For"), 1);
        // The trusted proxy's client is the one it names.
        QCOMPARE(logCount("client=198.51.100.7"), 1);
    }

    void cutAnswerLetsGoOfItsUpstream()
    {
        // The upstream streams text without end; the agent's answer is cut at 100,000 characters,
        // and from then on its upstream is not read: the call ends there, however fast the
        // upstream sends, while its client stays connected.
        ThreadedFlood upstream;
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        startBackend({"--provider", "openai", "--conversation-store", "memory"});
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        // A few calls: the first ones of a process are where Qt used to miss our read bound.
        for (int call = 1; call <= 3; ++call) {
            QTcpSocket *socket = open();
            QByteArray reply;
            connect(socket, &QTcpSocket::readyRead, socket, [&reply, socket] { reply += socket->readAll(); });
            const qint64 before = upstream.sent();
            socket->write(signedRequest("/api/agent/messages", agentBody()));
            QTRY_VERIFY_WITH_TIMEOUT(reply.endsWith("\r\n0\r\n\r\n"), 20000);
            QVERIFY2(reply.contains("longer than 100000 characters"), reply.right(300).constData());
            const qint64 atCut = upstream.sent();
            // Closed at once, not read to the upstream's end.
            QTRY_COMPARE_WITH_TIMEOUT(upstream.ended(), call, 10000);
            const qint64 afterCut = upstream.sent() - atCut;
            qInfo("call %d: the upstream sent %lld KiB before the cut and %lld KiB after it", call,
                  (atCut - before) / 1024, afterCut / 1024);
            QVERIFY2(afterCut < 16 * 1024 * 1024, qPrintable(QString::number(afterCut)));
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
            delete socket;
            verifyHonestCheckIn();
        }
    }

    void nonReadersOfStreamsStayInsideASmallBudget()
    {
        // 20 clients that read nothing of streams the upstream pushes as fast as it may, against
        // a budget of 4 MiB, far below what they would hold: the upstream answers waiting for them
        // are counted with their unsent bytes, and the budget is never overdrawn.
        FloodUpstream upstream;
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        qputenv("CORVANE_BUDGET_REPORT_MS", "20");
        // All from one address: the budget, not a client's share of connections or slots, is tried.
        startBackend({"--provider", "openai", "--buffer-budget", "4", "--send-timeout", "2",
                      "--connections-per-address", "0", "--upstream-slots-per-address", "0"});
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        qunsetenv("CORVANE_BUDGET_REPORT_MS");
        constexpr qint64 Budget = 4 * 1024 * 1024;
        QList<int> readers;
        for (int i = 0; i < 20; ++i) {
            const int fd = RawClient::connectTo(m_port, 16 * 1024);
            QVERIFY(fd >= 0);
            const QByteArray request =
                signedRequest(i % 2 ? "/api/agent/messages" : "/api/generate", i % 2 ? agentBody() : grammarBody());
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
            readers << fd;
        }
        const QRegularExpression report(QStringLiteral("buffer budget: (\\d+) bytes held, at most (\\d+) of (\\d+)"));
        const auto mostHeld = [&] {
            qint64 most = 0;
            QRegularExpressionMatchIterator lines = report.globalMatch(QString::fromLatin1(m_backend->log()));
            while (lines.hasNext()) {
                const QRegularExpressionMatch line = lines.next();
                most = qMax(most, line.captured(2).toLongLong());
                if (line.captured(3).toLongLong() != Budget)
                    return qint64(-1);
            }
            return most;
        };
        // They take what the budget has.
        QTRY_VERIFY2_WITH_TIMEOUT(mostHeld() > Budget / 2, m_backend->log().right(300).constData(), 20000);

        // The honest client gets its whole answer: the non-readers lose their streams, not it (at
        // the latest when the send time-out drops them).
        QTcpSocket *socket = open();
        QByteArray reply;
        connect(socket, &QTcpSocket::readyRead, socket, [&reply, socket] { reply += socket->readAll(); });
        socket->write(signedRequest("/api/generate", grammarBody(QStringLiteral("the honest client"))));
        QTRY_VERIFY2_WITH_TIMEOUT(reply.endsWith("\r\n0\r\n\r\n") || socket->state() != QAbstractSocket::ConnectedState,
                                  reply.right(300).constData(), 120000);
        delete socket;
        QVERIFY2(statusOf(reply) == 200 && reply.endsWith("\r\n0\r\n\r\n"), reply.right(300).constData());
        QCOMPARE(int(reply.count("Hello there. ")), FloodUpstream::HonestEvents);
        verifyHonestCheckIn();

        const int peak = m_backend->peakMemoryMiB();
        const qint64 most = mostHeld();
        qInfo("20 non-readers against a 4 MiB budget: at most %lld bytes counted, peak %d MiB", most, peak);
        for (const int fd : std::as_const(readers))
            ::close(fd);
        QVERIFY2(most > 0 && most <= Budget, qPrintable(QString::number(most)));
        QVERIFY2(peak > 0 && peak < 64, qPrintable(QString::number(peak) + " MiB"));
    }

    void agentCallsWaitingOnTheUpstreamAreCounted()
    {
        // Each call with 3 MiB of images holds about three times that while the upstream thinks.
        HeldUpstream upstream;
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        startBackend({"--provider", "openai", "--buffer-budget", "16", "--conversation-store", "memory"});
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        QJsonObject withImages = QJsonDocument::fromJson(agentBody()).object();
        withImages.insert(
            "images",
            QJsonArray{QJsonObject{{"mime_type", "image/png"}, {"data", QString(3 * 1024 * 1024, QLatin1Char('A'))}}});
        const QByteArray body = QJsonDocument(withImages).toJson(QJsonDocument::Compact);
        QByteArray first;
        QTcpSocket *waiting = open();
        connect(waiting, &QTcpSocket::readyRead, waiting, [&first, waiting] { first += waiting->readAll(); });
        waiting->write(signedRequest("/api/agent/messages", body));
        QTRY_COMPARE_WITH_TIMEOUT(upstream.held(), 1, 10000);
        // A second such call does not fit beside it; a small request does.
        QTcpSocket *socket = open();
        const QByteArray refused = exchange(socket, signedRequest("/api/agent/messages", body), "}");
        delete socket;
        QVERIFY2(statusOf(refused) == 503 && refused.contains("server busy"), refused.left(300).constData());
        verifyHonestCheckIn();
        // Once the first has its answer, its share is back.
        upstream.answerAll();
        QTRY_VERIFY(first.contains("continuation_token"));
        QCOMPARE(statusOf(first), 200);
        delete waiting;
        socket = open();
        socket->write(signedRequest("/api/agent/messages", body));
        QTRY_COMPARE_WITH_TIMEOUT(upstream.held(), 1, 10000);
        delete socket;
    }
};

QTEST_GUILESS_MAIN(TestBackendFairness)
#include "tst_backendfairness.moc"
