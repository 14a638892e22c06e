/*
 * Fetches, checks and remembers site icons by host. icon() answers at once from the stored images
 * or recent failures, or starts one SourceIconFetch and lets iconFinished deliver the result
 * later. A fetch goes from name lookup to address check, request, header check, body and decoding
 * on a worker thread; a redirect sends it back to the lookup. Success and failure alike end in
 * finish(), which hands the image, null on failure, to fetchFinished(). The cache owns its fetches
 * and has at most one pending per host.
 */
#include "assistant/sources/SourceIconCache.h"
#include "assistant/AssistantLog.h"
#include "core/RestingNetwork.h"

#include "assistant/engine/ImageDecoding.h"
#include "assistant/sources/AssistantSourceLinks.h"
#include "core/NetworkReplies.h"
#include "platform/Clock.h"
#include "platform/SharedInstance.h"

#include <QFutureWatcher>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QtConcurrent>

namespace {
// This limit applies to each request, so every redirect starts it anew; ResourceTimeoutMs covers
// the whole fetch, with lookups, redirects and decoding.
constexpr int RequestTimeoutMs = 5000;
constexpr int ResourceTimeoutMs = 7000;
constexpr int MaxRedirects = 10;
// Icons declaring more pixels, or taking more memory to decode, are refused before decoding.
constexpr ImageDecoding::Bounds DecodeBounds{qint64(2048) * 2048, qint64(32) * 1024 * 1024};
}

// One icon download: resolve, check the addresses, connect to the checked address with the
// host's name for TLS, follow only allowed redirects, keep at most MaxIconBytes, decode.
class SourceIconFetch : public QObject
{
public:
    SourceIconFetch(SourceIconCache *cache, const QString &host, const QUrl &url)
        : QObject(cache)
        , m_cache(cache)
        , m_host(host)
        , m_originalHost(url.host())
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { finish(QImage()); });
        m_deadline.start(ResourceTimeoutMs);
        // Deferred so that icon() can enter the fetch in m_pending first. A fetch that failed
        // inside its constructor would be removed before it was inserted, and the host would stay
        // pending for good.
        QTimer::singleShot(0, this, [this, url] { resolve(url); });
    }

    ~SourceIconFetch() override { dropDecode(); }

private:
    void resolve(const QUrl &url)
    {
        // m_url is the current hop: the Host header, the TLS name and relative redirects are all
        // taken from it.
        m_url = url;
        const QString name = url.host();
        // Names listed here skip DNS, but their addresses still go through the checks in
        // connectTo().
        auto it = m_cache->m_testResolver.constFind(name);
        if (it != m_cache->m_testResolver.constEnd()) {
            connectTo(*it);
            return;
        }
        m_lookupId = QHostInfo::lookupHost(name, this, [this](const QHostInfo &info) {
            m_lookupId = -1;
            if (info.error() != QHostInfo::NoError) {
                finish(QImage());
                return;
            }
            connectTo(info.addresses());
        });
    }

    void connectTo(const QList<QHostAddress> &addresses)
    {
        if (addresses.isEmpty()) {
            finish(QImage());
            return;
        }
        // Every address must be public: the name is the site's to choose, not ours to trust.
        for (const QHostAddress &address : addresses) {
            const bool loopbackAllowed = m_cache->m_allowLoopback && address.isLoopback();
            if (!loopbackAllowed && !SourceIconCache::isPublicAddress(address)) {
                qCInfo(lcAssistant, "[Corvane] Site icon of %s refused: it resolves to a non-public address",
                       qPrintable(m_url.host()));
                finish(QImage());
                return;
            }
        }
        // The first IPv4 address wins, wherever it stands in the list; without one, the first
        // address is used.
        QHostAddress chosen = addresses.first();
        for (const QHostAddress &address : addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = address;
                break;
            }
        }

        QUrl target = m_url;
        // With the address in the URL, no second lookup takes place that could return something
        // other than what was just checked. The Host header and the peer verify name below put the
        // site's name back, so the certificate is matched against the name and not the address.
        target.setHost(chosen.toString());
        if (m_cache->m_testPort > 0)
            target.setPort(m_cache->m_testPort);
        QNetworkRequest request(target);
        request.setRawHeader("Host", m_url.host().toUtf8());
        request.setRawHeader("Connection", "close");
        request.setPeerVerifyName(m_url.host());
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        // Redirects must come back as plain 3xx replies, so that checkHead() can judge the target
        // and resolve() can check its addresses.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setTransferTimeout(RequestTimeoutMs);
        if (!m_cache->m_testCertificates.isEmpty()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setCaCertificates(m_cache->m_testCertificates);
            request.setSslConfiguration(ssl);
        }

        m_buffer.clear();
        m_reply = m_cache->m_network->get(request);
        // Read as it arrives: Qt holds little of an icon that runs past its limit.
        boundReadBuffer(m_reply, 64 * 1024);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { checkHead(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { readBody(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
    }

    // Runs when the headers arrive, so a reply can be turned down before its body is read.
    void checkHead()
    {
        if (!m_reply)
            return;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400) {
            const QUrl location = m_reply->header(QNetworkRequest::LocationHeader).toUrl();
            const QUrl next = m_url.resolved(location);
            dropReply();
            // Ten redirects are followed and the eleventh ends the fetch. Targets are compared
            // with the first host, not with the previous hop.
            if (++m_redirects > MaxRedirects || !SourceIconCache::isAllowedRedirect(m_originalHost, next)) {
                finish(QImage());
                return;
            }
            resolve(next);
            return;
        }
        if (status < 200 || status > 299 || !isPublicHostName(m_url.host())) {
            dropReply();
            finish(QImage());
            return;
        }
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        // Only catches a declared length; a body sent without one is counted in readBody().
        if (length.isValid() && length.toLongLong() > SourceIconCache::MaxIconBytes) {
            dropReply();
            finish(QImage());
        }
    }

    void readBody()
    {
        if (!m_reply)
            return;
        const QByteArray chunk = m_reply->readAll();
        // Tested before appending, so m_buffer never grows past MaxIconBytes; a body of exactly
        // that size is accepted.
        if (m_buffer.size() + chunk.size() > SourceIconCache::MaxIconBytes) {
            dropReply();
            finish(QImage());
            return;
        }
        m_buffer.append(chunk);
    }

    void replyFinished()
    {
        if (!m_reply)
            return;
        // Collects what is left in the reply. This may exceed the limit and finish the fetch,
        // which is why m_reply is tested again.
        readBody();
        if (!m_reply)
            return;
        // The error has to be read before dropReply() clears m_reply.
        const bool ok = m_reply->error() == QNetworkReply::NoError;
        dropReply();
        if (!ok) {
            finish(QImage());
            return;
        }
        // Decoded on the cache's own workers: whatever a site sends never holds up the windows,
        // nor the shared pool's work.
        m_decoding = new QFutureWatcher<QImage>(this);
        // Connected before setFuture() so that a quick decode is not missed. The signal also comes
        // for a cancelled future, which has no result to take.
        connect(m_decoding, &QFutureWatcher<QImage>::finished, this, [this] {
            if (!m_done && !m_decoding->isCanceled())
                finish(m_decoding->result());
        });
        m_decoding->setFuture(QtConcurrent::run(&m_cache->m_decoders, &SourceIconFetch::decode, m_buffer));
        m_buffer.clear();
    }

    // A decode that has not started yet never does; one under way runs out on its own.
    void dropDecode()
    {
        if (m_decoding && !m_decoding->isFinished())
            m_decoding->cancel();
    }

    // Runs on a worker thread. It is static and works on its own copy of the bytes, so a decode
    // under way can outlast the fetch that started it.
    static QImage decode(const QByteArray &bytes)
    {
        QImage image = ImageDecoding::read(bytes, DecodeBounds, SourceIconCache::MaxPixelSize);
        if (image.isNull())
            return image;
        // Shrinks only, keeping the proportions: an oversized image twice as wide as it is tall
        // ends up MaxPixelSize wide and half as tall.
        if (image.width() > SourceIconCache::MaxPixelSize || image.height() > SourceIconCache::MaxPixelSize)
            image = image.scaled(SourceIconCache::MaxPixelSize, SourceIconCache::MaxPixelSize, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
        return image;
    }

    void dropReply()
    {
        if (!m_reply)
            return;
        QNetworkReply *reply = m_reply;
        // Cleared and disconnected before abort(), which emits finished at once and would
        // otherwise re-enter replyFinished(). The handlers take a null m_reply as a sign to stop.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }

    // The single way out of a fetch; m_done makes later calls do nothing. It is often called from
    // a signal of the fetch's own timer, reply or watcher, hence deleteLater() and not delete.
    void finish(const QImage &image)
    {
        if (m_done)
            return;
        m_done = true;
        m_deadline.stop();
        dropDecode();
        if (m_lookupId >= 0)
            QHostInfo::abortHostLookup(m_lookupId);
        dropReply();
        m_cache->fetchFinished(m_host, image);
        deleteLater();
    }

    SourceIconCache *m_cache;
    // The key in the cache's m_pending; it stays the same while m_url follows redirects.
    QString m_host;
    QString m_originalHost;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QFutureWatcher<QImage> *m_decoding = nullptr;
    QByteArray m_buffer;
    QTimer m_deadline;
    // Stays -1 while no lookup is running, so finish() aborts only an open one.
    int m_lookupId = -1;
    int m_redirects = 0;
    bool m_done = false;
};

SourceIconCache &SourceIconCache::shared()
{
    return SharedInstance<SourceIconCache>::get();
}

SourceIconCache::SourceIconCache(QObject *parent)
    : QObject(parent)
    , m_network(new RestingNetworkAccessManager(this))
{
    // No disk cache, no stored cookies, no automatic redirects; credentials are never offered
    // because nothing answers authenticationRequired.
    m_network->setCache(nullptr);
    m_network->setCookieJar(new QNetworkCookieJar(m_network));
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setStrictTransportSecurityEnabled(false);
    // Decodes beyond this number wait in the queue, where they can still be cancelled.
    m_decoders.setMaxThreadCount(DecodeThreads);
}

SourceIconCache::~SourceIconCache()
{
    // The fetches end first, so the decodes they queued are dropped rather than waited for.
    const QList<SourceIconFetch *> fetches = m_pending.values();
    m_pending.clear();
    // Deleted directly and not through finish(), so no iconFinished is emitted during destruction.
    qDeleteAll(fetches);
    m_decoders.clear();
    m_decoders.waitForDone();
}

// True means *image holds the answer for now, with a null image for "no icon". False means a fetch
// is running: *image is left untouched and iconFinished will follow.
bool SourceIconCache::icon(const QString &host, QImage *image)
{
    auto cached = m_images.constFind(host);
    if (cached != m_images.constEnd()) {
        *image = *cached;
        return true;
    }
    // Once the delay has passed, the lookup falls through to a new fetch. An old entry does no
    // harm after a success, because m_images is consulted first.
    auto retry = m_retryAfter.constFind(host);
    if (retry != m_retryAfter.constEnd() && *retry > Clock::currentDateTimeUtc()) {
        *image = QImage();
        return true;
    }
    if (m_pending.contains(host))
        return false;
    if (!isPublicHostName(host)) {
        *image = QImage();
        return true;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // StrictMode leaves the host empty when the name is malformed, which the check below catches.
    url.setHost(host, QUrl::StrictMode);
    url.setPath(QStringLiteral("/favicon.ico"));
    if (!url.isValid() || url.host().isEmpty()) {
        *image = QImage();
        return true;
    }
    m_pending.insert(host, new SourceIconFetch(this, host, url));
    return false;
}

void SourceIconCache::fetchFinished(const QString &host, const QImage &image)
{
    // Removed and stored before the signal goes out, so a slot that calls icon() for this host
    // gets the new answer instead of false.
    m_pending.remove(host);
    // Images and failures share one limit, and passing it empties both tables. The new entry is
    // added afterwards and survives, so together they hold at most MaxEntries + 1.
    if (m_images.size() + m_retryAfter.size() > MaxEntries) {
        m_images.clear();
        m_retryAfter.clear();
    }
    if (!image.isNull())
        m_images.insert(host, image);
    else
        m_retryAfter.insert(host, Clock::currentDateTimeUtc().addSecs(RetryDelaySecs));
    Q_EMIT iconFinished(host, image);
}

bool SourceIconCache::isPublicAddress(const QHostAddress &address)
{
    if (address.isNull() || !address.isGlobal() || address.isMulticast() || address.isBroadcast())
        return false;
    // Ranges isGlobal() lets through that still do not lead to the public internet.
    static const QList<QPair<QHostAddress, int>> reserved = {
        QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),
        QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.0.0.0/24")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("198.18.0.0/15")),
        QHostAddress::parseSubnet(QStringLiteral("240.0.0.0/4")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),
        QHostAddress::parseSubnet(QStringLiteral("64:ff9b::/96")),
    };
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok); // also unwraps ::ffff:a.b.c.d
    const QHostAddress plain = ok ? QHostAddress(v4) : address;
    for (const auto &subnet : reserved) {
        if (plain.isInSubnet(subnet))
            return false;
    }
    return true;
}

bool SourceIconCache::isAllowedRedirect(const QString &originalHost, const QUrl &target)
{
    if (originalHost.isEmpty() || !target.isValid())
        return false;
    if (target.scheme() != QLatin1String("https"))
        return false;
    if (!target.userName().isEmpty() || !target.password().isEmpty() || target.authority().contains(u'@'))
        return false;
    // -1 means that the URL names no port.
    if (target.port() != -1 && target.port() != 443)
        return false;
    const QString host = target.host();
    return host == originalHost || host == QLatin1String("www.") + originalHost;
}

// A non-empty list replaces the default authorities for the icon requests; an empty one keeps the
// defaults.
void SourceIconCache::setCaCertificatesForTesting(const QList<QSslCertificate> &certificates)
{
    m_testCertificates = certificates;
}

// A host mapped to an empty list fails like a name without addresses.
void SourceIconCache::setResolverForTesting(const QHash<QString, QList<QHostAddress>> &addresses)
{
    m_testResolver = addresses;
}

// Changes only the port connected to, and only when above 0; m_url keeps its own, so redirect
// checks are unaffected.
void SourceIconCache::setPortForTesting(int port)
{
    m_testPort = port;
}

// Lifts the address check for loopback alone; other non-public ranges are still refused.
void SourceIconCache::setAllowLoopbackForTesting(bool allow)
{
    m_allowLoopback = allow;
}
