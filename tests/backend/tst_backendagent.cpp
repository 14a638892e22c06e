#include "RequestVerifier.h"
#include "support/BackendProcess.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <signal.h>

namespace {
const QByteArray Key = "corvane-dev-key!";
const QString Install = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

QString newChat()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One answer of the agent call: a status and, for 200, its events.
struct AgentReply
{
    int status = 0;
    QByteArray date;
    QByteArray body;

    QList<QJsonObject> events() const
    {
        QList<QJsonObject> events;
        for (const QByteArray &line : body.split('\n')) {
            if (line.startsWith("data: "))
                events << QJsonDocument::fromJson(line.mid(6)).object();
        }
        return events;
    }
    QString field(const char *name) const
    {
        QString value;
        for (const QJsonObject &event : events())
            value += event.value(QLatin1String(name)).toString();
        return value;
    }
    QString token() const { return field("continuation_token"); }
    QString error() const
    {
        return status == 200 ? field("error") : QJsonDocument::fromJson(body).object().value("error").toString();
    }
    // The scripted reply says which turn of its conversation it answers; 0 when none.
    int turn() const
    {
        static const QRegularExpression turn(QStringLiteral("turn (\\d+) of this chat"));
        return turn.match(field("text")).captured(1).toInt();
    }
};

// An OpenAI-compatible upstream: a question with FLOOD gets an answer of 30 MB, one with BREAK
// some text and then a close without the end, anything else a short answer.
class Upstream : public QObject
{
public:
    Upstream()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    const qsizetype headEnd = request.indexOf("\r\n\r\n");
                    const QRegularExpression length(QStringLiteral("(?i)content-length: *(\\d+)"));
                    const qsizetype declared =
                        length.match(QString::fromLatin1(request.left(headEnd))).captured(1).toLongLong();
                    if (headEnd < 0 || request.size() < headEnd + 4 + declared || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    answer(socket, request.mid(headEnd + 4));
                });
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()); }

private:
    static QByteArray event(const QByteArray &text)
    {
        return R"(data: {"choices":[{"delta":{"content":")" + text + "\"}}]}\n\n";
    }

    static void answer(QTcpSocket *socket, const QByteArray &body)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        if (body.contains("FLOOD")) {
            socket->write(event(QByteArray(1000, 'x')).repeated(30 * 1000) + "data: [DONE]\n\n");
        } else if (body.contains("BREAK")) {
            socket->write(event("Half an answer"));
            socket->disconnectFromHost();
        } else {
            socket->write(event("Fine.") + "data: [DONE]\n\n");
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
};
}

// The assistant's agent call of the real corvane-backend process, spoken to over loopback: what it
// keeps of conversations, what it holds of an answer, and what it says to a client whose clock is off.
class TestBackendAgent : public QObject
{
    Q_OBJECT

    BackendProcess *m_backend = nullptr;
    QProcess *m_redis = nullptr;
    quint16 m_redisPort = 0;
    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;

    void startBackend(const QStringList &arguments)
    {
        delete m_backend;
        m_backend = new BackendProcess(this);
        // Every client here comes from one address, many at once: the per-address limit has
        // tests of its own, and so have the shares of an address.
        QVERIFY2(m_backend->start(arguments + QStringList{"--rate-limit", "0", "--connections-per-address", "0"}),
                 m_backend->log().constData());
    }

    void startRedis(const QStringList &extra = {})
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("redis-server")).isEmpty(),
                 "redis-server is not installed (scripts/install-deps)");
        m_redisPort = freePort();
        m_redis = new QProcess(this);
        m_redis->setProcessChannelMode(QProcess::MergedChannels);
        m_redis->start(QStringLiteral("redis-server"),
                       QStringList{"--port", QString::number(m_redisPort), "--bind", "127.0.0.1", "--save", "",
                                   "--appendonly", "no"}
                           + extra);
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_redis->readAll()).contains("Ready to accept connections"),
                                  output.constData(), 10000);
    }

    QByteArray redisCli(const QStringList &arguments)
    {
        QProcess cli;
        cli.start(QStringLiteral("redis-cli"), QStringList{"-p", QString::number(m_redisPort)} + arguments);
        cli.waitForFinished(10000);
        return cli.readAllStandardOutput().trimmed();
    }

    QNetworkReply *send(const QString &chat, const QString &message, const QString &token = QString(),
                        qint64 clockOffset = 0)
    {
        QJsonObject object{{"install_id", Install}, {"chat_id", chat}, {"message", message}};
        if (!token.isEmpty())
            object.insert(QStringLiteral("continuation_token"), token);
        const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch() + clockOffset);
        const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QNetworkRequest request(
            QUrl(QString::fromLatin1(m_backend->baseUrl()) + QStringLiteral("/api/agent/messages")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("X-Timestamp", timestamp);
        request.setRawHeader("X-Nonce", nonce);
        request.setRawHeader("X-Signature", RequestVerifier::expectedSignature(Key, timestamp, nonce, body));
        return m_network.post(request, body);
    }

    static AgentReply wait(QNetworkReply *reply, int timeoutMs = 30000)
    {
        AgentReply result;
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, timeoutMs))
            return result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.date = reply->rawHeader("Date");
        result.body = reply->readAll();
        reply->deleteLater();
        return result;
    }

    AgentReply ask(const QString &chat, const QString &message, const QString &token = QString())
    {
        return wait(send(chat, message, token));
    }

    // The same question over a connection of its own (HTTP/1.0: the answer ends with the close), so
    // that many can wait at once.
    QTcpSocket *sendRaw(const QString &chat, const QString &message, const QString &token = QString())
    {
        QJsonObject object{{"install_id", Install}, {"chat_id", chat}, {"message", message}};
        if (!token.isEmpty())
            object.insert(QStringLiteral("continuation_token"), token);
        const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
        const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        auto *socket = new QTcpSocket(this);
        socket->connectToHost(QHostAddress::LocalHost, m_backend->port());
        socket->write("POST /api/agent/messages HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: "
                      + QByteArray::number(body.size()) + "\r\nX-Timestamp: " + timestamp + "\r\nX-Nonce: " + nonce
                      + "\r\nX-Signature: " + RequestVerifier::expectedSignature(Key, timestamp, nonce, body)
                      + "\r\n\r\n" + body);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->setProperty("answer", socket->property("answer").toByteArray() + socket->readAll());
        });
        return socket;
    }

    static AgentReply waitRaw(QTcpSocket *socket, int timeoutMs = 30000)
    {
        AgentReply result;
        if (!QTest::qWaitFor([socket] { return socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs))
            return result;
        const QByteArray answer = socket->property("answer").toByteArray() + socket->readAll();
        socket->deleteLater();
        result.status = answer.startsWith("HTTP/1.") ? answer.mid(9, 3).toInt() : 0;
        result.body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        return result;
    }

    // What the store holds on disk or in Redis, in bytes.
    qint64 storeBytes(const QString &path)
    {
        if (m_redis)
            return QRegularExpression(QStringLiteral("used_memory:(\\d+)"))
                .match(QString::fromLatin1(redisCli({"INFO", "memory"})))
                .captured(1)
                .toLongLong();
        return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
    }

    // The store's option for a row of the stores' table; starts Redis for "redis".
    QStringList storeArguments(const QString &store, const QString &path, const QStringList &redisExtra = {})
    {
        if (store == QLatin1String("redis")) {
            startRedis(redisExtra);
            return {"--conversation-store", QStringLiteral("redis://127.0.0.1:%1").arg(m_redisPort)};
        }
        return {"--conversation-store", store == QLatin1String("memory") ? QStringLiteral("memory") : path};
    }

    // The backend's log line for a finished agent call that holds `note`.
    bool logged(const QByteArray &note)
    {
        return QTest::qWaitFor([&] { return m_backend->log().contains(note); }, 5000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void cleanup()
    {
        delete m_backend;
        m_backend = nullptr;
        if (m_redis) {
            ::kill(pid_t(m_redis->processId()), SIGCONT);
            m_redis->terminate();
            m_redis->waitForFinished(5000);
            delete m_redis;
            m_redis = nullptr;
        }
        qunsetenv("CORVANE_OPENAI_BASE_URL");
    }

    void clockSkewIsNamedAndEveryAnswerIsDated()
    {
        startBackend({"--provider", "scripted", "--chunk-delay", "0", "--conversation-store", "memory"});
        if (QTest::currentTestFailed())
            return;
        const auto isNow = [](const QByteArray &date) {
            const QDateTime at =
                QDateTime::fromString(QString::fromLatin1(date.chopped(4) + " +0000"), Qt::RFC2822Date);
            return date.endsWith(" GMT") && qAbs(at.secsTo(QDateTime::currentDateTimeUtc())) <= 2;
        };

        // A clock a minute fast: refused, saying by how much, and the answer says the server's time.
        const AgentReply fast = wait(send(newChat(), QStringLiteral("Hello?"), QString(), 60));
        QCOMPARE(fast.status, 401);
        const QRegularExpression ahead(QStringLiteral("^this computer's clock is (\\d+) s ahead of the server's "
                                                      "\\(at most 5 s allowed\\)$"));
        const QRegularExpressionMatch match = ahead.match(fast.error());
        QVERIFY2(match.hasMatch(), qPrintable(fast.error()));
        QVERIFY(qAbs(match.captured(1).toInt() - 60) <= 1);
        QVERIFY2(isNow(fast.date), fast.date.constData());
        const AgentReply slow = wait(send(newChat(), QStringLiteral("Hello?"), QString(), -400));
        QCOMPARE(slow.status, 401);
        QVERIFY2(slow.error().contains(QStringLiteral("s behind the server's (at most 300 s allowed)")),
                 qPrintable(slow.error()));

        // The honest client beside it: a streamed answer, dated too.
        const AgentReply honest = ask(newChat(), QStringLiteral("Hello?"));
        QCOMPARE(honest.status, 200);
        QVERIFY(!honest.token().isEmpty());
        QVERIFY2(isNow(honest.date), honest.date.constData());

        // So are refusals of the HTTP engine itself.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_backend->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("NOT HTTP AT ALL\r\n\r\n");
        QByteArray answer;
        QVERIFY(QTest::qWaitFor([&] { return (answer += socket.readAll()).contains("\r\n\r\n"); }, 5000));
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        const QRegularExpression date(QStringLiteral("\r\nDate: ([^\r]+)\r\n"));
        QVERIFY2(isNow(date.match(QString::fromLatin1(answer)).captured(1).toLatin1()), answer.constData());

        // And the refusal of a connection beyond the cap.
        startBackend({"--provider", "scripted", "--conversation-store", "memory", "--max-connections", "1"});
        if (QTest::currentTestFailed())
            return;
        QTcpSocket held;
        held.connectToHost(QHostAddress::LocalHost, m_backend->port());
        QVERIFY(held.waitForConnected(5000));
        // Reading a body: a complete head keeps its place (one without would make room). The
        // interim answer says the head has been read.
        held.write("POST /api/installs HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n");
        answer.clear();
        QVERIFY(QTest::qWaitFor([&] { return (answer += held.readAll()).contains("100 Continue"); }, 5000));
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, m_backend->port());
        answer.clear();
        QVERIFY(QTest::qWaitFor([&] { return (answer += refused.readAll()).contains("\r\n\r\n"); }, 5000));
        QVERIFY2(answer.startsWith("HTTP/1.1 503"), answer.constData());
        QVERIFY2(isNow(date.match(QString::fromLatin1(answer)).captured(1).toLatin1()), answer.constData());
    }

    void longAnswerFailsCleanlyAndFailuresAreLogged()
    {
        Upstream upstream;
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        startBackend({"--provider", "openai", "--conversation-store", "memory"});
        if (QTest::currentTestFailed())
            return;
        const int before = m_backend->peakMemoryMiB();

        // 30 MB of answer: cut after what a conversation can hold, with a reason, holding little.
        const AgentReply flood = ask(newChat(), QStringLiteral("FLOOD"));
        QCOMPARE(flood.status, 200);
        QCOMPARE(flood.error(), QStringLiteral("The answer was longer than 100000 characters."));
        QVERIFY(flood.token().isEmpty());
        QVERIFY(flood.field("text").size() <= 100000);
        QVERIFY2(m_backend->peakMemoryMiB() - before < 20, QByteArray::number(m_backend->peakMemoryMiB() - before));
        QVERIFY2(logged("status=200"), m_backend->log().constData());
        QVERIFY2(logged("(stream cut: The answer was longer than 100000 characters.)"), m_backend->log().constData());

        // An upstream that breaks off after the stream began: an error event, and the log says so.
        const AgentReply broken = ask(newChat(), QStringLiteral("BREAK"));
        QCOMPARE(broken.status, 200);
        QVERIFY(!broken.error().isEmpty());
        QVERIFY(broken.token().isEmpty());
        QVERIFY2(logged("(stream cut: upstream ended the stream without [DONE])"), m_backend->log().constData());

        // An ordinary question is answered and kept.
        const AgentReply honest = ask(newChat(), QStringLiteral("How are you?"));
        QCOMPARE(honest.status, 200);
        QCOMPARE(honest.field("text"), QStringLiteral("Fine."));
        QVERIFY(!honest.token().isEmpty());
    }

    void forksShareTheirHistory_data()
    {
        QTest::addColumn<QString>("store");
        QTest::newRow("memory") << "memory";
        QTest::newRow("file") << "file";
        QTest::newRow("redis") << "redis";
    }

    void forksShareTheirHistory()
    {
        QFETCH(QString, store);
        const QString path = m_dir.filePath(QStringLiteral("forks-%1.sqlite").arg(store));
        const QStringList arguments = storeArguments(store, path);
        if (QTest::currentTestFailed())
            return;
        // Slow replies, so that every fork has read the conversation before the first is kept.
        startBackend(QStringList{"--provider", "scripted", "--chunk-length", "40", "--chunk-delay", "150"} + arguments);
        if (QTest::currentTestFailed())
            return;

        // Four turns of 22,000 characters each: 88,000 characters of history.
        const QString chat = newChat();
        QString token;
        for (int turn = 1; turn <= 4; ++turn) {
            const AgentReply reply = waitRaw(sendRaw(chat, QString(22000, QLatin1Char('a' + turn)), token));
            QCOMPARE(reply.turn(), turn);
            token = reply.token();
        }

        // One token continued 100 times at once: each fork has the whole history, and the store
        // grows by the forks' own turns only (copies would be 100 x 88 KB).
        const qint64 before = storeBytes(path);
        QList<QTcpSocket *> sockets;
        for (int i = 0; i < 100; ++i)
            sockets << sendRaw(chat, QStringLiteral("Fork %1?").arg(i), token);
        QStringList forks;
        for (QTcpSocket *socket : std::as_const(sockets)) {
            const AgentReply fork = waitRaw(socket);
            QCOMPARE(fork.status, 200);
            QCOMPARE(fork.turn(), 5);
            forks << fork.token();
        }
        if (store != QLatin1String("memory")) {
            const qint64 grown = storeBytes(path) - before;
            QVERIFY2(grown < 2 * 1024 * 1024, QByteArray::number(grown));
        }

        // Each fork goes on with the shared history, and the honest chat beside them too.
        for (const QString &fork : {forks.first(), forks.last()})
            QCOMPARE(waitRaw(sendRaw(chat, QStringLiteral("And then?"), fork)).turn(), 6);
        const QString honest = newChat();
        const AgentReply first = waitRaw(sendRaw(honest, QStringLiteral("Hello?")));
        QCOMPARE(waitRaw(sendRaw(honest, QStringLiteral("Again?"), first.token())).turn(), 2);
    }

    void storeKeepsItsBudgetOldestFirst_data()
    {
        QTest::addColumn<QString>("store");
        QTest::newRow("memory") << "memory";
        QTest::newRow("file") << "file";
        QTest::newRow("redis") << "redis";
    }

    void storeKeepsItsBudgetOldestFirst()
    {
        QFETCH(QString, store);
        const QString path = m_dir.filePath(QStringLiteral("budget-%1.sqlite").arg(store));
        // Redis as the README runs it for conversations: a memory cap, least recently used out.
        const QStringList arguments =
            storeArguments(store, path, {"--maxmemory", "12mb", "--maxmemory-policy", "allkeys-lru"});
        if (QTest::currentTestFailed())
            return;
        const QStringList budget =
            store == QLatin1String("redis") ? QStringList() : QStringList{"--conversation-budget", "4"};
        startBackend(QStringList{"--provider", "scripted", "--chunk-length", "400", "--chunk-delay", "0"} + arguments
                     + budget);
        if (QTest::currentTestFailed())
            return;

        // Many chats at once are all kept (the memory store used to forget everyone past 512).
        QList<QPair<QString, QString>> chats;
        const int chatCount = store == QLatin1String("memory") ? 600 : 50;
        for (int i = 0; i < chatCount; ++i) {
            const QString chat = newChat();
            const AgentReply reply = ask(chat, QStringLiteral("Question %1").arg(i));
            QCOMPARE(reply.turn(), 1);
            chats.append({chat, reply.token()});
        }
        for (auto &[chat, token] : chats) {
            const AgentReply reply = ask(chat, QStringLiteral("Again"), token);
            QCOMPARE(reply.turn(), 2);
            token = reply.token();
        }

        // A flood of big conversations, 12 MB in all: the store keeps its budget by letting the
        // least recently continued go, and nobody is refused; an honest chat going on is kept.
        const QString honest = newChat();
        QString honestToken;
        for (int i = 0; i < 240; ++i) {
            const AgentReply flood = ask(newChat(), QString(50000, QLatin1Char('f')));
            QCOMPARE(flood.status, 200);
            QVERIFY2(!flood.token().isEmpty(), flood.body.constData());
            if (i % 20 == 0) {
                const AgentReply reply = ask(honest, QStringLiteral("Still there?"), honestToken);
                QCOMPARE(reply.turn(), i / 20 + 1);
                honestToken = reply.token();
            }
        }
        if (store == QLatin1String("redis")) {
            // Redis keeps its cap by its own least-recently-used choice.
            const QString stats = QString::fromLatin1(redisCli({"INFO", "stats"}));
            QVERIFY2(QRegularExpression(QStringLiteral("evicted_keys:(\\d+)")).match(stats).captured(1).toInt() > 0,
                     qPrintable(stats));
            QVERIFY(storeBytes(path) <= 12 * 1024 * 1024);
            return;
        }
        // The chats from before the flood went first: they start afresh.
        QCOMPARE(ask(chats.first().first, QStringLiteral("Remember me?"), chats.first().second).turn(), 1);
        if (store == QLatin1String("file")) {
            const qint64 size = storeBytes(path);
            qInfo() << "file store on disk, with its WAL:" << size;
            QVERIFY2(size < 12 * 1024 * 1024, QByteArray::number(size));
        }
    }

    void conversationsFromBeforeGoOn_data()
    {
        QTest::addColumn<QString>("store");
        QTest::newRow("file") << "file";
        QTest::newRow("redis") << "redis";
    }

    // A store written before turns were linked: each conversation there is one whole entry.
    void conversationsFromBeforeGoOn()
    {
        QFETCH(QString, store);
        const QString path = m_dir.filePath(QStringLiteral("before.sqlite"));
        const QString chat = newChat();
        const QString token = QStringLiteral("old-token-0123456789ab");
        const QByteArray messages = R"([{"role":"user","content":"Hi"},{"role":"assistant","content":"Hello"}])";
        const QStringList arguments = storeArguments(store, path);
        if (QTest::currentTestFailed())
            return;
        if (store == QLatin1String("redis")) {
            const QJsonObject entry{
                {"install_id", Install}, {"chat_id", chat}, {"messages", QJsonDocument::fromJson(messages).array()}};
            QCOMPARE(redisCli({"SET", "corvane:conversation:" + token,
                               QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)), "EX", "1000"}),
                     QByteArray("OK"));
        } else {
            QFile::remove(path);
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("before"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(
                QStringLiteral("CREATE TABLE conversations (token TEXT PRIMARY KEY, install_id TEXT NOT NULL, "
                               "chat_id TEXT NOT NULL, messages TEXT NOT NULL, stored_ms INTEGER NOT NULL)")));
            QVERIFY(query.exec(QStringLiteral("CREATE INDEX conversations_stored ON conversations (stored_ms)")));
            query.prepare(QStringLiteral("INSERT INTO conversations VALUES (?, ?, ?, ?, ?)"));
            query.addBindValue(token);
            query.addBindValue(Install);
            query.addBindValue(chat);
            query.addBindValue(QString::fromUtf8(messages));
            query.addBindValue(QDateTime::currentMSecsSinceEpoch());
            QVERIFY(query.exec());
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("before"));
        startBackend(QStringList{"--provider", "scripted", "--chunk-length", "400", "--chunk-delay", "0"} + arguments);
        if (QTest::currentTestFailed())
            return;
        const AgentReply second = ask(chat, QStringLiteral("And now?"), token);
        QCOMPARE(second.turn(), 2);
        QCOMPARE(ask(chat, QStringLiteral("And then?"), second.token()).turn(), 3);
        // The old token was continued: it starts afresh now.
        QCOMPARE(ask(chat, QStringLiteral("Again?"), token).turn(), 1);
    }

    void writesFailedDuringARedisStallAreNeverKept()
    {
        startRedis();
        if (QTest::currentTestFailed())
            return;
        startBackend({"--provider", "scripted", "--chunk-length", "400", "--chunk-delay", "0", "--conversation-store",
                      QStringLiteral("redis://127.0.0.1:%1").arg(m_redisPort)});
        if (QTest::currentTestFailed())
            return;
        const QString honest = newChat();
        const AgentReply first = ask(honest, QStringLiteral("Hello?"));
        QCOMPARE(first.turn(), 1);
        const QByteArray keys = redisCli({"--scan", "--pattern", "corvane:conversation:*"});

        // Redis stops: 800 replies of 90,000 characters each cannot be kept. Each client is told so,
        // what waits on Redis stays bounded (the rest are refused at once), and none of them is
        // kept once Redis comes back.
        QVERIFY(::kill(pid_t(m_redis->processId()), SIGSTOP) == 0);
        const int before = m_backend->peakMemoryMiB();
        QList<QTcpSocket *> waiting;
        int sent = 0;
        int failed = 0;
        while (sent < 800 || !waiting.isEmpty()) {
            while (sent < 800 && waiting.size() < 30) {
                waiting << sendRaw(newChat(), QString(90000, QLatin1Char('s')));
                ++sent;
            }
            const AgentReply reply = waitRaw(waiting.takeFirst());
            QCOMPARE(reply.status, 200);
            QVERIFY(reply.token().isEmpty());
            failed +=
                reply.error() == QStringLiteral("This reply couldn’t be kept in the conversation. Please try again.");
        }
        QCOMPARE(failed, 800);
        const int grown = m_backend->peakMemoryMiB() - before;
        qInfo() << "peak memory grew by" << grown << "MiB";
        QVERIFY2(grown < 60, QByteArray::number(grown));

        QVERIFY(::kill(pid_t(m_redis->processId()), SIGCONT) == 0);
        // Redis works through what was sent before it stopped; afterwards only the honest turn is there.
        AgentReply back;
        QVERIFY(QTest::qWaitFor(
            [&] { return (back = ask(honest, QStringLiteral("Back?"), first.token())).turn() == 2; }, 20000));
        QVERIFY(!back.token().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(redisCli({"DBSIZE"}).toInt(), 2, 20000);
        QVERIFY(redisCli({"--scan", "--pattern", "corvane:conversation:*"}).contains(keys));
    }
};

QTEST_GUILESS_MAIN(TestBackendAgent)
#include "tst_backendagent.moc"
