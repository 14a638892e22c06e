/*
 * Turns the result of an update check into a log line and, where the user should see it, a message
 * box that does not block the program. show() picks the outcome and builds the box; present() puts
 * it on screen in place of the earlier alert. The last announced version is held in memory only,
 * so a restarted program announces the same release again.
 */
#include "app/UpdateAlerts.h"
#include "app/ShellLog.h"

#include "mainwindow/DialogTitle.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

QString UpdateAlerts::unbrokenAddresses(const QString &text)
{
    // A label may break a line after "://" or any "/": each address is a line of its own that
    // does not wrap. Rich text, so that what is selected and copied is the text itself, with no
    // marker in it.
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s"']+)"));
    // The text is cut at each address into paragraphs: words, an address and more words give
    // three, of which only the middle one is kept from wrapping. A match ends at white space or a
    // quote, so a quoted address is taken without its closing quote.
    QString result;
    const auto line = [&result](const QString &words, bool whole) {
        // Empty pieces are skipped, so a text that starts with an address gets no blank line above
        // it. Escaping keeps a "<" in an error message from being read as markup.
        if (!words.isEmpty())
            result +=
                QStringLiteral("<p style=\"margin:0%1\">").arg(whole ? QStringLiteral("; white-space:pre") : QString())
                + words.toHtmlEscaped() + QStringLiteral("</p>");
    };
    qsizetype last = 0;
    auto matches = address.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        line(text.mid(last, match.capturedStart() - last).trimmed(), false);
        line(match.captured(), true);
        last = match.capturedEnd();
    }
    line(text.mid(last).trimmed(), false);
    return result.isEmpty() ? QStringLiteral("<p></p>") : result;
}

QString UpdateAlerts::windowTitle()
{
    return tr("Software Update");
}

void UpdateAlerts::show(const UpdateCheckResult &result, const QVersionNumber &currentVersion)
{
    using Kind = UpdateCheckResult::Kind;
    // Failed and up-to-date results are logged before the userInitiated test, so a background
    // check still leaves a trace when no box appears.
    if (result.kind == Kind::Failed) {
        qCInfo(lcShell, "[Corvane] Update check failed: %s", qUtf8Printable(result.error));
        if (!result.userInitiated)
            return;
        auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), tr("Update Error!"), QMessageBox::Ok);
        box->setInformativeText(unbrokenAddresses(tr("Corvane could not check for updates: %1").arg(result.error)));
        present(box);
        return;
    }
    if (result.kind == Kind::UpToDate) {
        qCInfo(lcShell, "[Corvane] Corvane %s is up to date.", qUtf8Printable(currentVersion.toString()));
        if (!result.userInitiated)
            return;
        auto *box = new QMessageBox(QMessageBox::Information, windowTitle(), tr("You're up to date!"), QMessageBox::Ok);
        box->setInformativeText(
            tr("Corvane %1 is currently the newest version available.").arg(currentVersion.toString()));
        present(box);
        return;
    }

    const AppcastItem &item = result.item;
    qCInfo(lcShell, "[Corvane] Update available: Corvane %s (this is %s). Release page: %s",
           qUtf8Printable(item.versionText), qUtf8Printable(currentVersion.toString()),
           qUtf8Printable(item.releasePage.toString()));
    // A background check tells about one release once per run.
    if (!result.userInitiated && item.version == m_lastAnnounced)
        return;
    // Recorded for checks the user asked for too, so a release just shown that way is not
    // announced again by the next background check.
    m_lastAnnounced = item.version;
    auto *box = new QMessageBox(QMessageBox::Information, windowTitle(), tr("A new version of Corvane is available!"),
                                QMessageBox::NoButton);
    box->setInformativeText(tr("Corvane %1 is now available (you have %2). Would you like to open its release page?")
                                .arg(item.versionText, currentVersion.toString()));
    if (item.releasePage.isValid() && !item.releasePage.isEmpty()) {
        QPushButton *open = box->addButton(tr("Open Release Page"), QMessageBox::AcceptRole);
        // Copied into the handler, because item refers into result, which may be gone by the time
        // the button is clicked.
        const QUrl page = item.releasePage;
        connect(open, &QPushButton::clicked, this, [page] { QDesktopServices::openUrl(page); });
        box->addButton(tr("Later"), QMessageBox::RejectRole);
    } else {
        box->addButton(QMessageBox::Ok);
    }
    present(box);
}

QMessageBox *UpdateAlerts::shownAlert() const
{
    return m_shown;
}

void UpdateAlerts::present(QMessageBox *box)
{
    // m_shown is a QPointer: an alert the user has closed is deleted and reads as null here, so
    // only one still alive is closed.
    if (m_shown)
        m_shown->close();
    // The boxes are made without a parent, so closing is what frees them.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    DialogTitle::makeRoom(box);
    m_shown = box;
    box->show();
    box->raise();
    box->activateWindow();
}
