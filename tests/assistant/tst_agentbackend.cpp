#include "assistant/engine/AssistantModel.h"
#include "core/GeminiService.h"
#include "support/testenv.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// The real corvane-backend process answering the assistant model's signed questions on loopback.
class TestAgentBackend : public QObject
{
    Q_OBJECT

    QProcess *m_backend = nullptr;
    QByteArray m_log;

    void startBackend();

private Q_SLOTS:
    void init();
    void cleanup();
    void answersAndContinuesAChat();
    void refusesWhatIsNotSignedRight();
};

void TestAgentBackend::startBackend()
{
    m_backend = new QProcess(this);
    m_log.clear();
    connect(m_backend, &QProcess::readyReadStandardError, this, [this] { m_log += m_backend->readAllStandardError(); });
    m_backend->start(qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/backend/corvane-backend"),
                     {"--listen", "127.0.0.1:0", "--chunk-length", "11", "--chunk-delay", "2"});
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    QTRY_VERIFY2_WITH_TIMEOUT((match = listening.match(QString::fromUtf8(m_log))).hasMatch(), m_log.constData(), 10000);
    qputenv("CORVANE_BACKEND_URL", "http://127.0.0.1:" + match.captured(1).toLatin1());
}

void TestAgentBackend::init()
{
    TestEnv::resetUserFolders();
    qunsetenv("CORVANE_SIGNING_KEY");
}

void TestAgentBackend::cleanup()
{
    if (m_backend) {
        m_backend->terminate();
        m_backend->waitForFinished(5000);
        delete m_backend;
        m_backend = nullptr;
    }
    qunsetenv("CORVANE_SIGNING_KEY");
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
    QVERIFY(model.current().turns.at(1).reply.text.contains(QStringLiteral("turn 2 of this chat, 0 image(s)")));

    // The chat reloads after a restart, as it was answered.
    AssistantModel restarted(model.installId());
    restarted.loadChats();
    QCOMPARE(restarted.chats().size(), 1);
    QCOMPARE(restarted.current().turns.size(), 2);
    QCOMPARE(restarted.current().turns.first().attachments().first().data, jpeg);
    QCOMPARE(restarted.current().turns.first().quotes->first().note, std::optional<QString>("formal?"));
    QTRY_VERIFY(m_log.contains("[Backend] POST /api/agent/messages status=200"));
    QVERIFY(!m_log.contains("Is this phrase right?")); // no bodies in the log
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

    // Not signed at all.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(SignedEndpoint::backendBaseURL() + QStringLiteral("/api/agent/messages")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = network.post(request, QByteArray("{}"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    delete reply;
}

QTEST_GUILESS_MAIN(TestAgentBackend)
#include "tst_agentbackend.moc"
