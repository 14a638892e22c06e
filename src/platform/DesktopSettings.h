#pragma once

#include <QObject>

// The desktop's own settings application. This base knows none; the desktop layer puts the
// real one in place at start-up.
class DesktopSettings : public QObject
{
    Q_OBJECT

public:
    DesktopSettings() = default;

    static DesktopSettings &shared();

    // Opens the accessibility page of the desktop's settings; false when there is none to open,
    // so the caller says in words what to enable.
    virtual bool openAccessibilitySettings();
};
