#pragma once

#include "app/Appcast.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <optional>

class QNetworkAccessManager;

// The outcome of one look at the update feed.
struct UpdateCheckResult
{
    enum class Kind { UpdateAvailable, UpToDate, Failed };
    Kind kind = Kind::Failed;
    // Whether the user asked for this check (the menu) or it ran on its own.
    bool userInitiated = false;
    AppcastItem item; // UpdateAvailable only
    QString error; // Failed only
};

// Reads the update feed and compares its newest release with this build. It only tells:
// it never downloads or runs anything. Main thread only.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    static constexpr int automaticCheckIntervalMs = 24 * 60 * 60 * 1000;
    static constexpr qint64 maximumFeedBytes = 1024 * 1024;

    explicit UpdateChecker(QObject *parent = nullptr);

    // The feed's address; https, or plain http to a loopback host only.
    void setFeedAddress(const QString &address);
    QString feedAddress() const { return m_feedAddress; }
    void setCurrentVersion(const QVersionNumber &version) { m_currentVersion = version; }
    QVersionNumber currentVersion() const { return m_currentVersion; }

    // Automatic checks repeat once a day while on.
    bool automaticallyChecksForUpdates() const { return m_automaticTimer.isActive(); }
    void setAutomaticallyChecksForUpdates(bool on);

    bool isChecking() const { return m_reply != nullptr; }

    // The feed address as a URL, or nothing with *error set.
    static std::optional<QUrl> feedUrl(const QString &address, QString *error = nullptr);

public Q_SLOTS:
    void checkForUpdatesInBackground();
    // A check the user asked for: its result is always shown.
    void checkForUpdates();

Q_SIGNALS:
    // The feed was fetched and read.
    void feedLoaded();
    void checkFinished(const UpdateCheckResult &result);

private:
    void start(bool userInitiated);
    void readFeed();
    void onFinished();
    void fail(const QString &error);

    QNetworkAccessManager *m_network;
    QString m_feedAddress;
    QVersionNumber m_currentVersion;
    QTimer m_automaticTimer;
    QPointer<QNetworkReply> m_reply;
    bool m_userInitiated = false;
    bool m_tooLarge = false;
    // The feed read so far.
    QByteArray m_feed;
};
