#pragma once

#include "HttpLimits.h"
#include "HttpRequest.h"
#include "HttpRequestParser.h"
#include "WaitingHeads.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class BufferBudget;
class QTcpSocket;

// One client connection: reads one request at a time under the limits, hands it on, and writes
// exactly one answer for it before it looks at the next (so pipelined requests are answered in
// order). Answers are either whole or streamed; a stream is flow-controlled by drained().
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Fields = QList<QPair<QByteArray, QByteArray>>;

    HttpConnection(qintptr descriptor, const HttpLimits &limits, BufferBudget *budget = nullptr,
                   QObject *parent = nullptr);
    ~HttpConnection() override;

    // Whole answers. The body is left out for HEAD; the connection closes after it when the
    // request asked so, was HTTP/1.0, or when closeAfter is set.
    void respond(int status, const QByteArray &contentType, const QByteArray &body, const Fields &fields = {},
                 bool closeAfter = false);
    // Streamed answers: chunked for HTTP/1.1, framed by closing for HTTP/1.0.
    void beginStream(const QByteArray &contentType);
    void sendStreamData(const QByteArray &data);
    void endStream();
    // Sends what is queued, then closes without the stream's proper end, so the client sees a
    // broken transfer rather than a short answer passed off as complete.
    void cutStream();

    // More is queued for the client than the limits allow: the producer should pause until drained().
    bool isCongested() const;

    QHostAddress peerAddress() const;
    // The client's share of the server's limits: what its requests hold is counted in it too.
    void setShare(const ClientShare &share)
    {
        m_share = share;
        m_parser.setShare(share);
    }
    const ClientShare &share() const { return m_share; }
    // Where the connection is listed while it holds no complete head, so that the acceptor can
    // close it to make room at the connection cap; it takes the place its descriptor was given
    // when accepted. Set once, right after construction; false when that place was taken to make
    // room meanwhile (the connection is closing).
    bool setWaitingHeads(WaitingHeads *waiting, qintptr descriptor, WaitingHeads::Position accepted);

    static QByteArray reasonPhrase(int status);
    // "Date: ...\r\n" with the server's time, for every answer.
    static const QByteArray &dateField();

Q_SIGNALS:
    void requestReceived(const HttpRequest &request);
    // A request refused while being read; the answer has been sent. method and path may be empty.
    void refused(int status, const QString &reason, const QByteArray &method, const QByteArray &path);
    void drained();
    // The client is gone or the connection is ending: stop any work for it.
    void closed(const QString &reason);

private:
    friend class WaitingHeads;
    enum class State { Reading, Answering, Streaming, Closing, Gone };

    void onReadyRead();
    void processInput();
    void onBytesWritten(qint64 bytes);
    void onDeadline();
    void releaseIdleInput();
    void refuse(int status, const QString &reason);
    void write(const QByteArray &data);
    void finishAnswer(bool closeAfter);
    void closeGracefully();
    void shutdownWhenFlushed();
    void drop(const QString &reason);
    void armDeadline(int ms);
    bool armBodyDeadline();
    qint64 unsentBytes() const;
    bool holdPipelined();
    void enterWaiting();
    void leaveWaiting();
    // Taken out of the waiting list to make room: closes unless a head has come meanwhile.
    void evict(WaitingHeads *from);

    QTcpSocket *m_socket;
    BufferBudget *m_budget;
    ClientShare m_share;
    qint64 m_charged = 0; // unsent bytes counted against the budget
    HttpLimits m_limits;
    HttpRequestParser m_parser;
    QByteArray m_input;
    State m_state = State::Reading;
    HttpRequest m_current;
    bool m_chunked = false;
    bool m_closeAfterStream = false;
    bool m_congested = false;
    bool m_shutDown = false;
    int m_answered = 0;
    HttpRequestParser::Stage m_lastStage = HttpRequestParser::Stage::Idle;
    QTimer m_deadline;
    QTimer m_sendTimer;
    QElapsedTimer m_bodyClock;
    // Polls the kernel's queue while a pipelined request waits for the answers before it to go.
    QTimer m_pipelineTimer;
    qint64 m_heldUnsent = 0;
    bool m_sentAhead = false; // the next request was already here when the last answer was written
    WaitingHeads *m_waitingHeads = nullptr;
    WaitingHeads::Position m_waitingPosition;
    bool m_waitingListed = false; // guarded by the list's lock
    WaitingHeads *m_evictedFrom = nullptr;
};
