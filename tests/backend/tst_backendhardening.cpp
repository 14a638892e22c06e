/*
 * Starts the real backend as a child process and talks to it over loopback sockets with
 * hand-written HTTP bytes, then judges it by status lines, closed connections, log text and memory
 * use. A fresh process with two-second time-outs is started before a test runs; tests that need
 * other limits or a provider start another in its place. Signed requests come from
 * signedRequest(), exchange() sends bytes and collects the answer with blocking waits, and
 * verifyAlive() shows that the process still serves. Tests with a StreamingUpstream must keep the
 * event loop running instead, because that upstream lives in the test process.
 */
#include "RequestVerifier.h"
#include "support/BackendProcess.h"
#include "support/RawClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Has to match the key the backend process verifies with, or the signed requests below would not
// be accepted.
const QByteArray Key = "corvane-dev-key!";

// Takes the current second and a new nonce at each call, so two calls with the same body give two
// different requests. A test that wants a replay has to keep the returned bytes and send those
// again. The signature is computed over timestamp, nonce and body, which lets a test change the
// framing headers afterwards without signing again.
QByteArray signedRequest(const QByteArray &path, const QByteArray &body, const QByteArray &version = "HTTP/1.1",
                         const QByteArray &method = "POST")
{
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return method + ' ' + path + ' ' + version + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\nX-Timestamp: " + timestamp
        + "\r\nX-Nonce: " + nonce
        + "\r\nX-Signature: " + RequestVerifier::expectedSignature(Key, timestamp, nonce, body) + "\r\n\r\n" + body;
}

QByteArray installBody(const char *id)
{
    return QJsonDocument(QJsonObject{{"install_id", QLatin1String(id)}}).toJson(QJsonDocument::Compact);
}

// A request that /api/generate answers with a stream, used wherever a test needs chunked output or
// a call to the upstream.
QByteArray grammarBody()
{
    return QJsonDocument(QJsonObject{{"action", "grammar"}, {"text", "She go."}, {"native_language", "German"}})
        .toJson(QJsonDocument::Compact);
}

// The prefix "HTTP/1.1 " is nine bytes long, so the three digits start at index 9: "HTTP/1.1 413
// ..." gives 413. An empty reply, or one that starts in another way, gives 0. With several answers
// in the buffer the first one counts, and that may be an interim 100.
int statusOf(const QByteArray &response)
{
    return response.startsWith("HTTP/1.1 ") ? response.mid(9, 3).toInt() : 0;
}

// An OpenAI-compatible upstream that answers every request with an event stream: as fast as the
// backend takes it (text without end), or a keep-alive comment every 100 ms, after one piece of
// text or none.
class StreamingUpstream : public QObject
{
public:
    enum class Mode { Flood, CommentsOnly, TextThenComments };

    explicit StreamingUpstream(Mode mode)
        : m_mode(mode)
    {
        // Port 0 lets the system pick a free port; baseUrl() reads the chosen one back, so it is
        // meaningful only after this call.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // A pending connection starts out as a child of the server. Moved here, it lives
                // as long as the upstream object.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces, and readyRead fires for each. The
                    // property, unset and therefore false at first, makes the first piece trigger
                    // the answer; later pieces are read and dropped.
                    const bool first = !socket->property("answered").toBool();
                    socket->readAll();
                    if (first) {
                        socket->setProperty("answered", true);
                        answer(socket);
                    }
                });
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()); }

private:
    void answer(QTcpSocket *socket)
    {
        // Sends no Content-Length and no chunked coding, so the body would end only with the
        // connection, and this side does not close it. The backend has to decide for itself when
        // it has waited long enough.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        const QByteArray text = R"(data: {"choices":[{"delta":{"content":"Hello there. "}}]})"
                                "\n\n";
        if (m_mode == Mode::Flood) {
            // Whole events only: one event is 59 bytes, 65536 / 59 rounds down to 1110, and the
            // piece is 65490 bytes. No piece ends in the middle of an event.
            const QByteArray piece = text.repeated(64 * 1024 / text.size());
            // Refilled as the backend takes it, so this side holds little; bounded in all.
            auto refill = [socket, piece, sent = qint64(0)]() mutable {
                // Tops the unsent data up to just over 1 MiB: sixteen pieces stay below the mark,
                // so a first fill writes seventeen. When the backend stops reading, bytesToWrite()
                // stays high and nothing more is added.
                while (socket->bytesToWrite() < 1024 * 1024 && sent < 2LL * 1024 * 1024 * 1024) {
                    socket->write(piece);
                    sent += piece.size();
                }
            };
            // connect() keeps its own copy of the lambda, with its own count in sent. The direct
            // call that follows is needed to get things going, as bytesWritten is emitted only
            // once something has been written.
            connect(socket, &QTcpSocket::bytesWritten, socket, refill);
            refill();
            return;
        }
        if (m_mode == Mode::TextThenComments)
            socket->write(text);
        // Owned by the socket, so the ticking ends when the socket is destroyed.
        auto *timer = new QTimer(socket);
        // A line that starts with a colon is a comment in an event stream. It keeps bytes flowing
        // without carrying text, so a limit on silence alone would not end such an answer.
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write(": keep-alive\n\n"); });
        timer->start(100);
    }

    Mode m_mode;
    QTcpServer m_server;
};
}

// The real corvane-backend process, spoken to byte by byte as an attacker on the internet would.
class TestBackendHardening : public QObject
{
    Q_OBJECT

    BackendProcess *m_backend = nullptr;
    // Set again by each successful startBackend(). Sockets opened before a restart belong to the
    // former process.
    quint16 m_port = 0;

    // Replaces a running backend, so a test may call it although init() has already started one.
    // The extra arguments follow the defaults, and tests that repeat an option, such as
    // --idle-timeout 60 after the 2 given here, count on the later value. The child takes its
    // environment from this process, so variables must be set before the call. A failed QVERIFY2
    // leaves this helper only; the calling test runs on.
    void startBackend(const QStringList &extraArguments = {})
    {
        delete m_backend;
        m_backend = new BackendProcess(this);
        QVERIFY2(m_backend->start(QStringList{"--chunk-length", "40", "--chunk-delay", "2", "--header-timeout", "2",
                                              "--body-timeout", "2", "--idle-timeout", "2"}
                                  + extraArguments),
                 m_backend->log().constData());
        m_port = m_backend->port();
    }

    // Returns a socket even when connecting failed: that is just logged, and the caller's own
    // check on the reply then fails. The test object is the parent, so a socket left over by a
    // test that stopped early is still freed in the end.
    QTcpSocket *open()
    {
        auto *socket = new QTcpSocket(this);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket->waitForConnected(5000))
            qWarning() << "cannot connect" << socket->errorString();
        return socket;
    }

    // Sends the bytes and reads until the server closes or the answer holds `until`.
    QByteArray exchange(QTcpSocket *socket, const QByteArray &bytes, const QByteArray &until = QByteArray(),
                        int timeoutMs = 10000)
    {
        // Empty bytes mean that nothing is sent and the call just goes on reading, which tests use
        // to fetch the rest of an answer. Running out of time is not reported: the caller gets
        // what has arrived and judges that. The waits do not run the event loop, so objects in
        // this process that depend on it stand still meanwhile.
        socket->write(bytes);
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            received += socket->readAll();
            if (!until.isEmpty() && received.contains(until))
                break;
            if (socket->state() == QAbstractSocket::UnconnectedState)
                break;
            socket->waitForReadyRead(50);
        }
        // When the time runs out right after a wait, the bytes that wait brought in have not been
        // read yet.
        received += socket->readAll();
        return received;
    }

    // Throws away what it reads, so an answer that matters has to be collected with exchange()
    // first. The socket notices the close during the waits, which is why the state is polled
    // between short ones.
    bool serverClosed(QTcpSocket *socket, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket->state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
            socket->readAll();
            socket->waitForReadyRead(50);
        }
        return socket->state() == QAbstractSocket::UnconnectedState;
    }

    // The process still answers a plain signed request.
    void verifyAlive()
    {
        // Checked before connecting, so that a process that has died is reported with its log and
        // not as a failed connection.
        QVERIFY2(m_backend->isRunning(), m_backend->log().constData());
        QTcpSocket *socket = open();
        const QByteArray reply =
            exchange(socket, signedRequest("/api/installs", installBody("alive")), "{\"ok\":true}");
        QVERIFY2(reply.startsWith("HTTP/1.1 200 OK"), reply.constData());
        delete socket;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so a row never
    // meets a backend that an earlier row has used.
    void init()
    {
        QVERIFY2(QFile::exists(BackendProcess::binary()), qPrintable(BackendProcess::binary()));
        startBackend();
    }

    void cleanup()
    {
        delete m_backend;
        // startBackend() deletes whatever this points to, so a stale pointer would be deleted
        // twice at the next init().
        m_backend = nullptr;
    }

    // The rows are raw, unsigned requests. None expects 401, so the refusal has to come from the
    // HTTP parsing and its limits, before the signature is looked at.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray post = "POST /api/installs HTTP/1.1\r\nHost: x\r\n";
        QTest::newRow("two Content-Length") << post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x" << 400;
        QTest::newRow("Content-Length and chunked")
            << post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
            << 400;
        QTest::newRow("non-numeric Content-Length") << post + "Content-Length: 12abc\r\n\r\n" << 400;
        QTest::newRow("negative Content-Length") << post + "Content-Length: -1\r\n\r\n" << 400;
        // The length is passed explicitly because a QByteArray built from a plain C string would
        // stop at the NUL and the row would test something else.
        QTest::newRow("NUL in a header") << post + QByteArray("X-Nonce: a\0b\r\nContent-Length: 0\r\n\r\n", 36) << 400;
        QTest::newRow("bare LF") << QByteArray("POST /api/installs HTTP/1.1\nHost: x\nContent-Length: 0\n\n") << 400;
        QTest::newRow("folded header") << post + "X-Nonce: a\r\n b\r\nContent-Length: 0\r\n\r\n" << 400;
        QTest::newRow("space before colon") << post + "Content-Length : 5\r\n\r\nhello" << 400;
        QTest::newRow("no Host") << QByteArray("POST /api/installs HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 400;
        // Holds no line end, so the backend must judge by the first bytes. Waiting for a full
        // request line would run into the header time-out and miss the 1800 ms limit in
        // refusals().
        QTest::newRow("not HTTP (TLS hello)") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) << 400;
        QTest::newRow("not HTTP (text)") << QByteArray("HELLO THERE\r\n\r\n") << 400;
        QTest::newRow("absolute target") << QByteArray("GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("HTTP/2.0") << QByteArray("POST /api/installs HTTP/2.0\r\nHost: x\r\n\r\n") << 505;
        QTest::newRow("gzip transfer coding") << post + "Transfer-Encoding: gzip\r\n\r\n" << 501;
        QTest::newRow("unknown expectation") << post + "Expect: miracles\r\nContent-Length: 2\r\n\r\n" << 417;
        QTest::newRow("1 MB header line") << post + "X-Pad: " + QByteArray(1024 * 1024, 'a') + "\r\n\r\n" << 431;
        // Each line is 17 bytes and harmless by itself; 2000 of them make 34000 bytes. This row is
        // about the head as a whole, the one before it about a single long line.
        QTest::newRow("many small headers") << post + QByteArray("X-Pad: aaaaaaaa\r\n").repeated(2000) + "\r\n" << 431;
        QTest::newRow("1 MB request line") << "POST /" + QByteArray(1024 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"
                                           << 414;
        // No body follows, so the status has to come from the declared length alone. The next row
        // sends its oversized body in full.
        QTest::newRow("1 GB declared, unsigned") << post + "Content-Length: 1073741824\r\n\r\n" << 413;
        QTest::newRow("2 MiB sent, unsigned")
            << post + "Content-Length: 2097152\r\n\r\n" + QByteArray(2 * 1024 * 1024, '{') << 413;
        // Chunk sizes are hexadecimal: 100000 is 1048576 bytes, exactly 1 MiB, and the second
        // chunk adds 16 more. No length is declared up front, so the excess shows only when the
        // chunk sizes are added up.
        QTest::newRow("chunked over 1 MiB") << post + "Transfer-Encoding: chunked\r\n\r\n"
                + QByteArray("100000\r\n" + QByteArray(0x100000, 'a') + "\r\n10\r\n" + QByteArray(16, 'a')
                             + "\r\n0\r\n\r\n")
                                            << 413;
        QTest::newRow("bad chunk size") << post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" << 400;
        // The rows built on this vary the well-formed body "2, {}, 0" in its first size line, so
        // the refusal can be put down to that one difference.
        const QByteArray chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("chunk size with 0x") << chunked + "0x2\r\n{}\r\n0\r\n\r\n" << 400;
        QTest::newRow("space before chunk size") << chunked + " 2\r\n{}\r\n0\r\n\r\n" << 400;
        QTest::newRow("space after chunk size") << chunked + "2 \r\n{}\r\n0\r\n\r\n" << 400;
        QTest::newRow("bare LF in a chunk extension") << chunked + "2;a=b\nc\r\n{}\r\n0\r\n\r\n" << 400;
        QTest::newRow("bare CR in a chunk extension") << chunked + "2;a\rb\r\n{}\r\n0\r\n\r\n" << 400;
        QTest::newRow("NUL in a chunk extension") << chunked + QByteArray("2;a=\0\r\n{}\r\n0\r\n\r\n", 15) << 400;
        QTest::newRow("unclosed quote in a chunk extension") << chunked + "2;a=\"b\r\n{}\r\n0\r\n\r\n" << 400;
        // The line is 1104 bytes before its CRLF: four for "2;a=" and 1100 of padding, against a
        // limit of 1024.
        QTest::newRow("chunk line over 1 KiB") << chunked + "2;a=" + QByteArray(1100, 'b') + "\r\n{}\r\n0\r\n\r\n"
                                               << 400;
    }

    // Each gets its status at once and the connection is closed: nothing after it can be
    // misread as the next request.
    void refusals()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QTcpSocket *socket = open();
        QElapsedTimer timer;
        timer.start();
        // Without a text to wait for, this reads until the server closes, so the later checks see
        // the whole answer.
        const QByteArray reply = exchange(socket, request);
        QCOMPARE(statusOf(reply), status);
        QVERIFY(reply.contains("Connection: close\r\n"));
        QVERIFY(serverClosed(socket));
        // The backend's time-outs are two seconds. An answer within 1.8 seconds, close included,
        // cannot have been caused by one of them.
        QVERIFY2(timer.elapsed() < 1800, "answered before any time-out");
        delete socket;
        verifyAlive();
    }

    void hugeBodySentAnywayCostsNoMemory()
    {
        // 1 GB declared and 64 MB sent after the refusal: read and dropped, never kept.
        const int fd = RawClient::connectTo(m_port);
        QVERIFY(fd >= 0);
        const QByteArray head = "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n";
        QCOMPARE(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), ssize_t(head.size()));
        const QByteArray piece(1024 * 1024, 'a');
        qint64 sent = 0;
        ssize_t n = 0;
        // A blocking send may take less than the whole piece, so the bytes really accepted are
        // added up. The loop also ends when the server closes first: MSG_NOSIGNAL turns that into
        // an error return, where SIGPIPE would end the test program.
        while (sent < 64 * 1024 * 1024 && (n = ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL)) > 0)
            sent += n;
        // One byte is held back from recv, so the zero-filled buffer stays terminated and can be
        // read as a C string.
        char answer[64] = {};
        QVERIFY(::recv(fd, answer, sizeof answer - 1, 0) > 0);
        QVERIFY2(QByteArray(answer).startsWith("HTTP/1.1 413"), answer);
        ::close(fd);
        // The backend has to go on reading for a good while after its 413; the margin below 64 MiB
        // allows for it closing before all has been sent.
        QVERIFY2(sent > 16 * 1024 * 1024, qPrintable(QString::number(sent)));
        // Kept, the 64 MB would show; below that the peak moves with the machine's load.
        const int peak = m_backend->peakMemoryMiB();
        QVERIFY2(peak > 0 && peak < 60, qPrintable(QString::number(peak)));
        verifyAlive();
    }

    void chunkedAndContinueAreRead()
    {
        const QByteArray signedPost = signedRequest("/api/installs", installBody("chunked"));
        const qsizetype headEnd = signedPost.indexOf("\r\n\r\n");
        const QByteArray body = signedPost.mid(headEnd + 4);
        QByteArray head = signedPost.left(headEnd);
        // Swaps the framing while the signature stays valid, as it covers the body and not these
        // headers. The expression finds the header with its actual number, and that exact text is
        // then replaced.
        head.replace(QRegularExpression(QStringLiteral("Content-Length: \\d+"))
                         .match(QString::fromLatin1(head))
                         .captured(0)
                         .toLatin1(),
                     "Transfer-Encoding: chunked\r\nExpect: 100-continue");
        QTcpSocket *socket = open();
        // The body is held back until the interim answer has arrived, as a client that sends this
        // expectation would do.
        QVERIFY(exchange(socket, head + "\r\n\r\n", "\r\n\r\n").startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
        // The 24-byte body is split into 5 and 19 bytes, so the size lines start with 5 and 13 in
        // hexadecimal. The extensions show what must be accepted: a space before a semicolon, a
        // quoted value with escaped quotes and a name without a value. A trailer follows the last
        // chunk. The 200 shows that the body was put together correctly, or its signature would
        // not match.
        const QByteArray chunked = QByteArray::number(5, 16) + "\r\n" + body.left(5) + "\r\n"
            + QByteArray::number(body.size() - 5, 16) + ";ext=1 ; q=\"a \\\"b\\\"\";flag\r\n" + body.mid(5)
            + "\r\n0\r\nX-Trailer: t\r\n\r\n";
        const QByteArray reply = exchange(socket, chunked, "{\"ok\":true}");
        QVERIFY2(reply.startsWith("HTTP/1.1 200 OK"), reply.constData());
        delete socket;
    }

    void slowClientsAreCutOff_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<int>("status"); // 0: closed without an answer
        QTest::newRow("never sends") << QByteArray() << 0;
        QTest::newRow("slow head") << QByteArray("POST /api/installs HTTP/1.1\r\nHost: x\r\n") << 408;
        QTest::newRow("slow body") << QByteArray(
            "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{\"a")
                                   << 408;
    }

    void slowClientsAreCutOff()
    {
        QFETCH(QByteArray, partial);
        QFETCH(int, status);
        QTcpSocket *socket = open();
        socket->write(partial);
        QElapsedTimer timer;
        timer.start();
        const QByteArray reply = exchange(socket, QByteArray(), QByteArray(), 5000);
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState);
        // The server's clock may have started a little before this one, so 1.8 seconds are asked
        // for and not the full two. A quicker close would mean that the client was cut off for
        // another reason.
        QVERIFY(timer.elapsed() >= 1800);
        QCOMPARE(statusOf(reply), status);
        delete socket;
    }

    void idleKeptAliveConnectionIsClosed()
    {
        QTcpSocket *socket = open();
        QVERIFY(exchange(socket, signedRequest("/api/installs", installBody("k")), "{\"ok\":true}")
                    .startsWith("HTTP/1.1 200"));
        // The client stays silent and keeps its side open, so the close has to come from the
        // server's two-second idle time-out.
        QVERIFY(serverClosed(socket, 5000));
        delete socket;
    }

    void pipelinedRequestsAreAnsweredInOrder()
    {
        QTcpSocket *socket = open();
        // The first body has line feeds of its own: only the head is held to CRLF.
        const QByteArray indented = QJsonDocument(QJsonObject{{"install_id", "first"}}).toJson(QJsonDocument::Indented);
        // Four requests go out in one write: a plain one, one with a streamed answer, one for an
        // unknown path and a plain one again. The backend must find where each body ends and hold
        // back later answers until the stream is done.
        const QByteArray requests = signedRequest("/api/installs", indented)
            + signedRequest("/api/generate", grammarBody()) + "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
            + signedRequest("/api/installs", installBody("last"));
        // The text to wait for joins the last chunk to the next status line, so stray bytes
        // between the two answers would keep it from being found.
        const QByteArray reply = exchange(socket, requests, "0\r\n\r\nHTTP/1.1 404 Not Found");
        // Searches new bytes only, so the first answer's text cannot end it early. If the last
        // answer already came with the previous read, this waits for the close or the time limit
        // and adds nothing, and the joined text is still complete.
        const QByteArray rest = exchange(socket, QByteArray(), "{\"ok\":true}");
        const QByteArray all = reply + rest;
        const qsizetype first = all.indexOf("{\"ok\":true}");
        const qsizetype stream = all.indexOf("Transfer-Encoding: chunked");
        const qsizetype streamEnd = all.indexOf("\r\n0\r\n\r\n");
        const qsizetype notFound = all.indexOf("HTTP/1.1 404");
        const qsizetype last = all.lastIndexOf("{\"ok\":true}");
        // A missing part has index -1 and breaks the chain. If only one of the two plain answers
        // came, first and last would be the same position and the chain would fail as well.
        QVERIFY2(first >= 0 && first < stream && stream < streamEnd && streamEnd < notFound && notFound < last,
                 all.constData());
        QCOMPARE(all.count("HTTP/1.1 "), 4);
        delete socket;
    }

    void headAndHttp10AreAnsweredCorrectly()
    {
        // HEAD: the length it would have, no body; the next answer follows right after the head.
        QTcpSocket *socket = open();
        const QByteArray reply =
            exchange(socket, "HEAD /api/installs HTTP/1.1\r\nHost: x\r\n\r\nGET /x HTTP/1.1\r\nHost: x\r\n\r\n",
                     "{\"error\":\"not found\"}");
        QVERIFY2(reply.startsWith("HTTP/1.1 405 Method Not Allowed\r\n"), reply.constData());
        // The next status line follows the blank line directly, so no body byte was sent for HEAD.
        QVERIFY(reply.contains("\r\n\r\nHTTP/1.1 404 Not Found\r\n"));
        // The comparison is case-sensitive: the status line says "Method Not Allowed", so the
        // lower-case text could only come from a body.
        QVERIFY(!reply.contains("method not allowed"));
        delete socket;

        // HTTP/1.0: no chunked encoding; the stream ends when the connection does.
        socket = open();
        // No text to wait for is given, because the close is what marks the end of the stream
        // here.
        const QByteArray stream = exchange(socket, signedRequest("/api/generate", grammarBody(), "HTTP/1.0"));
        QVERIFY2(stream.startsWith("HTTP/1.1 200 OK\r\n"), stream.constData());
        QVERIFY(!stream.contains("Transfer-Encoding"));
        QVERIFY(stream.contains("Connection: close\r\n"));
        const QByteArray body = stream.mid(stream.indexOf("\r\n\r\n") + 4);
        QVERIFY(body.startsWith("data: {"));
        QVERIFY(body.endsWith("\r\n\r\n"));
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState);
        delete socket;
    }

    void amplifyingRequestIsRefused()
    {
        // Close to 1 MiB of placeholders in a language field: refused, and the process lives on.
        QByteArray body = "{\"action\":\"translate_rich\",\"text\":\"{learning}\",\"native_language\":\"German\","
                          "\"learning_language\":\"";
        // The placeholder is 10 bytes, so this adds 1000000 bytes and the body stays below
        // 1048576. It therefore passes the size limit and, being signed, the signature check, and
        // the 400 comes from looking at the field itself.
        body += QByteArray("{learning}").repeated(100000) + "\"}";
        QTcpSocket *socket = open();
        const QByteArray reply = exchange(socket, signedRequest("/api/generate", body), "}");
        QCOMPARE(statusOf(reply), 400);
        QVERIFY(reply.contains("unknown language in learning_language"));
        delete socket;
        verifyAlive();
    }

    void logKeepsPathsShort()
    {
        QTcpSocket *socket = open();
        // Long enough to flood a log line, yet short enough to get a 404 and not the 414 of an
        // overlong request line.
        const QByteArray path = "/" + QByteArray(6000, 'p');
        QCOMPARE(statusOf(exchange(socket, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", "}")), 404);
        delete socket;
        // The log reaches this process through a pipe after the answer has been received, so the
        // check is repeated with the event loop running.
        QTRY_VERIFY(m_backend->log().contains("status=404"));
        const QByteArray line = m_backend->log().mid(m_backend->log().indexOf("[Backend] GET /ppp"));
        QVERIFY(line.indexOf('\n') < 300);
    }

    void slowReadersOfAFastUpstreamCostLittle()
    {
        // A fresh server: its very first upstream calls must already hold back.
        StreamingUpstream upstream(StreamingUpstream::Mode::Flood);
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        startBackend({"--provider", "openai"});
        // The child has its copy by now. Left set, the variable would reach the backends of later
        // tests too.
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        QList<int> readers;
        for (int i = 0; i < 4; ++i) {
            const int fd = RawClient::connectTo(m_port, 16 * 1024);
            QVERIFY(fd >= 0);
            const QByteArray request = signedRequest("/api/generate", grammarBody());
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
            readers << fd;
        }
        // The readers take a little now and then while the upstream pushes as fast as it may.
        for (int round = 0; round < 30; ++round) {
            // Runs the event loop, and only then can the upstream accept connections and send.
            // Thirty rounds of 2048 bytes let a reader take at most 60 KiB in about three seconds.
            // The reads must not block, or a reader without data would stop the upstream as well.
            QTest::qWait(100);
            char piece[2048];
            for (const int fd : std::as_const(readers))
                ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
        }
        const int peak = m_backend->peakMemoryMiB();
        for (const int fd : std::as_const(readers))
            ::close(fd);
        // About 38 MiB here; under load the upstream gets further ahead before the pause bites (75 MiB
        // seen beside a build). Unpaused, the backend would keep all that this upstream sends.
        QVERIFY2(peak > 0 && peak < 128, qPrintable(QString::number(peak) + " MiB"));
        qInfo("backend peak with four slow readers: %d MiB", peak);
        verifyAlive();
    }

    void upstreamWithoutAnEndIsCut_data()
    {
        // Before any text has been passed on, the backend can still choose an error status. Once
        // text has gone out the 200 is fixed, and the failure can only be told inside the stream.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("comments, never text")
            << int(StreamingUpstream::Mode::CommentsOnly) << 504 << QByteArray("upstream sent no text in time");
        QTest::newRow("text, then comments for ever")
            << int(StreamingUpstream::Mode::TextThenComments) << 200 << QByteArray("upstream answer took too long");
    }

    void upstreamWithoutAnEndIsCut()
    {
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        StreamingUpstream upstream(static_cast<StreamingUpstream::Mode>(mode));
        qputenv("CORVANE_OPENAI_BASE_URL", upstream.baseUrl().toUtf8());
        // One second for the first text is shorter than the two for the whole answer, so the row
        // without text runs into the first limit and the row with text into the second.
        qputenv("CORVANE_OPENAI_FIRST_TEXT_TIMEOUT", "1");
        qputenv("CORVANE_OPENAI_MAX_DURATION", "2");
        startBackend({"--provider", "openai", "--send-timeout", "10"});
        qunsetenv("CORVANE_OPENAI_BASE_URL");
        qunsetenv("CORVANE_OPENAI_FIRST_TEXT_TIMEOUT");
        qunsetenv("CORVANE_OPENAI_MAX_DURATION");
        // Read with the event loop running: the upstream lives in this process.
        QTcpSocket *socket = open();
        QByteArray reply;
        connect(socket, &QTcpSocket::readyRead, socket, [&reply, socket] { reply += socket->readAll(); });
        socket->write(signedRequest("/api/generate", grammarBody()));
        // For a 200 the close is waited for too, as it is part of how the broken stream ends. For
        // the 504 the message is enough.
        QTRY_VERIFY_WITH_TIMEOUT(
            reply.contains(message) && (status != 200 || socket->state() == QAbstractSocket::UnconnectedState), 8000);
        QVERIFY2(statusOf(reply) == status, reply.constData());
        // Never passed off as a complete answer.
        QVERIFY(!reply.endsWith("\r\n0\r\n\r\n"));
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState || status != 200);
        delete socket;
    }

    void bodiesBeyondTheBudgetAreRefused()
    {
        // All of the budget for big bodies: this is about the budget itself.
        startBackend({"--buffer-budget", "1", "--body-timeout", "30", "--large-bodies-budget", "100"});
        const QByteArray head = "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Length: ";
        // A body on its way holds what has arrived of it.
        QTcpSocket *slow = open();
        // Declares 900000 bytes and stops at 800000, so the request stays unfinished and goes on
        // holding its share. The body time-out of 30 seconds keeps it from being cut off during
        // the test.
        slow->write(head + "900000\r\n\r\n" + QByteArray(800000, '{'));
        QVERIFY(slow->waitForBytesWritten(5000));
        // Being written here does not mean being read there; the pause gives the backend time to
        // take the bytes in.
        QTest::qWait(200);
        QTcpSocket *socket = open();
        const QByteArray refused = exchange(socket, head + "200000\r\n\r\n" + QByteArray(200000, '{'));
        QVERIFY2(statusOf(refused) == 503 && refused.contains("server busy"), refused.constData());
        delete socket;
        delete slow;
        // Its share comes back when it goes.
        QTRY_VERIFY([&] {
            QTcpSocket *again = open();
            // A 401 is the good outcome: the same unsigned body was read in full and got as far as
            // the signature check. Each retry opens a new connection, since the backend may need a
            // moment to notice that the slow one has gone.
            const int status = statusOf(exchange(again, head + "200000\r\n\r\n" + QByteArray(200000, '{'), "}"));
            delete again;
            return status == 401;
        }());
    }

    void logNamesTheClient_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("forwardedFor");
        QTest::addColumn<QByteArray>("client");
        // The connection itself comes from loopback. Without a trusted proxy the header is
        // ignored; with one, its list is read from the right: the last entry that is not itself a
        // trusted proxy is the client. In the second row the entry further left is therefore not
        // used, and in the third the loopback entry is passed over. An entry that is no address
        // falls back to the connection's own.
        QTest::newRow("no proxy trusted") << QStringList() << QByteArray("203.0.113.9") << QByteArray("127.0.0.1");
        QTest::newRow("trusted proxy") << QStringList{"--trusted-proxy", "127.0.0.1"}
                                       << QByteArray("198.51.100.1, 203.0.113.9") << QByteArray("203.0.113.9");
        QTest::newRow("chain of trusted proxies") << QStringList{"--trusted-proxy", "127.0.0.0/8"}
                                                  << QByteArray("203.0.113.9, 127.0.0.5") << QByteArray("203.0.113.9");
        QTest::newRow("not an address") << QStringList{"--trusted-proxy", "127.0.0.1"} << QByteArray("a\tb")
                                        << QByteArray("127.0.0.1");
    }

    void logNamesTheClient()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, forwardedFor);
        QFETCH(QByteArray, client);
        startBackend(arguments);
        QTcpSocket *socket = open();
        QCOMPARE(statusOf(exchange(socket,
                                   "GET /x HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + forwardedFor + "\r\n\r\n", "}")),
                 404);
        delete socket;
        QTRY_VERIFY2(m_backend->log().contains("status=404"), m_backend->log().constData());
        // The line feed is part of the search, so a longer value that merely starts with the
        // expected one does not match.
        QVERIFY2(m_backend->log().contains("client=" + client + "\n"), m_backend->log().constData());
    }

    void replayAfterACrashIsRefused()
    {
        // Keeps the exact bytes, since signing again would give new nonces and no replay.
        QList<QByteArray> accepted;
        for (int i = 0; i < 20; ++i) {
            accepted << signedRequest("/api/installs", installBody("crash"));
            QTcpSocket *socket = open();
            QCOMPARE(statusOf(exchange(socket, accepted.last(), "{\"ok\":true}")), 200);
            delete socket;
        }
        // The new process has not seen these nonces itself. The timestamps are only moments old,
        // so age alone would not refuse them; the message checked below shows that they were
        // refused for predating the new record.
        m_backend->kill();
        startBackend();
        for (const QByteArray &request : std::as_const(accepted)) {
            QTcpSocket *socket = open();
            const QByteArray reply = exchange(socket, request, "}");
            QVERIFY2(statusOf(reply) == 401 && reply.contains("before the replay record"), reply.constData());
            delete socket;
        }
        // A request signed after the restart gets through, so the refusal does not hit signed
        // requests in general.
        verifyAlive();
    }

    void idleConnectionsAfterRefusedBodiesHoldLittle()
    {
        // Each connection sends an unsigned 1 MB body, gets its 401 and stays open.
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Must come before the backend starts, because a child process inherits the limit.
        limit.rlim_cur = qMin<rlim_t>(limit.rlim_max, 4096);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
        // With a limit of 4096 this gives 1000 connections. With a hard limit of 1024 it is (1024
        // - 100) / 2 = 462, which leaves descriptors for everything else.
        const int count = int(qMin<rlim_t>(1000, (limit.rlim_cur - 100) / 2));
        // All from one address: no share of the cap for it.
        startBackend({"--max-connections", "2000", "--idle-timeout", "60", "--connections-per-address", "0"});
        const QByteArray body(1000 * 1000, '{');
        // The body stays under 1 MiB and is sent in full, so the refusal is about the missing
        // signature and the connection can stay open afterwards.
        const QByteArray request = "POST /api/installs HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + body;
        QList<int> held;
        for (int i = 0; i < count; ++i) {
            const int fd = RawClient::connectTo(m_port);
            QVERIFY(fd >= 0);
            // Makes a missing answer fail after ten seconds, where a plain blocking recv could
            // hang the test.
            const timeval timeout{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
            char answer[16] = {};
            const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
            QVERIFY2(got > 0, qPrintable(QStringLiteral("connection %1: %2, %3").arg(i).arg(got).arg(errno)));
            QVERIFY2(QByteArray(answer).startsWith("HTTP/1.1 401"), answer);
            held << fd;
            // Its log lines are read as they come, or the pipe would fill and hold it up.
            QCoreApplication::processEvents();
        }
        QTest::qWait(300);
        // Takes the present figure and not the peak, as a body may pass through memory while it is
        // read. For 1000 connections the limit is 16 + 34 = 50 MiB, while the bodies, if kept,
        // would need over 900.
        const int resident = m_backend->memoryMiB();
        for (const int fd : std::as_const(held))
            ::close(fd);
        qInfo("%d idle connections after a refused 1 MB body each: %d MiB", count, resident);
        // The process alone takes about 12 MiB; each idle connection some 15 KiB.
        QVERIFY2(resident > 0 && resident < 16 + count * 34 / 1000, qPrintable(QString::number(resident)));
        verifyAlive();
    }

    void connectionCapRefusesTheRest()
    {
        // Four connections reading a request's body: complete heads, which keep their places (the
        // interim answer says the head has been read).
        startBackend({"--max-connections", "4", "--idle-timeout", "30", "--header-timeout", "30"});
        QList<QTcpSocket *> held;
        for (int i = 0; i < 4; ++i) {
            held << open();
            held.last()->write(
                "POST /api/installs HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n");
            // The interim answer may come in pieces, so they are gathered here across the polls.
            QByteArray interim;
            QVERIFY(
                QTest::qWaitFor([&] { return (interim += held.last()->readAll()).contains("100 Continue"); }, 5000));
        }
        QTcpSocket *extra = open();
        // Sends nothing: the refusal comes on connecting, and reading goes on until the server
        // closes.
        QCOMPARE(statusOf(exchange(extra, QByteArray())), 503);
        QTRY_VERIFY(m_backend->log().contains("[Backend] connection limit of 4 reached"));
        delete extra;
        delete held.takeFirst();
        // A place is free again once one of them has gone.
        QTRY_VERIFY(m_backend->log().contains("below the connection limit again"));
        // Done while the other three are still held, so it takes the very place that was freed.
        verifyAlive();
        qDeleteAll(held);
    }
};

// Sets up a QCoreApplication, which the sockets and timers need, without asking for a display.
QTEST_GUILESS_MAIN(TestBackendHardening)
#include "tst_backendhardening.moc"
