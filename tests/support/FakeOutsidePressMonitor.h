#pragma once

#include "platform/Unavailable.h"

// Presses in "another application" on demand.
class FakeOutsidePressMonitor : public UnavailableOutsidePressMonitor
{
    Q_OBJECT
public:
    using UnavailableOutsidePressMonitor::UnavailableOutsidePressMonitor;

    bool isAvailable() const override { return true; }

    // Reports a press only while watching, as the real monitor does.
    void press(const QPoint &position)
    {
        if (isWatching())
            Q_EMIT pressedOutside(position);
    }
};
