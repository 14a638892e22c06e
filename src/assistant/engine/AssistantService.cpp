/*
 * Runs one question as a signed call and turns the event stream that answers it into signals.
 * StreamedCall drives the steps: prepare() builds the request, handleLine() passes each line to
 * m_reader, and linesHandled() reports the text gathered so far. The reader holds the growing
 * reply, and m_progressPending links the two, so several updates can share one progress signal.
 * Failures are brought into BackendError form and leave through reportFailure().
 */
#include "assistant/engine/AssistantService.h"

#include "core/SignedEndpoint.h"

#include <QCoreApplication>

namespace {
const QString AgentPath = QStringLiteral("/api/agent/messages");
}

AssistantStream *AssistantService::stream(QNetworkAccessManager *network, const AssistantRequest &request,
                                          QObject *parent)
{
    return new AssistantStream(network, request, parent);
}

QString AssistantService::tooLargeMessage()
{
    return QCoreApplication::translate("AssistantService",
                                       "This message is too large. Shorten it or remove the attachment.");
}

AssistantStream::AssistantStream(QNetworkAccessManager *network, const AssistantRequest &request, QObject *parent)
    : StreamedCall(network, AssistantService::IdleTimeoutMs, parent)
    , m_request(request)
{
}

std::optional<StreamedCall::Outgoing> AssistantStream::prepare(BackendError *error)
{
    const QByteArray body = m_request.encode();
    // The limit applies to the encoded body, and a body of exactly that size still passes. Base64
    // makes four bytes of three, so 2,700,000 bytes of image data alone fill the 3,600,000.
    if (body.size() > AssistantService::MaxBodyBytes) {
        *error = BackendError::apiError(0, AssistantService::tooLargeMessage());
        return std::nullopt;
    }
    std::optional<QNetworkRequest> request = SignedEndpoint::makeSignedRequest(AgentPath, body, error);
    if (!request)
        return std::nullopt;
    request->setRawHeader("Accept", "text/event-stream");
    // The signature was made over this same body, so it must go out unchanged; encoding again
    // after an edit would need a new signature.
    return Outgoing{*request, body};
}

BackendError AssistantStream::errorFromBody(int status, const QByteArray &body) const
{
    const auto event = AssistantEventReader::decodeEvent(body);
    // An error body in the form of an event supplies its own message; otherwise the text names the
    // status, as in "AI Assistant request failed (503)."
    if (event && event->error)
        return BackendError::apiError(status, *event->error);
    return BackendError::apiError(
        status, QCoreApplication::translate("AssistantService", "AI Assistant request failed (%1).").arg(status));
}

void AssistantStream::reportFailure(const BackendError &error)
{
    // The assistant's own wording is the message alone; other failures read as the client's.
    Q_EMIT failed(AssistantError{error.kind() == BackendError::Kind::ApiError ? error.message() : error.description()});
}

bool AssistantStream::handleLine(const QByteArray &line)
{
    switch (m_reader.handleLine(line)) {
    case AssistantEventReader::Step::Continue:
        return true;
    case AssistantEventReader::Step::Updated:
        m_progressPending = true;
        return true;
    case AssistantEventReader::Step::Final: {
        // What the last lines added is shown before the end, as it would be without it.
        if (!linesHandled())
            return false;
        // Both values are copied out of the reader before complete() and the signal, and no member
        // is touched after the emit.
        const AssistantReply reply = m_reader.finalReply();
        const QString token = m_reader.token();
        if (complete())
            Q_EMIT finished(reply, token);
        return false;
    }
    case AssistantEventReader::Step::Failed:
        fail(BackendError::apiError(0, m_reader.error().message));
        return false;
    }
    return false;
}

bool AssistantStream::linesHandled()
{
    if (!m_progressPending)
        return true;
    // Cleared before the signal goes out, so one update is reported once. Five updates in a read
    // give one progress(), and a second call without new text emits nothing.
    m_progressPending = false;
    const AssistantReply reply = m_reader.runningReply();
    return deliver([&] { Q_EMIT progress(reply); });
}

void AssistantStream::handleEnd()
{
    // Running out of lines counts as a failure even when text has already been shown, since only a
    // final event completes a reply.
    fail(BackendError::apiError(0, AssistantEventReader::unfinishedMessage()));
}
