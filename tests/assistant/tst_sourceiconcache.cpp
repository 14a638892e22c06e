// The site icon cache against a real local HTTPS server with a CA made for the test.
#include "assistant/sources/SourceIconCache.h"
#include "platform/Clock.h"
#include "support/CraftedImages.h"
#include "support/FixedClock.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

namespace {

// Gives a square, one-colour PNG. The buffer writes straight into bytes, so the data is complete
// once save() returns.
QByteArray png(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One canned answer. serve() adds the line break after the head, a Connection header and the blank
// line, so head must not end with a line break itself.
struct Route
{
    QByteArray head; // status line and headers, without the blank line
    QByteArray body;
};

// Answers one request per connection from a table keyed by "host path"; counts what it saw.
class IconServer : public QObject
{
public:
    QSslServer server;
    QHash<QByteArray, Route> routes;
    QStringList requests; // "host path"
    // Counted at the start of the TLS handshake, so a client that connects but never sends a
    // request still shows up here though not in requests.
    int connections = 0;

    bool start(const QSslCertificate &certificate, const QSslKey &key)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        // The server asks the client for no certificate; the cache's check of the server's
        // certificate is not affected.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(config);
        connect(&server, &QSslServer::startedEncryptionHandshake, this, [this] { ++connections; });
        // One signal may stand for several waiting connections, so they are taken until none is
        // left.
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system pick a free port. setUp() asks the server for it, so start() has
        // to succeed before a cache is set up.
        return server.listen(QHostAddress::LocalHost, 0);
    }

private:
    void serve(QTcpSocket *socket)
    {
        // The request may arrive in pieces, so they are gathered here between readyRead signals.
        // The buffer is freed when the socket is destroyed, which follows its disconnection.
        auto *buffer = new QByteArray;
        connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // The headers are not complete before the blank line; the next piece brings another
            // call.
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // The request line reads like GET /favicon.ico HTTP/1.1, so the second word is the
            // path.
            const QByteArray path = lines.first().split(' ').value(1);
            QByteArray host;
            // The test port is not 443, so the Host header carries it, as in
            // icons.example.com:41234. The part before the colon is the key's host.
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("host:"))
                    host = line.mid(5).trimmed().split(':').first();
            }
            requests.append(QString::fromLatin1(host + ' ' + path));
            // A request without a route is answered with 404, which is what missing.example.com
            // relies on.
            const Route route =
                routes.value(host + ' ' + path, Route{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", {}});
            socket->write(route.head + "\r\nConnection: close\r\n\r\n" + route.body);
            // Closes only after the pending bytes are written. For an answer without a length, the
            // close is also what marks the end of the body.
            socket->disconnectFromHost();
        });
    }
};

// With announceLength false the client cannot tell the size beforehand, so its size limit has to
// act while the body comes in.
Route ok(const QByteArray &body, bool announceLength = true)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png";
    if (announceLength)
        head += "\r\nContent-Length: " + QByteArray::number(body.size());
    return {head, body};
}

Route redirect(const QByteArray &location)
{
    return {"HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\nLocation: " + location, {}};
}

}

class TestSourceIconCache : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    IconServer m_server;
    QList<QSslCertificate> m_ca;
    // The names go into the server certificate and into the resolver. A new route needs its host
    // here too, or its name is neither resolved nor covered by the certificate.
    const QStringList m_hosts = {
        "icons.example.com",  "small.example.com",       "redir.example.com",   "www.redir.example.com",
        "away.example.com",   "other.example.com",       "plain.example.com",   "big.example.com",
        "stream.example.com", "exact.example.com",       "missing.example.com", "shared.example.com",
        "evil.example.com",   "notimage.example.com",    "text.example.com",    "ztext.example.com",
        "huge.example.com",   "gif.example.com",         "jpeg.example.com",    "ico.example.com",
        "screen.example.com", "entries.example.com",     "scans.example.com",   "bitmap.example.com",
        "ihdr.example.com",   "progressive.example.com", "svg.example.com",     "svgz.example.com",
        "pnm.example.com"};

    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        // The openssl calls use bare file names, which end up in the temporary folder this way.
        process.setWorkingDirectory(m_dir.path());
        process.start(program, arguments);
        // False as well when the program cannot be started or needs more than 30 seconds.
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }

    // Points a cache at the local server: each host resolves to the loopback address, the port is
    // the one the server got, and the test CA is trusted. Loopback has to be allowed for a fetch
    // to get through, as it is not a public address.
    void setUp(SourceIconCache &cache, bool allowLoopback = true)
    {
        QHash<QString, QList<QHostAddress>> resolver;
        for (const QString &host : m_hosts)
            resolver.insert(host, {QHostAddress(QHostAddress::LocalHost)});
        cache.setResolverForTesting(resolver);
        cache.setPortForTesting(m_server.server.serverPort());
        cache.setCaCertificatesForTesting(m_ca);
        cache.setAllowLoopbackForTesting(allowLoopback);
    }

    // The answer for host, waiting for the fetch when one runs.
    QImage fetch(SourceIconCache &cache, const QString &host)
    {
        QImage image;
        if (cache.icon(host, &image))
            return image;
        // The spy is attached after icon() has returned false, so this counts on iconFinished
        // coming later from the event loop and not from inside icon().
        QSignalSpy spy(&cache, &SourceIconCache::iconFinished);
        for (;;) {
            if (!spy.wait(10000))
                return QImage();
            // Other hosts may finish first, so the recorded calls are searched for this one after
            // each signal. The 10 seconds apply to each wait, and running out gives a null image
            // just like a refusal.
            for (const auto &call : spy) {
                if (call.at(0).toString() == host)
                    return call.at(1).value<QImage>();
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString ec = QStringLiteral("ec");
        // Makes the CA that signs the server certificate. The keys are written without a
        // passphrase, so QSslKey can read the server's key below.
        QVERIFY(run("openssl",
                    {"req", "-x509", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Corvane Test CA"}));
        QVERIFY(run("openssl",
                    {"req", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     "server.key", "-out", "server.csr", "-subj", "/CN=icons.example.com"}));
        QFile ext(m_dir.filePath("ext.cnf"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        // Each name becomes an entry such as DNS:icons.example.com; the host check of TLS goes by
        // this list. replaceInStrings() changes the list it is called on, hence the copy of
        // m_hosts.
        ext.write("basicConstraints=CA:FALSE\nsubjectAltName="
                  + QStringList(m_hosts).replaceInStrings(QRegularExpression("^"), "DNS:").join(',').toLatin1() + "\n");
        // Closed before openssl runs, so that the text has left the buffer and is in the file.
        ext.close();
        QVERIFY(run("openssl",
                    {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"}));
        m_ca = QSslCertificate::fromPath(m_dir.filePath("ca.pem"));
        QCOMPARE(m_ca.size(), 1);
        QFile keyFile(m_dir.filePath("server.key"));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        // The algorithm has to match the key made above; with another one the key would be null.
        const QSslKey key(&keyFile, QSsl::Ec);
        QVERIFY(!key.isNull());
        QVERIFY(m_server.start(QSslCertificate::fromPath(m_dir.filePath("server.pem")).value(0), key));

        // A valid 16 x 16 PNG filled up with zero bytes to exactly MaxIconBytes. The second
        // version is one byte longer, so the two differ only in which side of the limit they are
        // on.
        QByteArray exact = png(16);
        exact.append(QByteArray(SourceIconCache::MaxIconBytes - exact.size(), '\0'));
        QByteArray oneMore = exact + '\0';
        // The rows of the tests below name hosts from this table. The first part covers size and
        // redirects; the part built with CraftedImages has small files that claim, or unfold into,
        // something far larger.
        m_server.routes = {
            {"icons.example.com /favicon.ico", ok(png(64))},
            {"small.example.com /favicon.ico", ok(png(16))},
            {"redir.example.com /favicon.ico", redirect("https://www.redir.example.com/favicon.ico")},
            {"www.redir.example.com /favicon.ico", ok(png(48))},
            {"away.example.com /favicon.ico", redirect("https://other.example.com/favicon.ico")},
            {"other.example.com /favicon.ico", ok(png(16))},
            {"plain.example.com /favicon.ico", redirect("http://www.plain.example.com/favicon.ico")},
            {"big.example.com /favicon.ico", ok(QByteArray(300000, 'x'))},
            {"stream.example.com /favicon.ico", ok(oneMore, false)},
            {"exact.example.com /favicon.ico", ok(exact, false)},
            {"shared.example.com /favicon.ico", ok(png(20))},
            {"evil.example.com /favicon.ico", ok(png(16))},
            {"notimage.example.com /favicon.ico", ok("<html>hello</html>")},
            {"text.example.com /favicon.ico", ok(CraftedImages::pngWithLongChunk("tEXt", 0x7ffffff0))},
            {"ztext.example.com /favicon.ico", ok(CraftedImages::pngWithLongChunk("zTXt", 0x7ffffff0))},
            {"huge.example.com /favicon.ico", ok(CraftedImages::png(8000, 8000))},
            {"gif.example.com /favicon.ico", ok(CraftedImages::gif(4000, 4000))},
            {"jpeg.example.com /favicon.ico", ok(CraftedImages::jpeg(60000, 60000))},
            {"ico.example.com /favicon.ico",
             ok(CraftedImages::icoWithPng(CraftedImages::pngWithLongChunk("tEXt", 0x7ffffff0)))},
            {"screen.example.com /favicon.ico", ok(CraftedImages::gif(5790, 5790, 1, 1))},
            {"entries.example.com /favicon.ico",
             ok(CraftedImages::icoWithEntries(8190, CraftedImages::pngWithEmptyChunks(10900)))},
            {"scans.example.com /favicon.ico", ok(CraftedImages::progressiveJpeg(2048, 2048, 9000))},
            {"bitmap.example.com /favicon.ico", ok(CraftedImages::icoWithBitmap(4000, 4000))},
            {"ihdr.example.com /favicon.ico", ok(CraftedImages::png(0xffffffffu, 0xffffffffu))},
            {"progressive.example.com /favicon.ico", ok(CraftedImages::progressiveJpeg(300, 300))},
            {"svg.example.com /favicon.ico", ok(CraftedImages::svgWithGifBomb())},
            {"svgz.example.com /favicon.ico", ok(CraftedImages::gzip(CraftedImages::svgWithGifBomb()))},
            {"pnm.example.com /favicon.ico", ok("P6\n16 16\n255\n" + QByteArray(16 * 16 * 3, '\x7f'))},
        };
        // Each crafted icon is within the download limit: it is its shape that is refused.
        for (const Route &route : std::as_const(m_server.routes))
            QVERIFY(route.body.size() <= SourceIconCache::MaxIconBytes || route.body.size() == 300000
                    || route.body.size() == exact.size() + 1);
    }

    void cleanup() { Clock::resetInstance(); }

    // Each row gives the requests the server must see in order. For a refused redirect there is
    // just the first, which shows that the target was never asked.
    void fetchesAndScales_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("64 becomes 32") << "icons.example.com" << QSize(32, 32)
                                       << QStringList{"icons.example.com /favicon.ico"};
        // Icons are scaled down to 32 but never up.
        QTest::newRow("16 stays 16") << "small.example.com" << QSize(16, 16)
                                     << QStringList{"small.example.com /favicon.ico"};
        QTest::newRow("redirect to www followed")
            << "redir.example.com" << QSize(32, 32)
            << QStringList{"redir.example.com /favicon.ico", "www.redir.example.com /favicon.ico"};
        QTest::newRow("redirect to another host refused")
            << "away.example.com" << QSize(0, 0) << QStringList{"away.example.com /favicon.ico"};
        QTest::newRow("redirect to http refused")
            << "plain.example.com" << QSize(0, 0) << QStringList{"plain.example.com /favicon.ico"};
        QTest::newRow("announced 300000 bytes refused")
            << "big.example.com" << QSize(0, 0) << QStringList{"big.example.com /favicon.ico"};
        QTest::newRow("262145 bytes unannounced refused")
            << "stream.example.com" << QSize(0, 0) << QStringList{"stream.example.com /favicon.ico"};
        // The row above and this one are both sent without a length and differ by one byte, so
        // together they fix the limit as inclusive.
        QTest::newRow("262144 bytes accepted")
            << "exact.example.com" << QSize(16, 16) << QStringList{"exact.example.com /favicon.ico"};
        QTest::newRow("not an image") << "notimage.example.com" << QSize(0, 0)
                                      << QStringList{"notimage.example.com /favicon.ico"};
        QTest::newRow("a progressive JPEG")
            << "progressive.example.com" << QSize(32, 32) << QStringList{"progressive.example.com /favicon.ico"};
    }

    void fetchesAndScales()
    {
        QFETCH(QString, host);
        QFETCH(QSize, size);
        QFETCH(QStringList, requests);
        SourceIconCache cache;
        setUp(cache);
        // The server is shared by all tests and keeps its record, so each test that compares
        // requests clears it first.
        m_server.requests.clear();
        const QImage image = fetch(cache, host);
        QCOMPARE(image.size(), size);
        QCOMPARE(m_server.requests, requests);
        // A result goes into one of two places: an image into the image map, a failure into the
        // retry map. A null image has the size 0 x 0, so the expected size tells which.
        QCOMPARE(cache.imageCount(), size.isEmpty() ? 0 : 1);
        QCOMPARE(cache.retryCount(), size.isEmpty() ? 1 : 0);
        // Answered from memory now: no request.
        QImage again;
        // True means the answer is known, and that holds for a failure too: again is then a null
        // image and the host is not asked a second time.
        QVERIFY(cache.icon(host, &again));
        QCOMPARE(again.size(), size);
        QCOMPARE(m_server.requests, requests);
    }

    // At four bytes a pixel, 8000 x 8000 takes 250000 KB, well above the 102400 KB the test
    // allows. The icon of 8190 entries costs time instead: walking the shared PNG once for each
    // entry would mean 8190 times 10900, over 89 million chunks.
    void craftedIconsAreRefusedInBoundedMemory_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("PNG text chunk claiming 2 GiB") << "text.example.com";
        QTest::newRow("PNG compressed text chunk claiming 2 GiB") << "ztext.example.com";
        QTest::newRow("PNG declaring 8000 x 8000") << "huge.example.com";
        QTest::newRow("GIF declaring 4000 x 4000") << "gif.example.com";
        QTest::newRow("JPEG declaring 60000 x 60000") << "jpeg.example.com";
        QTest::newRow("icon holding a PNG with a long chunk") << "ico.example.com";
        QTest::newRow("GIF of a 1 x 1 frame on a 5790 x 5790 screen") << "screen.example.com";
        QTest::newRow("icon of 8190 entries sharing a PNG of 10900 chunks") << "entries.example.com";
        QTest::newRow("progressive JPEG of 9000 scans") << "scans.example.com";
        QTest::newRow("icon bitmap declaring 4000 x 4000 in its own header") << "bitmap.example.com";
        QTest::newRow("PNG declaring 2^32-1 x 2^32-1") << "ihdr.example.com";
        // Formats without a walk of ours are never decoded, whatever plugin would read them.
        QTest::newRow("SVG embedding a GIF of a 5790 x 5790 screen") << "svg.example.com";
        QTest::newRow("the same SVG compressed") << "svgz.example.com";
        // Nothing is wrong with this file: its 768 bytes are just what 16 x 16 pixels of three
        // bytes need. It is refused for its format alone.
        QTest::newRow("a valid 16 x 16 PPM") << "pnm.example.com";
    }

    void craftedIconsAreRefusedInBoundedMemory()
    {
        QFETCH(QString, host);
        SourceIconCache cache;
        setUp(cache);
        // The main thread's timer keeps its pace while the icon is fetched and looked at.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        // The ticker fires every 10 ms while fetch() runs the event loop. Decoding on the main
        // thread would hold it up, and the delay would show as a long gap.
        connect(&ticker, &QTimer::timeout, this, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
        // Started before the ticker, as its handler restarts this timer and reads the time since
        // the last tick.
        sinceTick.start();
        ticker.start(10);
        // The baseline is read and the peak reset right before the fetch, so the rise covers the
        // download and the look at the icon but not the setup.
        const qint64 before = CraftedImages::residentMemoryKb();
        CraftedImages::resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(fetch(cache, host).isNull());
        const qint64 rise = CraftedImages::peakMemoryKb() - before;
        QVERIFY2(rise < 100 * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
        // Fetched over a local connection and refused from its headers.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
        // Recorded as a failure, so the same icon is not fetched again at once.
        QCOMPARE(cache.retryCount(), 1);
        QVERIFY2(longestGap < 2000,
                 qPrintable(QStringLiteral("the main thread stood still for %1 ms").arg(longestGap)));
    }

    void iconsDecodeOnTheirOwnWorkers()
    {
        // Every worker of the shared pool is busy: icons still arrive, on the cache's own.
        QThreadPool *shared = QThreadPool::globalInstance();
        QSemaphore release;
        QSemaphore started;
        const int busy = shared->maxThreadCount();
        for (int i = 0; i < busy; ++i) {
            shared->start([&release, &started] {
                started.release();
                release.acquire();
            });
        }
        // Goes on only once each task is running, so no worker is free when the first icon is
        // asked for.
        QVERIFY(started.tryAcquire(busy, 10000));
        {
            // The block ends the cache while the shared pool is still blocked, so its destructor
            // must not depend on that pool either.
            SourceIconCache cache;
            setUp(cache);
            const QStringList hosts = {"icons.example.com", "small.example.com", "other.example.com",
                                       "evil.example.com"};
            for (const QString &host : hosts)
                QVERIFY2(!fetch(cache, host).isNull(), qPrintable(host));
        }
        release.release(busy);
        // The tasks use both semaphores by reference, so they have to be finished before the
        // function returns.
        shared->waitForDone();
    }

    void cacheGoesAwayWithFetchesUnderWay()
    {
        // Its fetches end with it; only a decode already running is waited for.
        auto *cache = new SourceIconCache;
        setUp(*cache);
        QImage image;
        // False shows that a fetch has begun for each of the three. The last one is the JPEG of
        // 9000 scans.
        for (const QString &host : QStringList{"icons.example.com", "shared.example.com", "scans.example.com"})
            QVERIFY(!cache->icon(host, &image));
        QTest::qWait(50);
        QElapsedTimer timer;
        timer.start();
        delete cache;
        QVERIFY(timer.elapsed() < 2000);
        // Runs the event loop once more, so a late reply or decode result that still reached for
        // the deleted cache would do so inside this test.
        QTest::qWait(100);
    }

    void failureIsRetriedOnlyAfterTheDelay()
    {
        // Set before the cache is used, so the failure is recorded in fixed time: however long the
        // fetch really takes, the clock stands still until it is moved here.
        auto *clock = new FixedClock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()));
        Clock::setInstance(clock);
        SourceIconCache cache;
        setUp(cache);
        m_server.requests.clear();
        QVERIFY(fetch(cache, "missing.example.com").isNull());
        QCOMPARE(m_server.requests.size(), 1);
        // The delay is pinned from both sides. After 599 seconds the failure is still answered
        // from memory, as true with a null image; after 601 seconds icon() returns false and asks
        // the server again.
        clock->advanceSecs(599);
        QImage image;
        QVERIFY(cache.icon("missing.example.com", &image));
        QVERIFY(image.isNull());
        clock->advanceSecs(2);
        QVERIFY(!cache.icon("missing.example.com", &image));
        QSignalSpy spy(&cache, &SourceIconCache::iconFinished);
        QVERIFY(spy.wait(10000));
        // One request for the first failure and one for the retry. The call at 599 seconds added
        // none.
        QCOMPARE(m_server.requests.size(), 2);
    }

    void oneFetchPerHost()
    {
        SourceIconCache cache;
        setUp(cache);
        m_server.requests.clear();
        QSignalSpy spy(&cache, &SourceIconCache::iconFinished);
        QImage image;
        QVERIFY(!cache.icon("shared.example.com", &image));
        // The second call finds the fetch of the first under way and joins it, so there is one
        // request and one iconFinished for both.
        QVERIFY(!cache.icon("shared.example.com", &image));
        QVERIFY(cache.isPending("shared.example.com"));
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.size(), 1);
        // At 20 pixels the icon is below 32 and keeps its size.
        QCOMPARE(spy.first().at(1).value<QImage>().size(), QSize(20, 20));
        QCOMPARE(m_server.requests, QStringList{"shared.example.com /favicon.ico"});
    }

    // The column recorded tells two kinds of refusal apart. The first three hosts are turned down
    // by their name and leave no entry in the retry map; the last has a fine name and fails on the
    // address it resolves to, which counts as a failed fetch.
    void nonPublicHostsAreNeverContacted_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("one label") << "localhost" << false;
        QTest::newRow("numeric") << "127.0.0.1" << false;
        QTest::newRow("reserved top level") << "icons.example.test" << false;
        // A public name that resolves to a loopback address.
        QTest::newRow("resolves to loopback") << "evil.example.com" << true;
    }

    void nonPublicHostsAreNeverContacted()
    {
        QFETCH(QString, host);
        QFETCH(bool, recorded);
        SourceIconCache cache;
        setUp(cache, false);
        // Connections are compared rather than requests, because even an opened connection would
        // be too much.
        const int before = m_server.connections;
        QVERIFY(fetch(cache, host).isNull());
        QCOMPARE(m_server.connections, before);
        QCOMPARE(cache.retryCount(), recorded ? 1 : 0);
    }

    void fullMapsAreEmptiedBeforeTheNextEntry()
    {
        SourceIconCache cache;
        setUp(cache);
        // Names that resolve to nothing fail at once without any connection.
        QHash<QString, QList<QHostAddress>> resolver;
        // One name more than the loop below uses, so that h127 also resolves to an empty list
        // instead of being unknown.
        for (int i = 0; i < SourceIconCache::MaxEntries + 1; ++i)
            resolver.insert(QStringLiteral("h%1.example.org").arg(i), {});
        cache.setResolverForTesting(resolver);
        for (int i = 0; i < SourceIconCache::MaxEntries; ++i)
            fetch(cache, QStringLiteral("h%1.example.org").arg(i));
        // Each failed host leaves one entry, h0 to h126. With h127 the map reaches 128 and nothing
        // has been dropped yet.
        QCOMPARE(cache.retryCount(), 127);
        fetch(cache, QStringLiteral("h127.example.org"));
        QCOMPARE(cache.retryCount(), 128);
        // Brings back the resolver with the local server, so the next fetch can succeed.
        setUp(cache);
        QCOMPARE(fetch(cache, "small.example.com").size(), QSize(16, 16));
        // The next result empties the full map before it is stored, so all 128 failures are gone
        // and the new image is the only entry.
        QCOMPARE(cache.retryCount(), 0);
        QCOMPARE(cache.imageCount(), 1);
    }

    // Covers one address from each range that must not be contacted. For the last two rows the
    // IPv4 address inside the mapped IPv6 form has to be judged; taken as plain IPv6 they would
    // not match the loopback or private ranges.
    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        QTest::newRow("public v4") << "93.184.216.34" << true;
        QTest::newRow("public v6") << "2606:2800:220:1:248:1893:25c8:1946" << true;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("loopback v6") << "::1" << false;
        QTest::newRow("private 10") << "10.1.2.3" << false;
        QTest::newRow("private 172") << "172.20.0.1" << false;
        QTest::newRow("private 192") << "192.168.1.1" << false;
        QTest::newRow("link-local") << "169.254.169.254" << false;
        QTest::newRow("link-local v6") << "fe80::1" << false;
        QTest::newRow("unique local") << "fd00::1" << false;
        QTest::newRow("multicast") << "224.0.0.1" << false;
        QTest::newRow("multicast v6") << "ff02::1" << false;
        QTest::newRow("unspecified") << "0.0.0.0" << false;
        QTest::newRow("shared address space") << "100.64.0.1" << false;
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << false;
        QTest::newRow("mapped private") << "::ffff:192.168.0.1" << false;
    }

    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        QCOMPARE(SourceIconCache::isPublicAddress(QHostAddress(address)), isPublic);
    }

    void redirectRules_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("same host") << "a.com"
                                   << "https://a.com/x.ico" << true;
        QTest::newRow("www") << "a.com"
                             << "https://www.a.com/favicon.ico" << true;
        // 443 is the default port for https, so naming it changes nothing. Any other port is
        // refused even on the same host.
        QTest::newRow("port 443") << "a.com"
                                  << "https://a.com:443/favicon.ico" << true;
        QTest::newRow("other host") << "a.com"
                                    << "https://b.com/favicon.ico" << false;
        QTest::newRow("http") << "a.com"
                              << "http://a.com/favicon.ico" << false;
        QTest::newRow("port 8443") << "a.com"
                                   << "https://a.com:8443/favicon.ico" << false;
        QTest::newRow("user") << "a.com"
                              << "https://user@a.com/favicon.ico" << false;
        // An @ with nothing before it is refused as well, so it is not enough to test whether the
        // user name is empty.
        QTest::newRow("empty user") << "a.com"
                                    << "https://@a.com/favicon.ico" << false;
        // The www rule works in one direction: it may be added to the original host but not taken
        // away.
        QTest::newRow("www to bare") << "www.a.com"
                                     << "https://a.com/favicon.ico" << false;
        // www is the only prefix allowed, so comparing just the end of the host name would be too
        // loose.
        QTest::newRow("sub of host") << "a.com"
                                     << "https://evil.a.com/favicon.ico" << false;
    }

    void redirectRules()
    {
        QFETCH(QString, original);
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        QCOMPARE(SourceIconCache::isAllowedRedirect(original, QUrl(target)), allowed);
    }
};

// Runs without a GUI application; the event loop of the core application is enough for the
// sockets, timers and signal spies, and QImage needs no more.
QTEST_GUILESS_MAIN(TestSourceIconCache)
#include "tst_sourceiconcache.moc"
