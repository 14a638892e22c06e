/*
 * Fetches the update feed, limits its size, parses it and looks for a release newer than the
 * current version. Timer and user checks both enter through start(); readFeed() gathers the body
 * as it arrives, and onFinished() judges the answer and emits checkFinished, with failures going
 * through fail(). m_reply doubles as the busy flag, while m_feed, m_tooLarge and m_userInitiated
 * belong to the check under way and are set afresh by start().
 */
#include "app/UpdateChecker.h"
#include "core/RestingNetwork.h"

#include "BuildConfig.h"
#include "core/NetworkReplies.h"
#include "core/SignedEndpoint.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QNetworkRequest>
#include <utility>

namespace {
constexpr int transferTimeoutMs = 30000;
}

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , m_network(new RestingNetworkAccessManager(this))
    , m_currentVersion(QVersionNumber::fromString(QStringLiteral(CORVANE_VERSION)))
{
    m_automaticTimer.setInterval(automaticCheckIntervalMs);
    connect(&m_automaticTimer, &QTimer::timeout, this, &UpdateChecker::checkForUpdatesInBackground);
}

void UpdateChecker::setFeedAddress(const QString &address)
{
    // Stored unchecked: start() validates it, so a bad address shows up as a Failed result at the
    // next check.
    m_feedAddress = address;
}

void UpdateChecker::setAutomaticallyChecksForUpdates(bool on)
{
    // Starting a running timer would begin its day again, so a repeated "on" leaves it alone. The
    // first automatic check comes a full interval after the start.
    if (on && !m_automaticTimer.isActive())
        m_automaticTimer.start();
    else if (!on)
        m_automaticTimer.stop();
}

std::optional<QUrl> UpdateChecker::feedUrl(const QString &address, QString *error)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    QString why;
    if (!url.isValid() || url.host().isEmpty())
        why = QStringLiteral("the update feed address \"%1\" is not a valid URL").arg(address);
    else if (scheme != QLatin1String("https")
             && !(scheme == QLatin1String("http") && SignedEndpoint::isLoopbackHost(url.host())))
        why = QStringLiteral("the update feed must be fetched over https (plain http only on this computer)");
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return url;
}

void UpdateChecker::checkForUpdatesInBackground()
{
    start(false);
}

void UpdateChecker::checkForUpdates()
{
    start(true);
}

void UpdateChecker::start(bool userInitiated)
{
    if (m_reply) {
        // One look at the feed at a time; a user's request makes the running one show its result.
        m_userInitiated = m_userInitiated || userInitiated;
        return;
    }
    m_userInitiated = userInitiated;
    m_tooLarge = false;
    m_feed.clear();
    QString error;
    const std::optional<QUrl> url = feedUrl(m_feedAddress, &error);
    if (!url) {
        // Emitted before the caller's checkForUpdates() returns, so listeners must be connected by
        // then.
        fail(error);
        return;
    }
    QNetworkRequest request(*url);
    request.setTransferTimeout(transferTimeoutMs);
    // Redirects are followed, but not from https down to http, which would get round the rule
    // feedUrl() applies to the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Corvane/%1").arg(m_currentVersion.toString()));
    m_reply = m_network->get(request);
    // Read as it arrives into a feed of at most the limit: Qt holds little of it meanwhile, and a
    // feed that runs on is stopped as soon as it passes the limit.
    boundReadBuffer(m_reply, 64 * 1024);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateChecker::readFeed);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::onFinished);
}

void UpdateChecker::readFeed()
{
    if (!m_reply || m_tooLarge)
        return;
    // Reads up to one byte past the limit: 1,048,576 bytes pass, while the 1,048,577th proves the
    // feed too large.
    m_feed += m_reply->read(maximumFeedBytes + 1 - m_feed.size());
    if (m_feed.size() > maximumFeedBytes) {
        m_tooLarge = true;
        m_feed.clear();
        // abort() can run onFinished() before it returns, so m_tooLarge has to be set first; it
        // also makes the nested readFeed() stop at once.
        m_reply->abort();
    }
}

void UpdateChecker::onFinished()
{
    // Bytes may still be waiting unread when the reply finishes.
    readFeed();
    QNetworkReply *reply = m_reply;
    // Cleared before any signal goes out, so a listener can start another check at once. The local
    // pointer stays usable, as deleteLater() waits for the event loop.
    m_reply = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested first: after an abort the status may already be 200, and the emptied feed would go on
    // to the parser.
    if (m_tooLarge)
        return fail(QStringLiteral("the update feed is larger than %1 bytes").arg(maximumFeedBytes));
    // Status 0 means no HTTP answer came. A 404 sets an error on the reply too, but has a status
    // and is reported below as HTTP 404.
    if (reply->error() != QNetworkReply::NoError && status == 0)
        return fail(unreachedDescription(reply, QStringLiteral("the update server")));
    if (status != 200)
        return fail(QStringLiteral("the update feed answered HTTP %1").arg(status));

    QString error;
    const std::optional<QList<AppcastItem>> items = Appcast::parse(std::exchange(m_feed, {}), &error);
    if (!items)
        return fail(error);
    Q_EMIT feedLoaded();

    UpdateCheckResult result;
    result.userInitiated = m_userInitiated;
    if (const std::optional<AppcastItem> newer = Appcast::newerThan(*items, m_currentVersion)) {
        result.kind = UpdateCheckResult::Kind::UpdateAvailable;
        result.item = *newer;
    } else {
        result.kind = UpdateCheckResult::Kind::UpToDate;
    }
    Q_EMIT checkFinished(result);
}

void UpdateChecker::fail(const QString &error)
{
    UpdateCheckResult result;
    result.kind = UpdateCheckResult::Kind::Failed;
    result.userInitiated = m_userInitiated;
    result.error = error;
    Q_EMIT checkFinished(result);
}
