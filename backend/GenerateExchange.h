#pragma once

#include "RequestLog.h"

#include <QObject>
#include <QPointer>

class HttpConnection;
class ReplyStream;

// Carries one generate answer from its stream to the client. The head goes out with the first
// piece of text, so a stream that fails before any text is a clean error status; one that fails
// later ends with an error event and a cut transfer. A slow reader pauses the stream.
class GenerateExchange : public QObject
{
    Q_OBJECT
public:
    // Takes the stream; lives as long as the connection does at most.
    GenerateExchange(HttpConnection *connection, ReplyStream *stream, const RequestLog &log);
    ~GenerateExchange() override;

    // One generate reply line carrying text, in the client's reply format.
    static QByteArray dataLine(const QString &text);
    // The line that tells a reader the answer broke off.
    static QByteArray errorLine(int status, const QString &message);

private:
    void onChunk(const QString &text);
    void onFinished();
    void onFailed(int status, const QString &message);
    void onClosed(const QString &reason);
    void end();

    QPointer<HttpConnection> m_connection;
    ReplyStream *m_stream;
    RequestLog m_log;
    bool m_begun = false;
    bool m_ended = false;
};
