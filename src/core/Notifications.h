#pragma once

#include <QObject>
#include <QString>

#include "platform/SharedInstance.h"

// The in-process notifications by which loosely coupled parts ask for a tab or report an event.
// Each name has its own signal; post() delivers by name. Main thread only.
class Notifications : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1String ShowHistory{"showHistory"};
    static constexpr QLatin1String ShowSettings{"showSettings"};
    static constexpr QLatin1String ShowAssistant{"showAssistant"};
    static constexpr QLatin1String AccessibilityPermissionGranted{"accessibilityPermissionGranted"};
    static constexpr QLatin1String MainWindowDidClose{"mainWindowDidClose"};

    static Notifications &shared() { return SharedInstance<Notifications>::get(); }

    // Emits the signal of that name, then posted(); false for an unknown name.
    bool post(const QString &name, QObject *object = nullptr);

Q_SIGNALS:
    void showHistory();
    void showSettings();
    void showAssistant();
    void accessibilityPermissionGranted();
    // The object is the main window that was hidden.
    void mainWindowDidClose(QObject *window);
    // Every notification, after its own signal.
    void posted(const QString &name, QObject *object);

private:
    friend class SharedInstance<Notifications>;
    Notifications() = default;
};
