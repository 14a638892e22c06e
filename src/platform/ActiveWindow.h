#pragma once

#include <QObject>
#include <QString>

#include <optional>

struct WindowInfo {
    quint64 id = 0;
    QString instanceName; // WM_CLASS instance
    QString className;    // WM_CLASS class
    qint64 processId = 0; // 0 when the window does not say
};

// The window that has the user's attention, and what application it is.
class ActiveWindow : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<WindowInfo> activeWindow() const = 0;
    // Asks the window manager to make the window active again; false when it cannot be asked.
    virtual bool activate(quint64 windowId)
    {
        Q_UNUSED(windowId)
        return false;
    }
};
