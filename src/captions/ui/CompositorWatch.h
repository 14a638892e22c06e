#pragma once

#include <QObject>
#include <QTimer>

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<n> selection),
// checked again every interval so the answer follows one that starts or stops. Off X11 the
// answer is always yes: Wayland desktops composite.
class CompositorWatch : public QObject
{
    Q_OBJECT
public:
    explicit CompositorWatch(QObject *parent = nullptr);

    static constexpr int checkIntervalMs = 1000;

    bool isRunning() const { return m_running; }
    // Asks the X server now.
    static bool compositorRunning();

Q_SIGNALS:
    void runningChanged(bool running);

private:
    void check();

    QTimer m_timer;
    bool m_running;
};
