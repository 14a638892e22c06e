/*
 * Supplies the fallback answer, untrusted with a translated reason, and access to the instance
 * that SharedInstance provides.
 */
#include "platform/AccessibilityTrust.h"

#include "platform/SharedInstance.h"

AccessibilityTrust &AccessibilityTrust::shared()
{
    return SharedInstance<AccessibilityTrust>::get();
}

AccessibilityTrust::Status AccessibilityTrust::status()
{
    return {false, tr("Global shortcuts and text capture are not available on this desktop.")};
}
