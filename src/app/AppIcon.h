#pragma once

#include <QIcon>

// Corvane's own icon, from the shell's resources: the tray's, and every window's.
inline QIcon appIcon()
{
    return QIcon(QStringLiteral(":/app/com.dunvik.corvane.svg"));
}
