#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

class QNetworkAccessManager;

// Reports the install to the backend once per build and UTC day. It never fails visibly: a
// failure leaves the stored day as it was, so the next start tries again.
class InstallCheckIn : public QObject
{
    Q_OBJECT
public:
    explicit InstallCheckIn(QNetworkAccessManager *network, QObject *parent = nullptr);

    // The most of the backend's answer that is read (and dropped): a longer one fails the check-in.
    static constexpr qint64 MaxAnswerBytes = 64 * 1024;

    // Sends the report when one is due; completed() follows in every case.
    void run();

    // The version and build reported in place of this build's own.
    void setBundleInfo(const QString &appVersion, const QString &build);

    // The install's UUID from the preferences, created and stored on first use.
    static QUuid installID();
    // Its canonical upper-case text, as the backend receives it.
    static QString installIDText();

    // The day's form in "checkInDay": the UTC calendar date.
    static QString checkInDay(const QDateTime &now);
    // The operating system's version as three numbers, "major.minor.patch": the distribution's
    // version when it has one, else the kernel's.
    static QString osVersion();
    static QString osVersion(const QString &productVersion, const QString &kernelVersion);

Q_SIGNALS:
    // Emitted when a run ends, whether it sent nothing, stored the day or failed.
    void completed();

private:
    QNetworkAccessManager *m_network;
    QString m_appVersion;
    QString m_build;
};
