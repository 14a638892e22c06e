#include "HttpConnection.h"

#include "BufferBudget.h"

#include "platform/Clock.h"

#include <QLocale>
#include <QTcpSocket>

#include <limits>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {
constexpr qint64 ReadPiece = 64 * 1024;

QByteArray statusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + HttpConnection::reasonPhrase(status) + "\r\n"
        + HttpConnection::dateField();
}
}

HttpConnection::HttpConnection(qintptr descriptor, const HttpLimits &limits, BufferBudget *budget, QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_budget(budget)
    , m_limits(limits)
    , m_parser(limits, budget)
{
    m_deadline.setSingleShot(true);
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setInterval(m_limits.sendTimeoutMs);
    connect(&m_deadline, &QTimer::timeout, this, &HttpConnection::onDeadline);
    connect(&m_sendTimer, &QTimer::timeout, this, [this] { drop(QStringLiteral("client took nothing in time")); });
    m_pipelineTimer.setSingleShot(true);
    m_pipelineTimer.setInterval(50);
    connect(&m_pipelineTimer, &QTimer::timeout, this, &HttpConnection::processInput);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { drop(QStringLiteral("peer disconnected")); });
    if (!m_socket->setSocketDescriptor(descriptor)) {
        QMetaObject::invokeMethod(
            this, [this] { drop(QStringLiteral("socket unusable")); }, Qt::QueuedConnection);
        return;
    }
    // Streams go out piece by piece: no waiting for Nagle. The read buffer bound keeps a client
    // that sends while its answer is pending from filling our memory (TCP holds the rest).
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setReadBufferSize(ReadPiece);
    armDeadline(m_limits.headerTimeoutMs);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection()
{
    leaveWaiting();
    if (m_evictedFrom)
        m_evictedFrom->evicted();
    if (m_state != State::Gone) {
        m_state = State::Gone;
        Q_EMIT closed(QStringLiteral("server shut down"));
    }
    if (m_budget)
        m_budget->release(m_charged);
}

bool HttpConnection::setWaitingHeads(WaitingHeads *waiting, qintptr descriptor, WaitingHeads::Position accepted)
{
    m_waitingHeads = waiting;
    if (waiting->attach(descriptor, accepted, this))
        return true;
    // Chosen to make room before it was taken on: it goes as one that waited too long would.
    evict(waiting);
    return false;
}

void HttpConnection::enterWaiting()
{
    if (m_waitingHeads)
        m_waitingHeads->enter(this, &m_waitingPosition, &m_waitingListed);
}

void HttpConnection::leaveWaiting()
{
    if (m_waitingHeads)
        m_waitingHeads->leave(m_waitingPosition, &m_waitingListed);
}

void HttpConnection::evict(WaitingHeads *from)
{
    // A head that came meanwhile, or a connection already ending, is left alone.
    const bool waiting = m_state == State::Reading
        && (m_parser.stage() == HttpRequestParser::Stage::Idle || m_parser.stage() == HttpRequestParser::Stage::Head);
    if (waiting) {
        // An idle kept-alive connection is just closed, as its idle time-out would.
        if (m_answered == 0 || m_parser.stage() == HttpRequestParser::Stage::Head || !m_input.isEmpty()) {
            // Best effort, without waiting: the descriptor goes now, that is the point.
            const QByteArray refusal = statusLine(503) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(int(m_socket->socketDescriptor()), refusal.constData(), size_t(refusal.size()),
                   MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        drop(QStringLiteral("connection cap reached: closed to make room"));
        // Counted as being closed until it has gone.
        m_evictedFrom = from;
        return;
    }
    from->evicted();
}

QHostAddress HttpConnection::peerAddress() const
{
    return m_socket->peerAddress();
}

// Every answer says the server's time, so a client whose clock is off can see by how much.
const QByteArray &HttpConnection::dateField()
{
    thread_local qint64 second = -1;
    thread_local QByteArray field;
    const qint64 now = Clock::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        field = "Date: "
            + QLocale::c()
                  .toString(QDateTime::fromSecsSinceEpoch(now, Qt::UTC), u"ddd, dd MMM yyyy hh:mm:ss")
                  .toLatin1()
            + " GMT\r\n";
    }
    return field;
}

QByteArray HttpConnection::reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 417:
        return "Expectation Failed";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

void HttpConnection::armDeadline(int ms)
{
    m_deadline.start(ms);
}

void HttpConnection::onReadyRead()
{
    if (m_state == State::Closing) {
        // Drained and dropped: the client may still be sending the body we refused.
        m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    if (m_state != State::Reading)
        return;
    processInput();
}

bool HttpConnection::armBodyDeadline()
{
    // A pause between reads ends the body, and so does falling below the minimum rate once the
    // first pause's worth of time has passed: what was received buys its time at that rate.
    const qint64 elapsed = m_bodyClock.elapsed();
    const qint64 earned =
        m_limits.bodyMinRate > 0 ? m_parser.bodyBytes() * 1000 / m_limits.bodyMinRate : std::numeric_limits<int>::max();
    const qint64 left = qMin<qint64>(m_limits.bodyTimeoutMs, m_limits.bodyTimeoutMs + earned - elapsed);
    if (left <= 0)
        return false;
    armDeadline(int(left));
    return true;
}

qint64 HttpConnection::unsentBytes() const
{
    // The kernel is asked only for a client that sent ahead of its answers: one that waits for
    // each answer costs no system call here.
    int queued = 0;
    if (m_sentAhead && ::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQNSD, &queued) != 0)
        queued = 0;
    return m_socket->bytesToWrite() + queued;
}

bool HttpConnection::holdPipelined()
{
    // Only a request that came before its predecessors' answers went is held: an honest client
    // that waits for its answer never is.
    if (m_answered == 0 || m_parser.stage() != HttpRequestParser::Stage::Idle
        || (m_input.isEmpty() && m_socket->bytesAvailable() == 0))
        return false;
    const qint64 unsent = unsentBytes();
    if (unsent <= m_limits.pipelineBound) {
        m_heldUnsent = 0;
        return false;
    }
    // A client that takes its answers, however slowly, is not idle.
    if (m_heldUnsent == 0 || unsent < m_heldUnsent)
        armDeadline(m_limits.idleTimeoutMs);
    m_heldUnsent = unsent;
    m_pipelineTimer.start();
    return true;
}

void HttpConnection::processInput()
{
    while (m_state == State::Reading) {
        if (holdPipelined())
            return;
        if (m_input.size() < ReadPiece && m_socket->bytesAvailable() > 0)
            m_input += m_socket->read(ReadPiece - m_input.size());
        const HttpRequestParser::Stage stage = m_parser.parse(m_input);
        if (stage != m_lastStage) {
            if (stage == HttpRequestParser::Stage::Body || stage == HttpRequestParser::Stage::Complete)
                leaveWaiting();
            // The first request's head is timed from the connect, later ones from their first byte.
            if (stage == HttpRequestParser::Stage::Head && m_lastStage == HttpRequestParser::Stage::Idle
                && m_answered > 0)
                armDeadline(m_limits.headerTimeoutMs);
            if (stage == HttpRequestParser::Stage::Body) {
                m_bodyClock.start();
                if (m_parser.request().expectsContinue)
                    write("HTTP/1.1 100 Continue\r\n\r\n"); // interim: Date comes with the answer
            }
            m_lastStage = stage;
        }
        if (stage == HttpRequestParser::Stage::Failed) {
            refuse(m_parser.errorStatus(), m_parser.errorMessage());
            return;
        }
        if (stage == HttpRequestParser::Stage::Body && !armBodyDeadline()) {
            refuse(408, QStringLiteral("request body too slow"));
            return;
        }
        if (stage == HttpRequestParser::Stage::Complete) {
            m_deadline.stop();
            const HttpRequest request = m_parser.take();
            // Only what the answer needs stays here: the body goes as soon as the handler is done with it.
            m_current = HttpRequest();
            m_current.method = request.method;
            m_current.http10 = request.http10;
            m_current.wantsClose = request.wantsClose;
            m_lastStage = HttpRequestParser::Stage::Idle;
            m_state = State::Answering;
            releaseIdleInput();
            Q_EMIT requestReceived(request);
            return;
        }
        // The parser has taken all it can; go on only when more has arrived.
        if (m_socket->bytesAvailable() == 0 || m_input.size() >= ReadPiece) {
            releaseIdleInput();
            return;
        }
    }
}

void HttpConnection::releaseIdleInput()
{
    // A read takes a whole piece of memory; an idle connection should not keep it.
    if (m_input.isEmpty())
        m_input = QByteArray();
}

void HttpConnection::refuse(int status, const QString &reason)
{
    const QByteArray method = m_parser.request().method;
    const QByteArray path = m_parser.request().path();
    m_current = HttpRequest();
    m_state = State::Answering;
    const QByteArray body = R"({"error":")" + reason.toLatin1() + R"("})";
    respond(status, "application/json", body, {}, true);
    Q_EMIT refused(status, reason, method, path);
}

void HttpConnection::onDeadline()
{
    switch (m_state) {
    case State::Reading:
        if (m_parser.stage() == HttpRequestParser::Stage::Idle && m_input.isEmpty()) {
            // An idle kept-alive connection, or one that never sent a byte: just close it.
            drop(QStringLiteral("idle"));
            return;
        }
        refuse(408,
               m_parser.stage() == HttpRequestParser::Stage::Body ? QStringLiteral("request body too slow")
                                                                  : QStringLiteral("request timed out"));
        return;
    case State::Closing:
        drop(QStringLiteral("linger over"));
        return;
    default:
        return;
    }
}

void HttpConnection::write(const QByteArray &data)
{
    if (m_state == State::Gone)
        return;
    // Straight to the kernel while nothing waits before it: the socket's own buffer keeps its
    // memory for the connection's lifetime once used, so it only takes what the kernel would not.
    qsizetype sent = 0;
    if (m_socket->bytesToWrite() == 0) {
        const ssize_t n = ::send(int(m_socket->socketDescriptor()), data.constData(), size_t(data.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent = qsizetype(n);
    }
    if (sent == data.size())
        return;
    const qsizetype rest = data.size() - sent;
    if (m_budget) {
        // A stream's producer reserved room for what it hands us; one that could not, for a client
        // that is not taking its bytes while the budget is spent, loses that client. A whole answer
        // is small and is never refused.
        if (!m_budget->take(rest)) {
            if (m_state == State::Streaming) {
                drop(QStringLiteral("server busy: client behind its stream"));
                return;
            }
            m_budget->charge(rest);
        }
        m_charged += rest;
    }
    m_socket->write(data.constData() + sent, rest);
    if (m_socket->bytesToWrite() > m_limits.sendQueueMax) {
        drop(QStringLiteral("client far behind"));
        return;
    }
    if (!m_sendTimer.isActive())
        m_sendTimer.start();
    if (m_socket->bytesToWrite() > m_limits.sendQueueHigh)
        m_congested = true;
}

bool HttpConnection::isCongested() const
{
    return m_congested;
}

void HttpConnection::onBytesWritten(qint64 bytes)
{
    if (m_budget) {
        const qint64 sent = qMin(bytes, m_charged);
        m_budget->release(sent);
        m_charged -= sent;
    }
    if (m_socket->bytesToWrite() == 0)
        m_sendTimer.stop();
    else
        m_sendTimer.start();
    if (m_congested && m_socket->bytesToWrite() < m_limits.sendQueueLow) {
        m_congested = false;
        Q_EMIT drained();
    }
    if (m_state == State::Closing)
        shutdownWhenFlushed();
}

void HttpConnection::respond(int status, const QByteArray &contentType, const QByteArray &body, const Fields &fields,
                             bool closeAfter)
{
    if (m_state != State::Answering)
        return;
    closeAfter = closeAfter || m_current.wantsClose;
    QByteArray head = statusLine(status);
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &field : fields)
        head += field.first + ": " + field.second + "\r\n";
    if (closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    if (!m_current.isHead())
        head += body;
    write(head);
    finishAnswer(closeAfter);
}

void HttpConnection::beginStream(const QByteArray &contentType)
{
    if (m_state != State::Answering)
        return;
    m_state = State::Streaming;
    // The kernel would take megabytes for a client that reads nothing before our queue, and with
    // it the pause of the producer, saw any of it: a stream keeps the kernel's share small.
    const int kernelQueue = int(m_limits.sendQueueLow);
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &kernelQueue, sizeof kernelQueue);
    m_chunked = !m_current.http10;
    m_closeAfterStream = m_current.wantsClose;
    QByteArray head = statusLine(200);
    head += "Content-Type: " + contentType + "\r\nCache-Control: no-cache\r\n";
    if (m_chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (m_closeAfterStream)
        head += "Connection: close\r\n";
    write(head + "\r\n");
}

void HttpConnection::sendStreamData(const QByteArray &data)
{
    if (m_state != State::Streaming || data.isEmpty() || m_current.isHead())
        return;
    write(m_chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data);
}

void HttpConnection::endStream()
{
    if (m_state != State::Streaming)
        return;
    if (m_chunked && !m_current.isHead())
        write("0\r\n\r\n");
    finishAnswer(m_closeAfterStream || !m_chunked);
}

void HttpConnection::cutStream()
{
    if (m_state != State::Streaming)
        return;
    m_state = State::Gone;
    leaveWaiting();
    m_deadline.stop();
    Q_EMIT closed(QStringLiteral("stream cut"));
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void HttpConnection::finishAnswer(bool closeAfter)
{
    if (m_state == State::Gone)
        return;
    ++m_answered;
    if (closeAfter) {
        closeGracefully();
        return;
    }
    m_state = State::Reading;
    m_sentAhead = !m_input.isEmpty() || m_socket->bytesAvailable() > 0;
    armDeadline(m_limits.idleTimeoutMs);
    enterWaiting();
    // A pipelined request may already be waiting in our buffer or the socket's.
    QMetaObject::invokeMethod(this, &HttpConnection::processInput, Qt::QueuedConnection);
}

void HttpConnection::closeGracefully()
{
    leaveWaiting();
    m_state = State::Closing;
    m_input.clear();
    armDeadline(m_limits.lingerMs);
    shutdownWhenFlushed();
    onReadyRead();
}

void HttpConnection::shutdownWhenFlushed()
{
    if (m_shutDown || m_socket->bytesToWrite() > 0)
        return;
    // Half-close, then keep reading for a while: closing with unread input would reset the
    // connection and could destroy our answer before the client has read it.
    m_shutDown = true;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void HttpConnection::drop(const QString &reason)
{
    leaveWaiting();
    const bool wasGone = m_state == State::Gone;
    m_state = State::Gone;
    m_deadline.stop();
    m_sendTimer.stop();
    m_pipelineTimer.stop();
    if (!wasGone)
        Q_EMIT closed(reason);
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    deleteLater();
}
