/*
 * Gives the base answer of no settings page and reaches the shared instance through
 * SharedInstance.
 */
#include "platform/DesktopSettings.h"

#include "platform/SharedInstance.h"

DesktopSettings &DesktopSettings::shared()
{
    return SharedInstance<DesktopSettings>::get();
}

bool DesktopSettings::openAccessibilitySettings()
{
    return false;
}
