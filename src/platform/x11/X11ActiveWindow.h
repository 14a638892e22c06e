#pragma once

#include "platform/ActiveWindow.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <memory>

class X11CaptureDisplay;

// The active window from _NET_ACTIVE_WINDOW; without a window manager that sets it, the window
// with the input focus, else the top-level window under the pointer. In an application with an
// X11 Qt connection, the window manager's answer is kept and asked again only when it changes
// the property, so a capture does not wait for the X server to learn it.
class X11ActiveWindow : public ActiveWindow, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit X11ActiveWindow(std::shared_ptr<X11CaptureDisplay> display, QObject *parent = nullptr);
    ~X11ActiveWindow() override;
    std::optional<WindowInfo> activeWindow() const override;
    bool activate(quint64 windowId) override;
    std::optional<KeyTarget> keyTarget() const override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    // Whether the property's changes are followed (then answers come without the X server).
    bool followsChanges() const { return m_following; }
    // After a change the window is asked for this much later, off the road of what changed the
    // focus (a panel being shown, say); a capture meanwhile asks at once.
    static constexpr int refreshDelayMs = 100;

private:
    // fromProperty: the answer is the window manager's _NET_ACTIVE_WINDOW.
    std::optional<WindowInfo> lookUp(bool *fromProperty) const;
    bool followPropertyChanges();
    std::optional<WindowInfo> describe(quint32 window) const;
    std::optional<WindowInfo> clientAtOrAbove(quint32 window) const;
    std::optional<WindowInfo> clientAtOrBelow(quint32 window) const;
    std::shared_ptr<X11CaptureDisplay> m_display;
    quint32 m_activeAtom = 0;
    bool m_following = false;
    mutable std::optional<std::optional<WindowInfo>> m_known;
    QTimer m_refresh;
};
