#pragma once

#include "platform/OutsidePressMonitor.h"

// Presses in "another application" on demand.
class FakeOutsidePressMonitor : public OutsidePressMonitor
{
    Q_OBJECT
public:
    using OutsidePressMonitor::OutsidePressMonitor;

    bool isAvailable() const override { return true; }
    void start() override { m_watching = true; }
    void stop() override { m_watching = false; }
    bool isWatching() const override { return m_watching; }

    // Reports a press only while watching, as the real monitor does.
    void press(const QPoint &position)
    {
        if (m_watching)
            Q_EMIT pressedOutside(position);
    }

private:
    bool m_watching = false;
};
