/*
 * Relays a ReplyStream to an HttpConnection as server-sent events. Each chunk becomes one event;
 * the first also sends the head, which fixes the status at 200. m_begun records that the head has
 * gone and m_ended that the outcome is settled, and they decide how a finish, failure or close is
 * logged and answered. A congested connection pauses the stream until it has drained.
 */
#include "GenerateExchange.h"

#include "HttpConnection.h"
#include "ReplyProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

GenerateExchange::GenerateExchange(HttpConnection *connection, ReplyStream *stream, const RequestLog &log)
    : QObject(connection)
    , m_connection(connection)
    , m_stream(stream)
    , m_log(log)
{
    connect(stream, &ReplyStream::chunk, this, &GenerateExchange::onChunk);
    connect(stream, &ReplyStream::finished, this, &GenerateExchange::onFinished);
    connect(stream, &ReplyStream::failed, this, &GenerateExchange::onFailed);
    connect(connection, &HttpConnection::closed, this, &GenerateExchange::onClosed);
    connect(connection, &HttpConnection::drained, this, [this] {
        if (!m_ended)
            m_stream->setPaused(false);
    });
}

GenerateExchange::~GenerateExchange()
{
    if (!m_ended)
        m_stream->cancel();
    delete m_stream;
}

QByteArray GenerateExchange::dataLine(const QString &text)
{
    const QJsonObject part{{QStringLiteral("text"), text}};
    const QJsonObject content{{QStringLiteral("parts"), QJsonArray{part}},
                              {QStringLiteral("role"), QStringLiteral("model")}};
    const QJsonObject candidate{{QStringLiteral("content"), content}};
    const QJsonObject event{{QStringLiteral("candidates"), QJsonArray{candidate}}};
    // The blank line ends the event. "Hi" becomes data:
    // {"candidates":[{"content":{"parts":[{"text":"Hi"}],"role":"model"}}]}
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\r\n\r\n";
}

QByteArray GenerateExchange::errorLine(int status, const QString &message)
{
    const QJsonObject error{{QStringLiteral("code"), status}, {QStringLiteral("message"), message}};
    return "data: " + QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact)
        + "\r\n\r\n";
}

void GenerateExchange::onChunk(const QString &text)
{
    if (m_ended || !m_connection)
        return;
    if (!m_begun) {
        // Set before the head is sent: the write may drop the connection and run onClosed() at
        // once, which reads it to choose the logged status.
        m_begun = true;
        m_connection->beginStream("text/event-stream");
    }
    m_connection->sendStreamData(dataLine(text));
    if (m_connection && m_connection->isCongested())
        m_stream->setPaused(true);
}

void GenerateExchange::onFinished()
{
    if (m_ended || !m_connection)
        return;
    // Ended first, so that a close signalled while the last bytes are written is not logged a
    // second time.
    end();
    if (!m_begun) {
        // Should not happen (a stream without text fails), but never a 200 with nothing in it.
        onFailed(502, QStringLiteral("no text"));
        return;
    }
    m_log.write(200);
    m_connection->endStream();
}

void GenerateExchange::onFailed(int status, const QString &message)
{
    // m_ended is not tested, because onFinished() comes here after it has ended the exchange.
    if (!m_connection)
        return;
    end();
    if (!m_begun) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
        m_log.write(status, message);
        m_connection->respond(status, "application/json", body);
        return;
    }
    // Too late for a status: say so in the stream, then cut it so it cannot pass for complete.
    m_log.write(200, QStringLiteral("stream cut: ") + message);
    m_connection->sendStreamData(errorLine(status, message));
    m_connection->cutStream();
}

void GenerateExchange::onClosed(const QString &reason)
{
    if (m_ended)
        return;
    end();
    m_stream->cancel();
    // Once the head has gone the log keeps the 200 that was sent; before that it writes 499.
    m_log.write(m_begun ? 200 : 499, reason);
}

void GenerateExchange::end()
{
    // The destructor reads this to skip the cancel. Deletion waits for the event loop, because
    // this runs inside signals of the stream that the destructor deletes.
    m_ended = true;
    // The stream is done with: it goes with this exchange, which goes now unless the connection lives on.
    deleteLater();
}
