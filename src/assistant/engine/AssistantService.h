#pragma once

#include "assistant/engine/AssistantEventReader.h"
#include "assistant/engine/AssistantReply.h"
#include "assistant/engine/AssistantRequest.h"
#include "core/StreamedCall.h"

#include <QByteArray>
#include <QObject>

class QNetworkAccessManager;

// One question to the backend's agent call and its streamed answer, with StreamedCall's life
// cycle: it ends with exactly one of finished(), failed() or cancelled().
class AssistantStream : public StreamedCall
{
    Q_OBJECT
public:
    AssistantStream(QNetworkAccessManager *network, const AssistantRequest &request, QObject *parent = nullptr);

Q_SIGNALS:
    // The text and summary received so far, once the events of a read were handled when one of
    // them added to them (at most once a turn of the event loop).
    void progress(const AssistantReply &reply);
    void finished(const AssistantReply &reply, const QString &continuationToken);
    void failed(const AssistantError &error);

protected:
    std::optional<Outgoing> prepare(BackendError *error) override;
    bool handleLine(const QByteArray &line) override;
    bool linesHandled() override;
    void handleEnd() override;
    BackendError errorFromBody(int status, const QByteArray &body) const override;
    void reportFailure(const BackendError &error) override;

private:
    AssistantRequest m_request;
    AssistantEventReader m_reader;
    // An event added to the reply since progress() was last emitted.
    bool m_progressPending = false;
};

// The agent call: "/api/agent/messages", signed, answered as an event stream.
namespace AssistantService {
constexpr qsizetype MaxBodyBytes = 3600000;
constexpr int IdleTimeoutMs = 100000;

AssistantStream *stream(QNetworkAccessManager *network, const AssistantRequest &request, QObject *parent = nullptr);
QString tooLargeMessage();
}
