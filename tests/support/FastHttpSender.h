#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// A loopback HTTP peer on a thread of its own: it answers one request with a 200 event stream,
// the body written as fast as the socket takes it (or one piece every paceUs microseconds), so it
// outpaces a main thread that is busy. What it managed to write is counted as it goes; a peer
// that closes ends it.
class FastHttpSender
{
public:
    // The body: head, each of pieces, then `repeated` until `total` more bytes were written,
    // then tail. With paceUs, a pause follows each piece and each repeat.
    struct Body
    {
        QByteArray head;
        QList<QByteArray> pieces;
        QByteArray repeated;
        qint64 total = 0;
        QByteArray tail;
        int paceUs = 0;

        static Body repeating(const QByteArray &head, const QByteArray &repeated, qint64 total,
                              const QByteArray &tail = {})
        {
            Body body;
            body.head = head;
            body.repeated = repeated;
            body.total = total;
            body.tail = tail;
            return body;
        }
        static Body paced(const QList<QByteArray> &pieces, int paceUs)
        {
            Body body;
            body.pieces = pieces;
            body.paceUs = paceUs;
            return body;
        }
    };

    explicit FastHttpSender(Body body)
        : m_body(std::move(body))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~FastHttpSender()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection >= 0)
            ::close(m_connection);
        if (m_listener >= 0)
            ::close(m_listener);
    }

    bool isListening() const { return m_port != 0; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Body bytes the socket took so far.
    qint64 sent() const { return m_sent; }
    bool done() const { return m_done; }

    // Waits (off the event loop, as a busy main thread would) until `bytes` were sent, the body
    // ended, or the sender made no progress for stillMs: the reader stopped taking more.
    void waitUntilSentOrHeld(qint64 bytes, int stillMs = 400) const
    {
        using namespace std::chrono;
        qint64 last = -1;
        auto still = steady_clock::now();
        while (!m_done && m_sent < bytes) {
            std::this_thread::sleep_for(milliseconds(10));
            if (m_sent != last) {
                last = m_sent;
                still = steady_clock::now();
            } else if (steady_clock::now() - still > milliseconds(stillMs)) {
                return;
            }
        }
    }

private:
    void serve()
    {
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_connection < 0) {
            m_done = true;
            return;
        }
        readRequest();
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        if (!writeAll(head, false)) {
            m_done = true;
            return;
        }
        bool ok = writeAll(m_body.head, true);
        for (const QByteArray &piece : std::as_const(m_body.pieces)) {
            if (!ok || m_stop)
                break;
            ok = writeAll(piece, true);
            if (m_body.paceUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(m_body.paceUs));
        }
        QByteArray block = m_body.repeated;
        // Large repeated bodies go in large writes, so the sender is not the slow side.
        if (m_body.paceUs == 0 && !block.isEmpty())
            while (block.size() < 64 * 1024)
                block += m_body.repeated;
        const qint64 end = m_sent + m_body.total;
        while (ok && !m_stop && !block.isEmpty() && m_sent < end) {
            const qint64 left = end - m_sent;
            ok = writeAll(left < block.size() ? block.left(left) : block, true);
            if (m_body.paceUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(m_body.paceUs));
        }
        if (ok)
            writeAll(m_body.tail, true);
        ::shutdown(m_connection, SHUT_WR);
        m_done = true;
    }

    // The request's head and its body (by Content-Length), so the client's upload completes.
    void readRequest()
    {
        QByteArray request;
        char buffer[4096];
        qsizetype headEnd = -1;
        qint64 bodyLength = 0;
        while (true) {
            if (headEnd < 0 && (headEnd = request.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray lower = request.left(headEnd).toLower();
                const qsizetype at = lower.indexOf("content-length:");
                if (at >= 0)
                    bodyLength = lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            }
            if (headEnd >= 0 && request.size() >= headEnd + 4 + bodyLength)
                return;
            const ssize_t got = ::recv(m_connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, got);
        }
    }

    bool writeAll(const QByteArray &bytes, bool counted)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t wrote = ::send(m_connection, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (wrote <= 0)
                return false;
            at += wrote;
            if (counted)
                m_sent += wrote;
        }
        return true;
    }

    Body m_body;
    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_stop{false};
};
