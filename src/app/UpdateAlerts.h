#pragma once

#include "app/UpdateChecker.h"

#include <QObject>
#include <QPointer>
#include <QVersionNumber>

class QMessageBox;

// Tells the user what an update check found: a newer release (with a way to its web page),
// and, for a check the user asked for, also "up to date" or why the check failed. Background
// failures only reach the console.
class UpdateAlerts : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    static QString windowTitle();
    // The text with every web address kept on one line when a label wraps it.
    static QString unbrokenAddresses(const QString &text);
    // The alert on screen, if any.
    QMessageBox *shownAlert() const;

public Q_SLOTS:
    void show(const UpdateCheckResult &result, const QVersionNumber &currentVersion);

private:
    void present(QMessageBox *box);

    QPointer<QMessageBox> m_shown;
    QVersionNumber m_lastAnnounced;
};
