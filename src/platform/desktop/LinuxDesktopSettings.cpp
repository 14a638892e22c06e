/*
 * Opens the accessibility settings by starting the first program from a fixed table that is found
 * and launches, trying the running desktop's own entries first.
 */
#include "platform/desktop/LinuxDesktopSettings.h"

#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace {
struct SettingsPage
{
    const char *desktop; // as named in XDG_CURRENT_DESKTOP
    const char *program;
    QStringList arguments;
};

const QList<SettingsPage> &accessibilityPages()
{
    static const QList<SettingsPage> pages = {
        {"GNOME", "gnome-control-center", {QStringLiteral("universal-access")}},
        {"KDE", "systemsettings", {QStringLiteral("kcm_access")}},
        {"KDE", "systemsettings5", {QStringLiteral("kcm_access")}},
        {"XFCE", "xfce4-accessibility-settings", {}},
        {"MATE", "mate-at-properties", {}},
        {"X-Cinnamon", "cinnamon-settings", {QStringLiteral("universal-access")}},
    };
    return pages;
}
}

bool LinuxDesktopSettings::openAccessibilitySettings()
{
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // A copy, since the partition below reorders it and the static table is shared by later calls.
    QList<SettingsPage> pages = accessibilityPages();
    // With "ubuntu:GNOME" the GNOME entry moves to the front and the rest stay as fallbacks; being
    // stable, it keeps systemsettings ahead of systemsettings5. An unset variable matches nothing
    // and leaves the table's order.
    std::stable_partition(pages.begin(), pages.end(), [&desktops](const SettingsPage &page) {
        return desktops.contains(QLatin1String(page.desktop), Qt::CaseInsensitive);
    });
    for (const SettingsPage &page : pages) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(page.program));
        if (!program.isEmpty() && QProcess::startDetached(program, page.arguments))
            return true;
    }
    return false;
}
