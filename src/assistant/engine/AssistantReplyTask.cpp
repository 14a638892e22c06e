#include "assistant/engine/AssistantReplyTask.h"

#include "assistant/engine/AssistantService.h"

#include <QTimer>

AssistantReplyTask::AssistantReplyTask(QNetworkAccessManager *network, const AssistantRequest &request,
                                       const AssistantTurn &turn, const QString &trimmedDraft, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_turn(turn)
    , m_draft(trimmedDraft)
{
    // The stream sends on the next turn of the event loop, after send() has returned.
    m_stream = AssistantService::stream(network, request, this);
    // What still arrives between a cancel and the stream's stop is not shown.
    connect(m_stream, &AssistantStream::progress, this, [this](const AssistantReply &reply) {
        if (!m_cancelled)
            Q_EMIT progress(reply);
    });
    connect(m_stream, &AssistantStream::finished, this, &AssistantReplyTask::succeeded);
    connect(m_stream, &AssistantStream::failed, this, [this](const AssistantError &error) {
        Q_EMIT failed(m_cancelled ? AssistantError::cancellation() : error);
    });
    connect(m_stream, &StreamedCall::cancelled, this, [this] { Q_EMIT failed(AssistantError::cancellation()); });
}

void AssistantReplyTask::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (m_stream)
        QTimer::singleShot(0, m_stream, &AssistantStream::cancel);
}
