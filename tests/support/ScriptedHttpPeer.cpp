/*
 * Serves scripted byte pieces from a loopback TCP server. onReadyRead() gathers bytes per socket
 * until a whole request is there, records it and calls play(), which writes one piece and goes on
 * to the next through a timer until the script ends. The position travels in the timer's captures,
 * but the script, the held piece and the early releases are shared by all connections, so a new
 * script also changes replies under way, and one piece can be held at a time.
 */
#include "support/ScriptedHttpPeer.h"

#include <utility>

#include <QTcpSocket>
#include <QTimer>

ScriptedHttpPeer::ScriptedHttpPeer(QObject *parent)
    : QObject(parent)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpPeer::onConnection);
}

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    // The sockets outlive our members otherwise, and their last signals would reach them.
    const QList<QTcpSocket *> sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

void ScriptedHttpPeer::setScript(const QList<Piece> &pieces, Ending ending)
{
    m_pieces = pieces;
    m_ending = ending;
    // Forgets the held piece and unused early releases, so they can't act on the new script.
    m_heldIndex = -1;
    m_releases = 0;
}

void ScriptedHttpPeer::setReply(int status, const QByteArray &body, const QByteArray &contentType)
{
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    setScript({{reply, 0}}, Ending::Close);
}

QList<ScriptedHttpPeer::Piece> ScriptedHttpPeer::chunkedStream(const QList<QByteArray> &pieces, int delayMs)
{
    QList<Piece> script{
        {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n", 0}};
    // Chunk sizes are hexadecimal: a piece of 26 bytes goes out as "1a", CRLF, the bytes, CRLF.
    for (const QByteArray &piece : pieces) {
        // An empty chunk would end the body early.
        if (!piece.isEmpty())
            script.append({QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n", delayMs});
    }
    script.append({"0\r\n\r\n", delayMs});
    return script;
}

QString ScriptedHttpPeer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_server.serverPort());
}

void ScriptedHttpPeer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_peerClosed = false;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_peerClosed = true;
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedHttpPeer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // Without the header the empty value converts to 0, and the request ends at the blank line.
    // With headerEnd 100 and a length of 20, 124 bytes must be there; until then the buffer waits
    // for the next readyRead.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    m_requests.append(request);
    // Emitted before the reply starts, so a directly connected slot can still set the script for
    // this very request.
    Q_EMIT requestReceived();
    play(socket, 0);
}

void ScriptedHttpPeer::play(QTcpSocket *socket, qsizetype index)
{
    // The socket may be deleted while a timer runs or a piece is held; the guard then turns null.
    QPointer<QTcpSocket> guard(socket);
    // Stall matches neither branch below: the connection stays open and nothing more is sent.
    if (index >= m_pieces.size()) {
        if (m_ending == Ending::Close)
            socket->disconnectFromHost();
        else if (m_ending == Ending::Reset)
            socket->abort();
        return;
    }
    // One early release() lets one held piece through: with m_releases at 1 the piece goes out
    // after 0 ms and the count is back at 0.
    const bool released = m_pieces.at(index).delayMs == Held && m_releases > 0;
    if (released)
        --m_releases;
    else if (m_pieces.at(index).delayMs == Held) {
        m_heldSocket = guard;
        m_heldIndex = index;
        return;
    }
    QTimer::singleShot(released ? 0 : m_pieces.at(index).delayMs, this, [this, guard, index] {
        if (!guard)
            return;
        guard->write(m_pieces.at(index).bytes);
        guard->flush();
        play(guard, index + 1);
    });
}

void ScriptedHttpPeer::release()
{
    // The hold is cleared first, because play() below may set a new one. With nothing held, or its
    // socket gone, the call is saved for a later piece.
    const qsizetype index = std::exchange(m_heldIndex, -1);
    if (index < 0 || !m_heldSocket) {
        ++m_releases;
        return;
    }
    m_heldSocket->write(m_pieces.at(index).bytes);
    m_heldSocket->flush();
    play(m_heldSocket, index + 1);
}
