#pragma once

#include <QObject>
#include <QString>

#include <optional>

struct WindowInfo
{
    quint64 id = 0;
    QString instanceName; // WM_CLASS instance
    QString className; // WM_CLASS class
    qint64 processId = 0; // 0 when the window does not say
};

// Where a key sent now would go: the window the window manager calls active, the window with the
// input focus (keys go there), and the application window that focus is in.
struct KeyTarget
{
    quint64 activeWindow = 0; // 0: no window manager says
    quint64 focus = 0;
    std::optional<WindowInfo> focusOwner;
    // The same active window, and the focus on the same window or in the same application
    // window: a key goes where it would have gone then.
    bool sameAs(const KeyTarget &o) const
    {
        if (activeWindow != o.activeWindow)
            return false;
        return focus == o.focus || (focusOwner && o.focusOwner && focusOwner->id && focusOwner->id == o.focusOwner->id);
    }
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
    // Asked of the display server now, never remembered; none when keys would go nowhere known.
    virtual std::optional<KeyTarget> keyTarget() const { return std::nullopt; }
};
