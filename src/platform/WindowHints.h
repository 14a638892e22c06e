#pragma once

#include <QObject>

// Whether windows on this screen are composited (translucent parts show what lies behind),
// followed while the watch lives.
class CompositorWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isRunning() const = 0;

Q_SIGNALS:
    void runningChanged(bool running);
};

// What a window asks of the window manager beyond Qt's window flags.
class WindowHints
{
public:
    virtual ~WindowHints() = default;

    // Shows the window (its native id) on every virtual desktop. Called before it is mapped,
    // so the window manager reads it when it takes the window.
    virtual void stickToAllDesktops(quintptr window) = 0;
    // Keeps the window out of task bars, pagers and window switchers. Called before it is mapped.
    virtual void leaveOutOfWindowLists(quintptr window) = 0;
    // Whether a window manager runs, one that may keep a window minimized.
    virtual bool windowManagerRunning() const = 0;
    // Whether the window manager keeps the window minimized now (not shown, still managed).
    virtual bool isMinimizedByWindowManager(quintptr window) const = 0;
    // Takes a mapped window off the screen now, before the toolkit hides it (the window manager
    // gives the focus back as it goes); false where that cannot be done.
    virtual bool withdraw(quintptr window) = 0;
    // The property a window taken off the screen so carries until the toolkit hides it too: it
    // is on no screen although Qt counts it shown.
    static constexpr char withdrawnProperty[] = "withdrawnFromScreen";
    // A watch owned by parent; it asks nothing once parent is gone.
    virtual CompositorWatch *watchCompositor(QObject *parent) = 0;
};
