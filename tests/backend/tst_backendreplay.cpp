#include "RequestVerifier.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

namespace {
const QByteArray Key = "corvane-dev-key!";

QString backendBinary()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/backend/corvane-backend");
}

QByteArray signedInstall(const QByteArray &nonce)
{
    const QByteArray body = "{\"install_id\":\"r\"}";
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    return "POST /api/installs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nX-Timestamp: " + timestamp + "\r\nX-Nonce: " + nonce
        + "\r\nX-Signature: " + RequestVerifier::expectedSignature(Key, timestamp, nonce, body) + "\r\nConnection: close\r\n\r\n"
        + body;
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

// Two real backend processes sharing their nonces through a real redis-server.
class TestBackendReplay : public QObject
{
    Q_OBJECT

    QProcess *m_redis = nullptr;
    quint16 m_redisPort = 0;
    QList<QProcess *> m_backends;
    QList<quint16> m_ports;
    QByteArray m_logs;

    void startRedis()
    {
        m_redis = new QProcess(this);
        m_redis->setProcessChannelMode(QProcess::MergedChannels);
        m_redis->start(QStringLiteral("redis-server"),
                       {"--port", QString::number(m_redisPort), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"});
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_redis->readAll()).contains("Ready to accept connections"), output.constData(), 10000);
    }

    void stopRedis()
    {
        if (!m_redis)
            return;
        m_redis->terminate();
        m_redis->waitForFinished(5000);
        delete m_redis;
        m_redis = nullptr;
    }

    void startBackend()
    {
        auto *backend = new QProcess(this);
        QByteArray *log = new QByteArray;
        connect(backend, &QProcess::readyReadStandardError, this, [this, backend, log] {
            const QByteArray more = backend->readAllStandardError();
            *log += more;
            m_logs += more;
        });
        connect(backend, &QObject::destroyed, this, [log] { delete log; });
        backend->start(backendBinary(), {"--listen", "127.0.0.1:0", "--replay-store",
                                         QStringLiteral("redis://127.0.0.1:%1").arg(m_redisPort)});
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch match;
        QTRY_VERIFY2_WITH_TIMEOUT((match = listening.match(QString::fromUtf8(*log))).hasMatch(), log->constData(), 10000);
        QVERIFY(log->contains("replay store redis://127.0.0.1:"));
        m_backends << backend;
        m_ports << quint16(match.captured(1).toUInt());
    }

    QByteArray send(int backend, const QByteArray &request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_ports.at(backend));
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(request);
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        }
        return socket.readAll();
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
        for (QProcess *backend : std::as_const(m_backends)) {
            backend->terminate();
            backend->waitForFinished(5000);
            delete backend;
        }
        m_backends.clear();
        m_ports.clear();
        stopRedis();
    }

    void nonceUsedOnOneInstanceIsRefusedOnTheOther()
    {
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
        const QByteArray refused = send(0, signedInstall(newNonce()));
        QVERIFY2(refused.startsWith("HTTP/1.1 503"), refused.constData());
        QVERIFY(refused.contains("replay check unavailable"));
        QVERIFY(send(1, signedInstall(newNonce())).startsWith("HTTP/1.1 503"));

        // Back once Redis is.
        startRedis();
        QTRY_VERIFY_WITH_TIMEOUT(send(0, signedInstall(newNonce())).startsWith("HTTP/1.1 200 OK"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestBackendReplay)
#include "tst_backendreplay.moc"
