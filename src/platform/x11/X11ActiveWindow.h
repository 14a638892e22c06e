#pragma once

#include "platform/ActiveWindow.h"

#include <memory>

class X11CaptureDisplay;

// The active window from _NET_ACTIVE_WINDOW; without a window manager that sets it, the window
// with the input focus, else the top-level window under the pointer.
class X11ActiveWindow : public ActiveWindow
{
    Q_OBJECT
public:
    explicit X11ActiveWindow(std::shared_ptr<X11CaptureDisplay> display, QObject *parent = nullptr);
    std::optional<WindowInfo> activeWindow() const override;
    bool activate(quint64 windowId) override;

private:
    std::optional<WindowInfo> describe(quint32 window) const;
    std::optional<WindowInfo> clientAtOrAbove(quint32 window) const;
    std::optional<WindowInfo> clientAtOrBelow(quint32 window) const;
    std::shared_ptr<X11CaptureDisplay> m_display;
};
