#pragma once

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QThreadPool>
#include <QUrl>

template <class T> class SharedInstance;

class QNetworkAccessManager;
class SourceIconFetch;

// The small icons of the sites a reply cites: "/favicon.ico" over https from public hosts only,
// kept in memory as thumbnails of at most 32 pixels. A failing host is not asked again for ten
// minutes. Its own network access: no cookies, no credentials, no disk cache; every address a
// host resolves to must be public, and every redirect is checked before it is followed. Icons
// are decoded on a small queue of the cache's own (DecodeThreads workers), so whatever sites
// send never waits for, nor holds up, the work of the shared thread pool; a decode still queued
// when its fetch ends (its deadline, the cache going away) is dropped. Main thread only.
class SourceIconCache : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxIconBytes = 262144;
    static constexpr int MaxPixelSize = 32;
    static constexpr int RetryDelaySecs = 600;
    static constexpr int MaxEntries = 127;
    static constexpr int DecodeThreads = 2;

    static SourceIconCache &shared();
    explicit SourceIconCache(QObject *parent = nullptr);
    ~SourceIconCache() override;

    // True with *image when the answer is known now (a null image means none); otherwise the
    // host's one fetch runs and iconFinished() brings its answer. The host is used as given.
    bool icon(const QString &host, QImage *image);

    int imageCount() const { return int(m_images.size()); }
    int retryCount() const { return int(m_retryAfter.size()); }
    bool isPending(const QString &host) const { return m_pending.contains(host); }

    // Tests: trust only these CAs, resolve these names to these addresses, connect to this
    // port, and let loopback addresses through (the public-name rule stays on).
    void setCaCertificatesForTesting(const QList<QSslCertificate> &certificates);
    void setResolverForTesting(const QHash<QString, QList<QHostAddress>> &addresses);
    void setPortForTesting(int port);
    void setAllowLoopbackForTesting(bool allow);

    // Whether the cache may connect to this address: not loopback, private, link-local,
    // multicast, unspecified or otherwise reserved.
    static bool isPublicAddress(const QHostAddress &address);
    // A redirect is followed only to https, without a user, on port 443, to the original host
    // or "www." and it.
    static bool isAllowedRedirect(const QString &originalHost, const QUrl &target);

Q_SIGNALS:
    // A null image when the fetch failed.
    void iconFinished(const QString &host, const QImage &image);

private:
    friend class SharedInstance<SourceIconCache>;
    friend class SourceIconFetch;

    void fetchFinished(const QString &host, const QImage &image);

    QHash<QString, QImage> m_images;
    QHash<QString, SourceIconFetch *> m_pending;
    QHash<QString, QDateTime> m_retryAfter;
    QNetworkAccessManager *m_network;
    QThreadPool m_decoders;
    QList<QSslCertificate> m_testCertificates;
    QHash<QString, QList<QHostAddress>> m_testResolver;
    int m_testPort = -1;
    bool m_allowLoopback = false;
};
