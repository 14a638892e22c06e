/*
 * Maps a name to its own signal and then emits the general one. The object travels only with the
 * window signal and posted(); an unknown name emits neither.
 */
#include "core/Notifications.h"

bool Notifications::post(const QString &name, QObject *object)
{
    if (name == ShowHistory)
        Q_EMIT showHistory();
    else if (name == ShowSettings)
        Q_EMIT showSettings();
    else if (name == ShowAssistant)
        Q_EMIT showAssistant();
    else if (name == AccessibilityPermissionGranted)
        Q_EMIT accessibilityPermissionGranted();
    else if (name == MainWindowDidClose)
        Q_EMIT mainWindowDidClose(object);
    else
        return false;
    Q_EMIT posted(name, object);
    return true;
}
