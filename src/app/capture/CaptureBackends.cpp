/*
 * Fills a set of capture backends with one newly allocated Unavailable implementation for each of
 * the five fields it assigns.
 */
#include "app/capture/CaptureBackends.h"

#include "platform/Unavailable.h"

CaptureBackends CaptureBackends::unavailable()
{
    CaptureBackends b;
    b.accessibility = new UnavailableAccessibility;
    b.activeWindow = new UnavailableActiveWindow;
    b.clipboard = new UnavailableClipboard;
    b.primarySelection = new UnavailablePrimarySelection;
    b.syntheticKeys = new UnavailableSyntheticKeys;
    return b;
}
