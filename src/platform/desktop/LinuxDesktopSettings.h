#pragma once

#include "platform/DesktopSettings.h"

// Starts the accessibility page of the settings application of GNOME, KDE Plasma, Xfce,
// MATE or Cinnamon, whichever is installed (the running desktop's own first).
class LinuxDesktopSettings : public DesktopSettings
{
    Q_OBJECT

public:
    bool openAccessibilitySettings() override;
};
