#include "core/RestingNetwork.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;

// A server that keeps its connections open (HTTP/1.1 keep-alive) and answers each request once
// told to; it notes the connections the client closes.
class KeepAliveServer : public QObject
{
    Q_OBJECT

public:
    KeepAliveServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_open.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_requests[socket] += socket->readAll();
                    if (m_answering)
                        answer(socket);
                });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_open.removeAll(socket);
                    ++closed;
                });
            }
        });
    }

    // The server's sockets go after the lists their signals touch: they must not report to them.
    ~KeepAliveServer() override
    {
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
    // From now on requests are answered, those waiting first.
    void startAnswering()
    {
        m_answering = true;
        for (QTcpSocket *socket : std::as_const(m_open))
            answer(socket);
    }
    int open() const { return int(m_open.size()); }
    int closed = 0;

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &pending = m_requests[socket];
        while (pending.contains("\r\n\r\n")) {
            pending.remove(0, pending.indexOf("\r\n\r\n") + 4);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok");
        }
    }

    QTcpServer m_server;
    QList<QTcpSocket *> m_open;
    QHash<QTcpSocket *, QByteArray> m_requests;
    bool m_answering = false;
};

// The connections Qt keeps after a request are let go once the manager has been at rest a while,
// never while a request runs.
class TestRestingNetwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionsGoAfterRest()
    {
        KeepAliveServer server;
        server.startAnswering();
        RestingNetworkAccessManager network(nullptr, 300ms);
        QSignalSpy released(&network, &RestingNetworkAccessManager::connectionsReleased);
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(server.url())));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        QCOMPARE(server.open(), 1); // kept alive for the next request
        reply.reset();
        QCOMPARE(network.requestsRunning(), 0);

        QVERIFY(released.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(server.closed, 1, 10000);
        QCOMPARE(server.open(), 0);

        // The next request opens a new connection.
        reply.reset(network.get(QNetworkRequest(server.url())));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        reply.reset();
        QVERIFY(released.wait(10000));
    }

    void runningRequestHoldsItsConnection()
    {
        KeepAliveServer server;
        RestingNetworkAccessManager network(nullptr, 200ms);
        QSignalSpy released(&network, &RestingNetworkAccessManager::connectionsReleased);
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(server.url())));
        QTRY_COMPARE_WITH_TIMEOUT(server.open(), 1, 10000);
        QCOMPARE(network.requestsRunning(), 1);
        // Well past the rest: the unanswered request keeps everything.
        QTest::qWait(1500);
        QCOMPARE(released.size(), 0);
        QCOMPARE(server.closed, 0);
        server.startAnswering();
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        // Finished but not yet deleted: still held.
        QTest::qWait(1000);
        QCOMPARE(released.size(), 0);
        reply.reset();
        QVERIFY(released.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(server.closed, 1, 10000);
    }

    // A reply deleted before it finished (its caller gone) does not hold the rest off.
    void deletedReplyEnds()
    {
        KeepAliveServer server;
        RestingNetworkAccessManager network(nullptr, 200ms);
        QSignalSpy released(&network, &RestingNetworkAccessManager::connectionsReleased);
        QNetworkReply *reply = network.get(QNetworkRequest(server.url()));
        QTRY_COMPARE_WITH_TIMEOUT(server.open(), 1, 10000);
        delete reply;
        QCOMPARE(network.requestsRunning(), 0);
        QVERIFY(released.wait(10000));
    }

    // The manager goes while requests run (its owner closed): its replies go with it, and
    // nothing of it is used after it has gone.
    void managerGoesWithRequestsRunning()
    {
        KeepAliveServer server;
        auto network = std::make_unique<RestingNetworkAccessManager>(nullptr, 200ms);
        QNetworkReply *running = network->get(QNetworkRequest(server.url()));
        QNetworkReply *other = network->get(QNetworkRequest(server.url()));
        QTRY_COMPARE_WITH_TIMEOUT(server.open(), 2, 10000);
        QCOMPARE(network->requestsRunning(), 2);
        QPointer<QNetworkReply> gone(running);
        Q_UNUSED(other);
        network.reset();
        QVERIFY(gone.isNull());
    }
};

QTEST_GUILESS_MAIN(TestRestingNetwork)
#include "tst_restingnetwork.moc"
