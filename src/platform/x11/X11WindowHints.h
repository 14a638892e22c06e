#pragma once

#include "platform/WindowHints.h"

#include <QTimer>

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<n> selection),
// checked again every interval so the answer follows one that starts or stops.
class X11CompositorWatch : public CompositorWatch
{
    Q_OBJECT
public:
    explicit X11CompositorWatch(QObject *parent = nullptr);

    static constexpr int checkIntervalMs = 1000;

    bool isRunning() const override { return m_running; }
    // Asks the X server now; yes when there is no X server to ask.
    static bool compositorRunning();

private:
    void check();

    QTimer m_timer;
    bool m_running;
};

// Window manager hints through Qt's own xcb connection (EWMH).
class X11WindowHints : public WindowHints
{
public:
    void stickToAllDesktops(quintptr window) override;
    CompositorWatch *watchCompositor(QObject *parent) override { return new X11CompositorWatch(parent); }
};
