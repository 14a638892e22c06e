/*
 * Checks that a signed request passes only once, even when two backend processes share the
 * traffic, by having both keep their nonces in one Redis. init picks a port and starts Redis
 * before the two backends that connect to it; cleanup ends them in the reverse order. Tests build
 * raw HTTP requests with signedPost, send them by backend index and compare the status line and
 * body, while redisCli and process signals fill, limit or freeze Redis from outside. m_backends
 * and m_ports are indexed alike, and restartBackend keeps them in step, because a restarted
 * backend may listen on another port.
 */
#include "RequestVerifier.h"
#include "support/BackendProcess.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <signal.h>
#include <sys/socket.h>

namespace {
const QByteArray Key = "corvane-dev-key!";

// Builds the whole request as raw bytes, so a test can send the identical request twice. The
// default sentAt is evaluated at each call. With close false the connection stays open for
// pipelining; otherwise the server is asked to close it after answering, which is what readAll()
// waits for.
QByteArray signedPost(const QByteArray &path, const QByteArray &body, const QByteArray &nonce,
                      qint64 sentAt = QDateTime::currentSecsSinceEpoch(), bool close = true)
{
    const QByteArray timestamp = QByteArray::number(sentAt);
    // The signature takes the same timestamp bytes as the header, plus nonce and body, but not the
    // other headers; fullRedisForgetsItsOldestSeconds relies on that when it adds a Connection
    // header later.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nX-Timestamp: " + timestamp + "\r\nX-Nonce: " + nonce
        + "\r\nX-Signature: " + RequestVerifier::expectedSignature(Key, timestamp, nonce, body)
        + (close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n") + body;
}

QByteArray signedInstall(const QByteArray &nonce, qint64 sentAt = QDateTime::currentSecsSinceEpoch(), bool close = true)
{
    return signedPost("/api/installs", "{\"install_id\":\"r\"}", nonce, sentAt, close);
}

QByteArray newNonce()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
}

// Two real backend processes sharing their nonces through a real redis-server, alone and behind
// nginx with TLS as the shipped sample configures it.
class TestBackendReplay : public QObject
{
    Q_OBJECT

    QProcess *m_redis = nullptr;
    // Chosen once per test and kept while Redis is stopped and started again, so the backends find
    // the new one at the address they were given.
    quint16 m_redisPort = 0;
    QList<BackendProcess *> m_backends;
    QList<quint16> m_ports;

    void startRedis()
    {
        m_redis = new QProcess(this);
        m_redis->setProcessChannelMode(QProcess::MergedChannels);
        // With saving and the append-only file turned off nothing is kept on disk, so a restarted
        // Redis comes back empty; the restart tests depend on it.
        m_redis->start(
            QStringLiteral("redis-server"),
            {"--port", QString::number(m_redisPort), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"});
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_redis->readAll()).contains("Ready to accept connections"),
                                  output.constData(), 10000);
    }

    void stopRedis()
    {
        // Null when a test has stopped Redis itself and ended before starting it again; cleanup()
        // calls this in any case.
        if (!m_redis)
            return;
        ::kill(pid_t(m_redis->processId()), SIGCONT);
        // A process held by SIGSTOP does not act on SIGTERM until it is continued, so the signal
        // above goes first; a test that fails while Redis is paused leaves it in that state.
        m_redis->terminate();
        m_redis->waitForFinished(5000);
        delete m_redis;
        m_redis = nullptr;
    }

    // Returns what redis-cli printed, including the line end that callers trim. If it could not
    // run, the result is empty and fails their comparisons.
    QByteArray redisCli(const QStringList &arguments)
    {
        QProcess cli;
        cli.start(QStringLiteral("redis-cli"), QStringList{"-p", QString::number(m_redisPort)} + arguments);
        cli.waitForFinished(10000);
        return cli.readAllStandardOutput();
    }

    void startBackend()
    {
        auto *backend = new BackendProcess(this);
        m_backends << backend;
        // A placeholder, so that restartBackend() can assign to m_ports by index. Both lists grow
        // before the start, which lets cleanup() delete a backend whose start failed.
        m_ports << 0;
        restartBackend(m_backends.size() - 1);
    }

    void restartBackend(int index, const QStringList &extraArguments = {})
    {
        BackendProcess *backend = m_backends.at(index);
        backend->stop();
        QVERIFY2(backend->start(QStringList{"--replay-store", QStringLiteral("redis://127.0.0.1:%1").arg(m_redisPort)}
                                + extraArguments),
                 backend->log().constData());
        QTRY_VERIFY(backend->log().contains("replay store redis://127.0.0.1:"));
        m_ports[index] = backend->port();
    }

    // Reads until the server closes.
    static QByteArray readAll(QTcpSocket &socket)
    {
        QByteArray received;
        // Needs a request that asks for Connection: close; on a connection left open the loop
        // would end only after five silent seconds.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            received += socket.readAll();
        // Bytes that came together with the close are still buffered when the loop sees the socket
        // disconnected.
        return received + socket.readAll();
    }

    QByteArray sendTls(quint16 port, const QByteArray &request)
    {
        QSslSocket socket;
        // The test's own self-signed certificate.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForEncrypted(5000))
            return socket.errorString().toUtf8();
        socket.write(request);
        return readAll(socket);
    }

    QByteArray send(int backend, const QByteArray &request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_ports.at(backend));
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(request);
        return readAll(socket);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("redis-server")).isEmpty(),
                 "redis-server is not installed (scripts/install-deps)");
        m_redisPort = freePort();
        startRedis();
        startBackend();
        startBackend();
    }

    void cleanup()
    {
        qDeleteAll(m_backends);
        m_backends.clear();
        m_ports.clear();
        stopRedis();
    }

    void redisThatMayEvictNoncesIsRefused()
    {
        // Under memory pressure such a Redis would drop nonces before their time and let replays in.
        QCOMPARE(
            QProcess::execute(QStringLiteral("redis-cli"),
                              {"-p", QString::number(m_redisPort), "CONFIG", "SET", "maxmemory-policy", "allkeys-lru"}),
            0);
        // The two backends from init() started under the old policy, so a third one, outside the
        // lists, has to meet the new policy at its start.
        BackendProcess backend;
        QVERIFY(!backend.start({"--replay-store", QStringLiteral("redis://127.0.0.1:%1").arg(m_redisPort)}));
        QVERIFY2(backend.log().contains("maxmemory-policy allkeys-lru"), backend.log().constData());
        QVERIFY(!backend.isRunning());
    }

    void nonceUsedOnOneInstanceIsRefusedOnTheOther()
    {
        // Built once and sent as the same bytes each time, so a refusal comes from the used nonce
        // and not from a bad signature.
        const QByteArray request = signedInstall(newNonce());
        QVERIFY(send(0, request).startsWith("HTTP/1.1 200 OK"));
        const QByteArray replay = send(1, request);
        QVERIFY2(replay.startsWith("HTTP/1.1 401"), replay.constData());
        QVERIFY(replay.contains("nonce already used"));
        QVERIFY(send(0, request).startsWith("HTTP/1.1 401"));
        QVERIFY(send(1, signedInstall(newNonce())).startsWith("HTTP/1.1 200 OK"));
    }

    void redisGoneMeansRefusedNotUnchecked()
    {
        QVERIFY(send(0, signedInstall(newNonce())).startsWith("HTTP/1.1 200 OK"));
        stopRedis();
        // 503 rather than 401: without Redis the backend cannot tell whether the nonce was used,
        // so it neither accepts nor blames the request.
        const QByteArray refused = send(0, signedInstall(newNonce()));
        QVERIFY2(refused.startsWith("HTTP/1.1 503"), refused.constData());
        QVERIFY(refused.contains("replay check unavailable"));
        QVERIFY(send(1, signedInstall(newNonce())).startsWith("HTTP/1.1 503"));

        // Back once Redis is, on every worker at once: a stale connection is replaced on the spot.
        const qint64 beforeRestart = QDateTime::currentSecsSinceEpoch();
        startRedis();
        // Workers that met the closed port wait half a second before they connect again.
        QTest::qWait(600);
        // Redis came back empty: what it knew is gone, so nothing signed before now is let through.
        const QByteArray early = send(0, signedInstall(newNonce(), beforeRestart));
        // This nonce was never used; the stamp alone decides, because the empty Redis cannot rule
        // out an earlier use.
        QVERIFY2(early.startsWith("HTTP/1.1 401") && early.contains("before the replay record"), early.constData());
        // Stamps count whole seconds: if the new record starts within second 100, a request
        // stamped 100 may still be refused, and one stamped 101 passes.
        QTest::qWait(1000);
        for (int i = 0; i < 8; ++i) {
            const QByteArray again = send(i % 2, signedInstall(newNonce()));
            QVERIFY2(again.startsWith("HTTP/1.1 200 OK"), again.constData());
        }
    }

    void replayIsRefusedAfterRestarts_data()
    {
        QTest::addColumn<bool>("redisRestarts");
        QTest::newRow("backend killed and started again") << false;
        QTest::newRow("Redis started again without its data") << true;
    }

    void replayIsRefusedAfterRestarts()
    {
        QFETCH(bool, redisRestarts);
        QList<QByteArray> accepted;
        for (int i = 0; i < 10; ++i) {
            accepted << signedInstall(newNonce());
            QVERIFY(send(i % 2, accepted.last()).startsWith("HTTP/1.1 200 OK"));
        }
        // Redis loses the nonces here, so the replays have to be refused by their stamps; in the
        // other branch Redis still has them and only the backend starts afresh.
        if (redisRestarts) {
            stopRedis();
            startRedis();
            QTest::qWait(600);
        } else {
            m_backends.first()->kill();
            restartBackend(0);
        }
        // All ten go to backend 0, including the five that backend 1 accepted. Only the status is
        // checked, as the reason can differ between the two rows.
        for (const QByteArray &request : std::as_const(accepted)) {
            const QByteArray replay = send(0, request);
            QVERIFY2(replay.startsWith("HTTP/1.1 401"), replay.constData());
        }
        // New requests pass again, at the latest once the second Redis came back in is over.
        QTRY_VERIFY_WITH_TIMEOUT(send(1, signedInstall(newNonce())).startsWith("HTTP/1.1 200 OK"), 5000);
    }

    void fullRedisForgetsItsOldestSeconds()
    {
        // Both instances without the per-address limit, so that this one client can flood them.
        restartBackend(0, {"--rate-limit", "0"});
        restartBackend(1, {"--rate-limit", "0"});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // As if Redis had kept nonces for the whole window already.
        QCOMPARE(redisCli({"SET", "corvane:epoch", QString::number(now - 300)}).trimmed(), QByteArray("OK"));
        // 240 seconds old is still above the floor of 300 seconds just set, so it passes now; the
        // flood should then raise the floor past it.
        const QByteArray early = signedInstall(newNonce(), now - 240);
        QVERIFY(send(0, early).startsWith("HTTP/1.1 200 OK"));
        // Room for some 15,000 more nonces, with Redis's default policy (noeviction).
        const QByteArray memory = redisCli({"INFO", "memory"});
        // 12 is the length of "used_memory:", so at points to the first digit; INFO ends its lines
        // with CR LF, and the number runs up to the CR. Text that is no number gives 0, which the
        // check below catches.
        const qsizetype at = memory.indexOf("used_memory:") + 12;
        const qint64 used = memory.mid(at, memory.indexOf('\r', at) - at).toLongLong();
        QVERIFY(used > 0);
        QCOMPARE(redisCli({"CONFIG", "SET", "maxmemory", QString::number(used + 1024 * 1024)}).trimmed(),
                 QByteArray("OK"));

        // 30,000 signed requests over 200 seconds of the window, pipelined to both instances: more
        // than Redis holds, so it has to forget its oldest seconds while they come in.
        constexpr int Connections = 4;
        constexpr int PerConnection = 7500;
        QList<QByteArray> flood;
        QList<QByteArray> pipelines(Connections);
        for (int i = 0; i < Connections * PerConnection; ++i) {
            // 30,000 / 200 is 150 requests for each second: number 0 is stamped now - 230, number
            // 150 now - 229 and the last, 29,999, now - 31. The oldest come first, and the
            // connection stays open between them.
            flood << signedInstall(newNonce(), now - 230 + i / (Connections * PerConnection / 200), false);
            pipelines[i % Connections] += flood.last();
        }
        QList<QTcpSocket *> sockets;
        QList<QByteArray> answers(Connections);
        for (int c = 0; c < Connections; ++c) {
            auto *socket = new QTcpSocket(this);
            // The socket is also the context object, so deleting it ends the connection; answers
            // has to outlive the sockets, which are deleted further down.
            connect(socket, &QTcpSocket::readyRead, socket, [&answers, socket, c] { answers[c] += socket->readAll(); });
            socket->connectToHost(QHostAddress::LocalHost, m_ports.at(c % 2));
            socket->write(pipelines.at(c));
            sockets << socket;
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(answers.cbegin(), answers.cend(),
                        [](const QByteArray &received) { return received.count("HTTP/1.1 ") == PerConnection; }),
            240000);
        qDeleteAll(sockets);
        // Nobody was told the store is full: the flood's own requests passed, or were refused as
        // older than what Redis still keeps.
        const QByteArray all = answers.join();
        // Accepted plus refused by stamp must make up the whole count; a single 503 or other
        // status would break the equality.
        QCOMPARE(all.count("HTTP/1.1 200 OK"), all.count("HTTP/1.1 ") - all.count("before the replay record"));
        QVERIFY2(m_backends.at(0)->log().contains("replay store full")
                     || m_backends.at(1)->log().contains("replay store full"),
                 m_backends.at(0)->log().right(500).constData());
        // The floor moved past the oldest seconds, for both instances.
        const qint64 floor = redisCli({"GET", "corvane:epoch"}).trimmed().toLongLong();
        QVERIFY2(floor > now - 240, qPrintable(QString::number(floor - now)));
        qInfo("after the flood Redis keeps timestamps from %lld s ago on", now - floor);

        for (int backend = 0; backend < 2; ++backend) {
            // Current requests pass on both.
            const QByteArray honest = signedInstall(newNonce());
            const QByteArray passed = send(backend, honest);
            QVERIFY2(passed.startsWith("HTTP/1.1 200 OK"), passed.constData());
            QVERIFY(send(1 - backend, honest).contains("nonce already used"));
            // What was forgotten cannot be replayed: its timestamps are refused by either instance.
            for (const QByteArray &replay : {early, signedInstall(newNonce(), floor - 1)}) {
                // Of the two, early passed before the flood, while the second carries a nonce
                // never seen and a stamp one second below the floor: the stamp alone refuses both.
                const QByteArray refused = send(backend, replay);
                QVERIFY2(refused.startsWith("HTTP/1.1 401") && refused.contains("before the replay record"),
                         refused.constData());
            }
            // What it still keeps is refused by nonce; each of the flood by one or the other.
            for (QByteArray replay : {flood.first(), flood.at(flood.size() / 2), flood.last()}) {
                // The flood was built without this header, and readAll() needs the server to
                // close. The body has no blank line, so only the end of the headers matches, and
                // the signature does not cover the added header.
                replay.replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n");
                const QByteArray refused = send(backend, replay);
                QVERIFY2(refused.startsWith("HTTP/1.1 401"), refused.constData());
            }
            // The newest of the flood, stamped now - 31, is still kept, so here the reason must be
            // the nonce itself.
            QByteArray kept = flood.last();
            kept.replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n");
            QVERIFY(send(backend, kept).contains("nonce already used"));
        }
    }

    void aheadStampsDoNotPushCurrentOnesOutOfAFullRedis()
    {
        // Room for some 14,000 nonces, known to the instances as they start.
        const QByteArray memory = redisCli({"INFO", "memory"});
        const qsizetype at = memory.indexOf("used_memory:") + 12;
        const qint64 used = memory.mid(at, memory.indexOf('\r', at) - at).toLongLong();
        QVERIFY(used > 0);
        // Set before the restart below, so that backend 0 starts with this limit in force.
        QCOMPARE(redisCli({"CONFIG", "SET", "maxmemory", QString::number(used + 1024 * 1024)}).trimmed(),
                 QByteArray("OK"));
        restartBackend(0, {"--rate-limit", "0"});
        // 20,000 requests stamped 5 s ahead, pipelined.
        const qint64 ahead = QDateTime::currentSecsSinceEpoch() + 5;
        constexpr int Connections = 4;
        constexpr int PerConnection = 5000;
        QList<QByteArray> pipelines(Connections);
        // All share one stamp, so they fall into a single second that lies in the future.
        for (int i = 0; i < Connections * PerConnection; ++i)
            pipelines[i % Connections] += signedInstall(newNonce(), ahead, false);
        QList<QTcpSocket *> sockets;
        QList<QByteArray> answers(Connections);
        QElapsedTimer flood;
        flood.start();
        for (int c = 0; c < Connections; ++c) {
            auto *socket = new QTcpSocket(this);
            connect(socket, &QTcpSocket::readyRead, socket, [&answers, socket, c] { answers[c] += socket->readAll(); });
            socket->connectToHost(QHostAddress::LocalHost, m_ports.at(0));
            socket->write(pipelines.at(c));
            sockets << socket;
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(answers.cbegin(), answers.cend(),
                        [](const QByteArray &received) { return received.count("HTTP/1.1 ") == PerConnection; }),
            120000);
        qDeleteAll(sockets);
        // On a crowded machine the flood may outlast its lead: its stamps were then current ones.
        if (QDateTime::currentSecsSinceEpoch() >= ahead - 1)
            QSKIP(qPrintable(
                QStringLiteral("the flood took %1 ms, its stamps were no longer ahead").arg(flood.elapsed())));
        const QByteArray all = answers.join();
        // Not all 20,000 can fit; more than 1000 accepted ones show that stamps slightly ahead are
        // taken at all.
        QVERIFY2(all.count("HTTP/1.1 200 OK") > 1000, all.left(300).constData());
        // Current requests pass: the stamps ahead took only part of Redis, and never moved its floor.
        for (int i = 0; i < 20; ++i) {
            const QByteArray passed = send(0, signedInstall(newNonce()));
            QVERIFY2(passed.startsWith("HTTP/1.1 200 OK"), passed.constData());
        }
        // Had the floor followed the stamps ahead, it could now lie in the future and shut out
        // current requests.
        QVERIFY(redisCli({"GET", "corvane:epoch"}).trimmed().toLongLong() <= QDateTime::currentSecsSinceEpoch());
    }

    void pausedRedisHoldsOnlyTheRequestsWaitingOnIt()
    {
        // One worker: every client shares the event loop the Redis call waits on.
        restartBackend(0, {"--workers", "1"});
        QVERIFY(send(0, signedInstall(newNonce())).startsWith("HTTP/1.1 200 OK"));
        // SIGSTOP leaves the connections to Redis open but silent, so the backend has to time out;
        // with Redis ended, connecting would fail at once.
        QVERIFY(::kill(pid_t(m_redis->processId()), SIGSTOP) == 0);
        QTcpSocket waiting;
        waiting.connectToHost(QHostAddress::LocalHost, m_ports.at(0));
        QVERIFY(waiting.waitForConnected(5000));
        waiting.write(signedInstall(newNonce()));
        QVERIFY(waiting.waitForBytesWritten(5000));
        // Others on the same worker are answered while it waits.
        const QByteArray unsigned_ =
            "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        QVERIFY(send(0, unsigned_).startsWith("HTTP/1.1 401"));
        char peek = 0;
        // Asks the descriptor itself without waiting. -1 means that nothing has arrived yet: an
        // answer would give 1 and a closed connection 0. Peeking leaves any byte in place for
        // readAll() below.
        QCOMPARE(::recv(int(waiting.socketDescriptor()), &peek, 1, MSG_PEEK | MSG_DONTWAIT), ssize_t(-1));
        for (int i = 0; i < 5; ++i)
            QVERIFY(send(0, "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").startsWith("HTTP/1.1 404"));
        // It gets its refusal after a short time-out, never an unchecked pass.
        const QByteArray refused = readAll(waiting);
        QVERIFY2(refused.startsWith("HTTP/1.1 503") && refused.contains("replay check unavailable"),
                 refused.constData());
        QVERIFY(::kill(pid_t(m_redis->processId()), SIGCONT) == 0);
        // The macro evaluates its expression anew on each try, so every try carries a fresh nonce
        // and cannot be refused as a replay of the last.
        QTRY_VERIFY_WITH_TIMEOUT(send(0, signedInstall(newNonce())).startsWith("HTTP/1.1 200 OK"), 5000);
        QTRY_VERIFY(m_backends.first()->log().contains("client=127.0.0.1"));
    }

    void severalInstancesBehindNginx()
    {
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"});
        QVERIFY2(!nginx.isEmpty(), "nginx is not installed (scripts/install-deps)");
        QVERIFY(QSslSocket::supportsSsl());
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                       "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);

        // The shipped sample, with this test's ports and certificate.
        QFile sample(QStringLiteral(CORVANE_DEPLOY_DIR "/corvane.conf"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const quint16 port = freePort();
        QByteArray site = sample.readAll();
        // replace() does nothing when the text is not found, so these strings have to match the
        // sample exactly. 443 gives way to a free port, as a low port usually needs privileges.
        site.replace("listen [::]:443 ssl;", "")
            .replace("listen 443 ssl;", "listen 127.0.0.1:" + QByteArray::number(port) + " ssl;")
            .replace("127.0.0.1:8787", "127.0.0.1:" + QByteArray::number(m_ports.at(0)))
            .replace("127.0.0.1:8788", "127.0.0.1:" + QByteArray::number(m_ports.at(1)))
            .replace("/etc/ssl/corvane/fullchain.pem", dir.filePath("cert.pem").toUtf8())
            .replace("/etc/ssl/corvane/privkey.pem", dir.filePath("key.pem").toUtf8());
        QFile siteFile(dir.filePath("corvane.conf"));
        QVERIFY(siteFile.open(QIODevice::WriteOnly) && siteFile.write(site) == site.size());
        siteFile.close();
        const QByteArray temp = dir.path().toUtf8();
        // Staying in the foreground as a single process keeps nginx the direct child that
        // terminate() reaches. Its pid, log and temporary paths go into the test's folder, so it
        // need not write to system folders.
        const QByteArray main = "daemon off; master_process off; pid " + temp + "/nginx.pid; error_log " + temp
            + "/error.log;\nevents {}\nhttp {\n access_log off;\n client_body_temp_path " + temp
            + "/body;\n proxy_temp_path " + temp + "/proxy;\n fastcgi_temp_path " + temp
            + "/fastcgi;\n uwsgi_temp_path " + temp + "/uwsgi;\n scgi_temp_path " + temp + "/scgi;\n include " + temp
            + "/corvane.conf;\n}\n";
        QFile mainFile(dir.filePath("nginx.conf"));
        QVERIFY(mainFile.open(QIODevice::WriteOnly) && mainFile.write(main) == main.size());
        mainFile.close();

        // Declared after dir and so destroyed first, which ends nginx before its folder is
        // removed, also when a check fails.
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(nginx, {"-p", dir.path(), "-c", dir.filePath("nginx.conf")});
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            }(),
            server.readAll().constData(), 10000);

        const QByteArray body = "{\"action\":\"grammar\",\"text\":\"She go.\",\"native_language\":\"German\"}";
        const QByteArray request = signedPost("/api/generate", body, newNonce());
        const QByteArray stream = sendTls(port, request);
        QVERIFY2(stream.startsWith("HTTP/1.1 200 OK"), stream.constData());
        QVERIFY(stream.contains("text/event-stream"));
        QVERIFY(stream.contains("data: {\"candidates\""));
        // The zero-length chunk that ends a chunked HTTP/1.1 body: the stream came through nginx
        // to its end.
        QVERIFY(stream.endsWith("0\r\n\r\n"));
        // The replay is refused by whichever instance gets it.
        for (int i = 0; i < 2; ++i)
            QVERIFY(sendTls(port, request).startsWith("HTTP/1.1 401"));
        QVERIFY(sendTls(port, signedPost("/api/installs", QByteArray(2 * 1024 * 1024, '{'), newNonce()))
                    .startsWith("HTTP/1.1 413"));
        // The assistant's route takes its larger bodies through to the backend.
        const QByteArray agent =
            sendTls(port, signedPost("/api/agent/messages", QByteArray(3 * 1024 * 1024, '{'), newNonce()));
        // The body is only opening braces and so no valid JSON; 400 instead of 413 shows that its
        // 3 MiB passed the size limit, while the 5 MiB below do not.
        QVERIFY2(agent.startsWith("HTTP/1.1 400"), agent.left(200).constData());
        QVERIFY(sendTls(port, signedPost("/api/agent/messages", QByteArray(5 * 1024 * 1024, '{'), newNonce()))
                    .startsWith("HTTP/1.1 413"));
        server.terminate();
        server.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestBackendReplay)
#include "tst_backendreplay.moc"
