/*
 * Drives the assistant's client model against a backend running as a separate process, so signing,
 * transport, streaming and storage are tested together. startBackend() publishes the process's
 * address in an environment variable, the model sends its question there, and the tests wait on
 * pending() before they look at the chat. The backend's canned reply names the turn number and the
 * image count, which shows how much of the conversation it found behind the token. Environment
 * variables and the clock are shared by the whole test process, so init(), cleanup() and the tests
 * put them back.
 */
#include "assistant/engine/AssistantModel.h"
#include "core/GeminiService.h"
#include "support/BackendProcess.h"
#include "support/FixedClock.h"
#include "support/testenv.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

// The real corvane-backend process answering the assistant model's signed questions on loopback.
class TestAgentBackend : public QObject
{
    Q_OBJECT

    BackendProcess *m_backend = nullptr;
    // Null except in the Redis test. cleanup() stops it, so the server does not outlive a test
    // that fails half-way.
    QProcess *m_redis = nullptr;

    void startBackend(const QStringList &extra = {});
    void stopBackend();
    // One question in the model's current chat; the reply's text.
    static QString ask(AssistantModel &model, const QString &question);

private Q_SLOTS:
    void init();
    void cleanup();
    void answersAndContinuesAChat();
    void refusesWhatIsNotSignedRight();
    void stopAndRestartKeepTheConversation_data();
    void stopAndRestartKeepTheConversation();
    void instancesShareConversationsThroughRedis();
};

// A failing QVERIFY2 returns from this function only, not from the test that called it. Callers
// therefore have to check currentTestFailed() before they go on.
void TestAgentBackend::startBackend(const QStringList &extra)
{
    // Assigned before the start is checked, so cleanup() also disposes of a process that failed to
    // start properly.
    m_backend = new BackendProcess(this);
    QVERIFY2(m_backend->startWithFixtures({}, 11, 2, extra), m_backend->log().constData());
    // Set anew at each start, as the next process may have another address. After stopBackend() it
    // still names the old one, which is how a test asks a backend that is gone.
    qputenv("CORVANE_BACKEND_URL", m_backend->baseUrl());
}

void TestAgentBackend::init()
{
    // Chats are saved in the user's folders, and one left by an earlier test would change the
    // counts of loaded chats.
    TestEnv::resetUserFolders();
    qunsetenv("CORVANE_SIGNING_KEY");
}

// May be called twice: the pointer is cleared, so cleanup() does nothing more for a backend that a
// test has already stopped.
void TestAgentBackend::stopBackend()
{
    if (m_backend) {
        m_backend->stop();
        delete m_backend;
        m_backend = nullptr;
    }
}

void TestAgentBackend::cleanup()
{
    // The backend goes first, while the Redis server it may be using is still there.
    stopBackend();
    if (m_redis) {
        m_redis->terminate();
        m_redis->waitForFinished(5000);
        delete m_redis;
        m_redis = nullptr;
    }
    qunsetenv("CORVANE_SIGNING_KEY");
}

QString TestAgentBackend::ask(AssistantModel &model, const QString &question)
{
    model.setDraft(question);
    model.send();
    // Relies on send() having set pending() before it returns; otherwise the wait would be over
    // before the question had left.
    if (!QTest::qWaitFor([&model] { return !model.pending(); }, 15000))
        return QStringLiteral("(no end)");
    if (model.notice())
        return QStringLiteral("(notice) ") + *model.notice();
    // Without a notice the finished turn has been added to the chat, so the list is not empty
    // here.
    return model.current().turns.constLast().reply.text;
}

void TestAgentBackend::answersAndContinuesAChat()
{
    startBackend();
    if (QTest::currentTestFailed())
        return;
    AssistantModel model(QUuid::createUuid());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::cyan);
    QByteArray jpeg;
    {
        // The block closes the buffer before its bytes are used. The same bytes are compared at
        // the end with those reloaded from disk.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "JPEG"));
    }
    AssistantContext context;
    context.original = QStringLiteral("Wie geht's?");
    context.translation = QStringLiteral("How are you?");
    context.selection = QStringLiteral("How are you");
    context.selectedFrom = AssistantContext::SelectionSource::Translation;
    model.setContext(context);
    model.setAttachments({AssistantAttachment::make(jpeg)});
    model.addQuote(QStringLiteral("How are you"), QStringLiteral("formal?"));
    model.setDraft(QStringLiteral("Is this phrase right?"));
    // The spy has to be in place before send() to count the updates of the streamed reply, so
    // ask() is not used here.
    QSignalSpy pendingChanged(&model, &AssistantModel::pendingChanged);
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 15000);
    QVERIFY2(!model.notice(), qPrintable(model.notice().value_or(QString())));
    QVERIFY(pendingChanged.size() > 5); // streamed in many pieces

    const AssistantTurn first = model.current().turns.first();
    QVERIFY(first.reply.text.contains(QStringLiteral("turn 1 of this chat, 1 image(s) attached")));
    QVERIFY(!first.reply.summary.isEmpty());
    QCOMPARE(first.reply.sources.size(), 2);
    QCOMPARE(first.reply.searchSuggestions.size(), 1);
    QVERIFY(first.reply.searchGrounded);
    QVERIFY(model.current().continuationToken);

    model.setDraft(QStringLiteral("And in writing?"));
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 15000);
    QVERIFY2(!model.notice(), qPrintable(model.notice().value_or(QString())));
    // "turn 2" shows that the token led to the first turn, and "0 image(s)" that the earlier
    // picture is not counted as attached to this question.
    QVERIFY(model.current().turns.at(1).reply.text.contains(QStringLiteral("turn 2 of this chat, 0 image(s)")));

    // The chat reloads after a restart, as it was answered.
    AssistantModel restarted(model.installId());
    restarted.loadChats();
    // Loading goes on in the background, and a chat may be present as a summary first. Its turns
    // can be compared only when the full chat is there.
    QTRY_VERIFY(restarted.hasLoaded() && !restarted.current().isSummary());
    QCOMPARE(restarted.chats().size(), 1);
    QCOMPARE(restarted.current().turns.size(), 2);
    QCOMPARE(restarted.current().turns.first().attachments().first().data, jpeg);
    QCOMPARE(restarted.current().turns.first().quotes->first().note, std::optional<QString>("formal?"));
    // The log comes from another process and may lag behind the reply. Waiting for this line also
    // gives meaning to the next check, as the log has then reached the end of a request.
    QTRY_VERIFY(m_backend->log().contains("[Backend] POST /api/agent/messages status=200"));
    QVERIFY(!m_backend->log().contains("Is this phrase right?")); // no bodies in the log
}

void TestAgentBackend::refusesWhatIsNotSignedRight()
{
    startBackend();
    if (QTest::currentTestFailed())
        return;
    // Signed with another key: refused, the composer comes back with the backend's reason.
    qputenv("CORVANE_SIGNING_KEY", "another-key-0000");
    AssistantModel model(QUuid::createUuid());
    model.setDraft(QStringLiteral("Hello?"));
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 15000);
    QCOMPARE(model.notice(), std::optional<QString>("invalid signature"));
    QCOMPARE(model.draft(), QStringLiteral("Hello?"));
    QVERIFY(model.chats().isEmpty());

    // Signed right on a clock a minute and a half fast: the user is told why, and by how much.
    qunsetenv("CORVANE_SIGNING_KEY");
    Clock::setInstance(new FixedClock(QDateTime::currentDateTimeUtc().addSecs(90)));
    // No draft is set: the refused question went back to the composer and is sent again from
    // there.
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 15000);
    // The real clock returns before the checks below, which leave the function when they fail.
    Clock::resetInstance();
    // The model's clock stands still at 90 s ahead while the backend's moves on, so delay and
    // rounding can shift the difference by a second.
    const QRegularExpression skew(QStringLiteral("^this computer's clock is (89|90|91) s ahead of the server's "
                                                 "\\(at most 5 s allowed\\)$"));
    QVERIFY2(skew.match(model.notice().value_or(QString())).hasMatch(), qPrintable(model.notice().value_or(QString())));
    QVERIFY(model.chats().isEmpty());

    // Not signed at all.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(SignedEndpoint::backendBaseURL() + QStringLiteral("/api/agent/messages")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // An empty object is body enough, since the missing signature alone leads to 401.
    QNetworkReply *reply = network.post(request, QByteArray("{}"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    delete reply;
}

void TestAgentBackend::stopAndRestartKeepTheConversation_data()
{
    QTest::addColumn<QStringList>("store");
    QTest::newRow("default file") << QStringList();
    // The random name gives each run a new file, so no turns from an earlier run are in it.
    QTest::newRow("named file") << QStringList{"--conversation-store",
                                               TestEnv::outputDir() + "/conversations-"
                                                   + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite"};
}

void TestAgentBackend::stopAndRestartKeepTheConversation()
{
    QFETCH(QStringList, store);
    // Slow pieces, so that the reply can be stopped half-way.
    const QStringList slow = QStringList{"--chunk-delay", "40"} + store;
    startBackend(slow);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(m_backend->log().contains("conversations kept in sqlite:"));
    AssistantModel model(QUuid::createUuid());
    QVERIFY(ask(model, QStringLiteral("First question")).contains(QStringLiteral("turn 1 of this chat")));
    const std::optional<QString> firstToken = model.current().continuationToken;

    // Stopped half-way: nothing is committed and the chat keeps its token...
    model.setDraft(QStringLiteral("Second question"));
    model.send();
    // Waits for the first piece of text, so the cancel falls in the middle of the reply and not
    // before it.
    QTRY_VERIFY_WITH_TIMEOUT(model.pending() && !model.pending()->reply.text.isEmpty(), 10000);
    model.cancelRequest();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QCOMPARE(model.current().turns.size(), 1);
    QCOMPARE(model.current().continuationToken, firstToken);
    // ...which still continues the conversation.
    QVERIFY(ask(model, QStringLiteral("Second question")).contains(QStringLiteral("turn 2 of this chat")));

    // A failed reply (the backend gone) leaves it working too, and so does a restart.
    stopBackend();
    QVERIFY(ask(model, QStringLiteral("Third question")).startsWith(QStringLiteral("(notice)")));
    QCOMPARE(model.current().turns.size(), 2);
    startBackend(slow);
    if (QTest::currentTestFailed())
        return;
    // The new process can know of two earlier turns only from the file. Neither the cancelled
    // question nor the failed one was counted.
    QVERIFY(ask(model, QStringLiteral("Third question")).contains(QStringLiteral("turn 3 of this chat")));
    QCOMPARE(model.current().turns.size(), 3);
}

void TestAgentBackend::instancesShareConversationsThroughRedis()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("redis-server")).isEmpty(),
             "redis-server is not installed (scripts/install-deps)");
    quint16 port = 0;
    {
        // Port 0 lets the system choose a free port. The block closes the probe again, as the
        // server could not bind the port while it is held.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    m_redis = new QProcess(this);
    m_redis->setProcessChannelMode(QProcess::MergedChannels);
    m_redis->start(QStringLiteral("redis-server"),
                   {"--port", QString::number(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"});
    QByteArray output;
    // The condition is evaluated again and again, and readAll() returns only what is new. Adding
    // it to output finds the message even when it arrives in two pieces.
    QTRY_VERIFY2_WITH_TIMEOUT((output += m_redis->readAll()).contains("Ready to accept connections"),
                              output.constData(), 10000);
    const QStringList redis{"--conversation-store", QStringLiteral("redis://127.0.0.1:%1").arg(port)};

    // One instance answers, another continues; a restart loses nothing.
    startBackend(redis);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(m_backend->log().contains("conversations kept in redis://127.0.0.1:"));
    AssistantModel model(QUuid::createUuid());
    QVERIFY(ask(model, QStringLiteral("First question")).contains(QStringLiteral("turn 1 of this chat")));
    stopBackend();
    startBackend(redis);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ask(model, QStringLiteral("Second question")).contains(QStringLiteral("turn 2 of this chat")));

    // One key per turn, the earlier kept for the later (not copied into it), each with the stated expiry.
    QProcess cli;
    cli.start(QStringLiteral("redis-cli"),
              {"-p", QString::number(port), "--scan", "--pattern", "corvane:conversation:*"});
    QVERIFY(cli.waitForFinished(5000));
    // Two questions were answered, so two keys are expected. With no keys the split would still
    // give one empty element, a size of 1 and not 0.
    const QList<QByteArray> keys = cli.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(keys.size(), 2);
    for (const QByteArray &key : keys) {
        cli.start(QStringLiteral("redis-cli"), {"-p", QString::number(port), "TTL", QString::fromLatin1(key)});
        QVERIFY(cli.waitForFinished(5000));
        const int ttl = cli.readAllStandardOutput().trimmed().toInt();
        // Thirty days are 2592000 s, and up to a minute may have passed since the write: 2591941
        // to 2592000 is accepted. Redis answers -1 for a key without expiry, which fails too.
        QVERIFY2(ttl > 30 * 86400 - 60 && ttl <= 30 * 86400, QByteArray::number(ttl).constData());
    }

    // Redis gone: the question is refused with a reason, and the token stays for later.
    m_redis->terminate();
    // The server must be gone before the question is asked, or it might still answer.
    QVERIFY(m_redis->waitForFinished(5000));
    const std::optional<QString> token = model.current().continuationToken;
    QCOMPARE(ask(model, QStringLiteral("Third question")),
             QStringLiteral("(notice) The conversation store is unavailable. Try again later."));
    QCOMPARE(model.current().continuationToken, token);
}

QTEST_GUILESS_MAIN(TestAgentBackend)
#include "tst_agentbackend.moc"
