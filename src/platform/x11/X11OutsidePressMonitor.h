#pragma once

#include "platform/OutsidePressMonitor.h"

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// Presses in other clients from XInput2 raw button events on the root window, which the server
// sends for every press whoever receives it. The window under the pointer then tells whether the
// press went to one of our own windows. Runs on a connection of its own, read from the event loop.
class X11OutsidePressMonitor : public OutsidePressMonitor
{
    Q_OBJECT
public:
    explicit X11OutsidePressMonitor(QObject *parent = nullptr);
    ~X11OutsidePressMonitor() override;

    bool isAvailable() const override;
    void start() override;
    void stop() override;
    bool isWatching() const override { return m_watching; }

private:
    bool connectOnce();
    void select(bool watch);
    void readEvents();
    void handlePress();
    bool isOwnWindow(quint32 window) const;

    xcb_connection_t *m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint32 m_root = 0;
    quint8 m_xinputOpcode = 0;
    bool m_tried = false;
    bool m_available = false;
    bool m_watching = false;
};
