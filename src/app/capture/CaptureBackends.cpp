#include "app/capture/CaptureBackends.h"

#include "platform/UnavailableDesktop.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/gui/SystemClipboard.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11Selection.h"
#include "platform/x11/X11SyntheticKeys.h"

#include <QDebug>
#include <QGuiApplication>

CaptureBackends CaptureBackends::forDesktop()
{
    CaptureBackends b;
    b.clipboard = new SystemClipboard;
    std::shared_ptr<X11CaptureDisplay> display;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        display = X11CaptureDisplay::open();
    if (display) {
        b.activeWindow = new X11ActiveWindow(display);
        b.primarySelection = new X11Selection(display);
        if (display->hasXTest()) {
            b.syntheticKeys = new X11SyntheticKeys(display);
        } else {
            qInfo().noquote() << "[Corvane] The X server has no XTEST extension: text is read without copy and paste";
            b.syntheticKeys = new UnavailableSyntheticKeys;
        }
    } else {
        qInfo().noquote() << "[Corvane] Not an X11 session: selection capture and paste-back are unavailable";
        b.activeWindow = new UnavailableActiveWindow;
        b.primarySelection = new UnavailablePrimarySelection;
        b.syntheticKeys = new UnavailableSyntheticKeys;
    }
    if (AtspiAccessibility::sessionBusPresent()) {
        b.accessibility = new AtspiAccessibility;
    } else {
        qInfo().noquote() << "[Corvane] No session bus, so no accessibility (AT-SPI): selected text comes from copy";
        b.accessibility = new UnavailableAccessibility;
    }
    return b;
}
