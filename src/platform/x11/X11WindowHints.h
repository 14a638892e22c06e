#pragma once

#include "platform/WindowHints.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QHash>
#include <QTimer>

#include <cstdint>

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<n> selection).
// The X server reports each change of that selection's owner (XFixes); without the extension
// the owner is asked again every interval.
class X11CompositorWatch : public CompositorWatch, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit X11CompositorWatch(QObject *parent = nullptr);
    ~X11CompositorWatch() override;

    static constexpr int checkIntervalMs = 1000;

    bool isRunning() const override { return m_running; }
    // Whether changes arrive as the server's notices rather than by asking every interval.
    bool isNotified() const { return m_xfixesEvent != 0; }
    // Asks the X server now; yes when there is no X server to ask.
    static bool compositorRunning();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void check();
    bool followOwnerChanges();

    QTimer m_timer;
    bool m_running;
    uint8_t m_xfixesEvent = 0;
    uint32_t m_selection = 0;
};

// Window manager hints through Qt's own xcb connection (EWMH).
class X11WindowHints : public WindowHints
{
public:
    void stickToAllDesktops(quintptr window) override;
    void leaveOutOfWindowLists(quintptr window) override;
    bool windowManagerRunning() const override;
    bool isMinimizedByWindowManager(quintptr window) const override;
    bool withdraw(quintptr window) override;
    CompositorWatch *watchCompositor(QObject *parent) override { return new X11CompositorWatch(parent); }

private:
    // Asked of the server once per name: an atom stays for the server's lifetime.
    uint32_t atom(const char *name) const;

    mutable QHash<QByteArray, uint32_t> m_atoms;
};
