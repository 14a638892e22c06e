#pragma once

#include "assistant/engine/AssistantEventReader.h"
#include "assistant/engine/AssistantReply.h"
#include "assistant/engine/AssistantRequest.h"
#include "core/StreamLineReader.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

// One question to the backend's agent call and its streamed answer. It ends with exactly one of
// finished() or failed(); a cancel fails it with a cancellation, which callers keep silent.
class AssistantStream : public QObject
{
    Q_OBJECT
public:
    // Sends on the next turn of the event loop, so the caller can connect first.
    AssistantStream(QNetworkAccessManager *network, const AssistantRequest &request, QObject *parent = nullptr);
    ~AssistantStream() override;

    void cancel();
    bool isDone() const { return m_done; }

Q_SIGNALS:
    // The text and summary received so far, after every event that added to them.
    void progress(const AssistantReply &reply);
    void finished(const AssistantReply &reply, const QString &continuationToken);
    void failed(const AssistantError &error);

private:
    void send();
    void onReadyRead();
    void onFinished();
    void readErrorBody(bool atEnd);
    bool readLines(bool atEnd);
    bool handleLine(const QByteArray &line);
    int statusCode() const;
    void finishWith(const AssistantError &error);
    void releaseReply();

    QNetworkAccessManager *m_network;
    AssistantRequest m_request;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    AssistantEventReader m_reader;
    // The body of a refused request, read up to a limit.
    QByteArray m_buffer;
    StreamLineReader m_lines;
    bool m_done = false;
};

// The agent call: "/api/agent/messages", signed, answered as an event stream.
namespace AssistantService {
constexpr qsizetype MaxBodyBytes = 3600000;
constexpr qsizetype MaxErrorBodyBytes = 16384;
constexpr int IdleTimeoutMs = 100000;

AssistantStream *stream(QNetworkAccessManager *network, const AssistantRequest &request, QObject *parent = nullptr);
QString tooLargeMessage();
// Tests shorten the idle time-out; 0 restores it.
void setIdleTimeoutForTesting(int milliseconds);
}
