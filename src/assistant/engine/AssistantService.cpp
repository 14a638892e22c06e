#include "assistant/engine/AssistantService.h"

#include "core/NetworkReplies.h"

#include "core/GeminiError.h"
#include "core/SignedEndpoint.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
int s_idleTimeout = AssistantService::IdleTimeoutMs;
const QString AgentPath = QStringLiteral("/api/agent/messages");
}

AssistantStream *AssistantService::stream(QNetworkAccessManager *network, const AssistantRequest &request,
                                          QObject *parent)
{
    return new AssistantStream(network, request, parent);
}

QString AssistantService::tooLargeMessage()
{
    return QCoreApplication::translate("AssistantService", "This message is too large. Shorten it or remove the attachment.");
}

void AssistantService::setIdleTimeoutForTesting(int milliseconds)
{
    s_idleTimeout = milliseconds > 0 ? milliseconds : IdleTimeoutMs;
}

AssistantStream::AssistantStream(QNetworkAccessManager *network, const AssistantRequest &request, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_request(request)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this,
            [this] { finishWith(AssistantError{GeminiError::timedOut().description()}); });
    QMetaObject::invokeMethod(this, &AssistantStream::send, Qt::QueuedConnection);
}

AssistantStream::~AssistantStream()
{
    releaseReply();
}

void AssistantStream::cancel()
{
    finishWith(AssistantError::cancellation());
}

void AssistantStream::send()
{
    if (m_done)
        return;
    const QByteArray body = m_request.encode();
    if (body.size() > AssistantService::MaxBodyBytes) {
        finishWith(AssistantError{AssistantService::tooLargeMessage()});
        return;
    }
    GeminiError signError;
    std::optional<QNetworkRequest> request = SignedEndpoint::makeSignedRequest(AgentPath, body, &signError);
    if (!request) {
        finishWith(AssistantError{signError.description()});
        return;
    }
    request->setRawHeader("Accept", "text/event-stream");
    // Qt's own transfer time-out aborts like a cancel would; ours is reported as a time-out.
    request->setTransferTimeout(0);
    m_idleTimer.setInterval(s_idleTimeout);
    m_reply = m_network->post(*request, body);
    connect(m_reply, &QNetworkReply::readyRead, this, &AssistantStream::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &AssistantStream::onFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, &m_idleTimer, qOverload<>(&QTimer::start));
    connect(m_reply, &QNetworkReply::metaDataChanged, &m_idleTimer, qOverload<>(&QTimer::start));
    m_idleTimer.start();
}

int AssistantStream::statusCode() const
{
    const QVariant status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    return status.isValid() ? status.toInt() : 0;
}

void AssistantStream::onReadyRead()
{
    if (m_done)
        return;
    m_idleTimer.start();
    if (statusCode() == 200) {
        m_lines.append(m_reply->readAll());
        readLines(false);
    } else if (statusCode() != 0) {
        readErrorBody(false);
    }
}

void AssistantStream::onFinished()
{
    if (m_done)
        return;
    m_idleTimer.stop();
    const int status = statusCode();
    if (status == 0) {
        const QString description = m_reply->error() == QNetworkReply::NoError
            ? GeminiError::invalidResponse().description()
            : m_reply->errorString();
        finishWith(AssistantError{description});
        return;
    }
    if (status != 200) {
        readErrorBody(true);
        return;
    }
    m_lines.append(m_reply->readAll());
    if (!readLines(false))
        return;
    // A connection lost mid-body is the network's failure; a body that simply ended is ours.
    if (m_reply->error() != QNetworkReply::NoError) {
        finishWith(AssistantError{m_reply->errorString()});
        return;
    }
    if (!readLines(true))
        return;
    finishWith(AssistantError{AssistantEventReader::unfinishedMessage()});
}

void AssistantStream::readErrorBody(bool atEnd)
{
    const qsizetype room = AssistantService::MaxErrorBodyBytes - m_buffer.size();
    if (room > 0)
        m_buffer += m_reply->read(room);
    if (!atEnd && m_buffer.size() < AssistantService::MaxErrorBodyBytes)
        return;
    const auto event = AssistantEventReader::decodeEvent(m_buffer);
    if (event && event->error) {
        finishWith(AssistantError{*event->error});
        return;
    }
    finishWith(AssistantError{QCoreApplication::translate("AssistantService", "AI Assistant request failed (%1).").arg(statusCode())});
}

bool AssistantStream::readLines(bool atEnd)
{
    return m_lines.drainLines(atEnd, [this](const QByteArray &line) { return handleLine(line); });
}

bool AssistantStream::handleLine(const QByteArray &line)
{
    if (m_done)
        return false;
    switch (m_reader.handleLine(line)) {
    case AssistantEventReader::Step::Continue:
        return true;
    case AssistantEventReader::Step::Updated: {
        // A listener may cancel, or delete us, while it handles the update.
        const QPointer<AssistantStream> self(this);
        Q_EMIT progress(m_reader.runningReply());
        return self && !m_done;
    }
    case AssistantEventReader::Step::Final:
        m_done = true;
        m_idleTimer.stop();
        releaseReply();
        Q_EMIT finished(m_reader.finalReply(), m_reader.token());
        return false;
    case AssistantEventReader::Step::Failed:
        finishWith(m_reader.error());
        return false;
    }
    return false;
}

void AssistantStream::finishWith(const AssistantError &error)
{
    if (m_done)
        return;
    m_done = true;
    m_idleTimer.stop();
    releaseReply();
    Q_EMIT failed(error);
}

void AssistantStream::releaseReply()
{
    releaseNetworkReply(m_reply, this);
}
