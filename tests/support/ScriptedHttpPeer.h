#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// A loopback HTTP peer that answers every request with a fixed list of raw byte pieces, each
// written after its own pause, so a test controls exactly how a reply is cut on the wire.
class ScriptedHttpPeer : public QObject
{
    Q_OBJECT
public:
    struct Piece
    {
        QByteArray bytes;
        int delayMs = 0; // Held: written only once release() is called
    };
    static constexpr int Held = -1;
    enum class Ending { Close, Stall, Reset };
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit ScriptedHttpPeer(QObject *parent = nullptr);
    ~ScriptedHttpPeer() override;

    void setScript(const QList<Piece> &pieces, Ending ending = Ending::Close);
    // A whole reply in one piece, with Content-Length.
    void setReply(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    // A 200 reply streamed with chunked transfer encoding, each non-empty piece one chunk after delayMs.
    static QList<Piece> chunkedStream(const QList<QByteArray> &pieces, int delayMs = 15);

    // Writes a piece scripted as Held, and goes on with the rest; called before the piece is
    // reached, the piece is not held.
    void release();

    QString baseUrl() const;
    QList<Request> requests() const { return m_requests; }
    // Whether the last connection was closed by the client.
    bool peerClosed() const { return m_peerClosed; }

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);
    void play(QTcpSocket *socket, qsizetype index);

    QTcpServer m_server;
    QList<Piece> m_pieces;
    Ending m_ending = Ending::Close;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_pending;
    bool m_peerClosed = false;
    QPointer<QTcpSocket> m_heldSocket;
    qsizetype m_heldIndex = -1;
    int m_releases = 0;
};
