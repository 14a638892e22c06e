#pragma once

#include "assistant/engine/AssistantChat.h"
#include "assistant/engine/AssistantRequest.h"

#include <QObject>
#include <QPointer>

class AssistantStream;
class QNetworkAccessManager;

// The running reply of one sent question: the request, the turn as sent and the draft as it was
// at sending. It ends with succeeded() or failed(); cancel() only marks it, and the stream stops
// at its next step. A reply that arrives after a cancel counts as cancelled.
class AssistantReplyTask : public QObject
{
    Q_OBJECT
public:
    AssistantReplyTask(QNetworkAccessManager *network, const AssistantRequest &request, const AssistantTurn &turn,
                       const QString &trimmedDraft, QObject *parent = nullptr);

    void cancel();
    bool isCancelled() const { return m_cancelled; }

    const AssistantRequest &request() const { return m_request; }
    const AssistantTurn &turn() const { return m_turn; }
    const QString &trimmedDraft() const { return m_draft; }

Q_SIGNALS:
    void progress(const AssistantReply &reply);
    void succeeded(const AssistantReply &reply, const QString &continuationToken);
    // A cancellation included: isCancelled() tells.
    void failed(const AssistantError &error);

private:
    AssistantRequest m_request;
    AssistantTurn m_turn;
    QString m_draft;
    QPointer<AssistantStream> m_stream;
    bool m_cancelled = false;
};
