/*
 * Chooses the implementation behind each platform interface for the running session. forSession()
 * fills a full set for the interactive program, while forCapture() fills only the members that
 * reading and pasting text need; both share fillCapture(). Choices rest on Qt's platform name, on
 * whether an X display can be opened and on whether a session bus exists. Where a facility is
 * missing, an Unavailable object usually takes its place and the log or the object gives the
 * reason. installSharedFacilities() separately sets the process-wide instances.
 */
#include "platform/linux/LinuxPlatform.h"
#include "platform/PlatformLog.h"

#include "platform/SharedInstance.h"
#include "platform/Unavailable.h"
#include "platform/apertium/ApertiumTranslator.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/desktop/LinuxDesktopSettings.h"
#include "platform/desktop/X11AccessibilityTrust.h"
#include "platform/gui/SystemClipboard.h"
#include "platform/linux/LazyModules.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11FrozenScreen.h"
#include "platform/x11/X11GlobalShortcuts.h"
#include "platform/x11/X11OutsidePressMonitor.h"
#include "platform/x11/X11Selection.h"
#include "platform/x11/X11SyntheticKeys.h"
#include "platform/x11/X11WindowHints.h"

#include <QDebug>
#include <QGuiApplication>

namespace {
// Goes by the plugin Qt loaded, not by the desktop session, so a program running through XWayland
// counts as X11. The answer is meaningful only once the QGuiApplication exists.
bool isX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
}

std::unique_ptr<GlobalShortcuts> LinuxPlatform::makeGlobalShortcuts()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        xcb_connection_t *connection = x11->connection();
        // The shortcuts are given the root window of the first screen, on Qt's own connection.
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        return std::make_unique<X11GlobalShortcuts>(connection, screen->root);
    }
    const QString platform = QGuiApplication::platformName();
    // A prefix test, so that platform names such as "wayland-egl" match too. Other platforms are
    // named in the message.
    const QString reason = platform.startsWith(QLatin1String("wayland"))
        ? QGuiApplication::translate(
            "GlobalShortcuts",
            "Global shortcuts are not available in a Wayland session; start Corvane on X11 (or XWayland).")
        : QGuiApplication::translate("GlobalShortcuts",
                                     "Global shortcuts need an X11 display (this session uses \"%1\").")
              .arg(platform);
    return std::make_unique<UnavailableGlobalShortcuts>(reason);
}

namespace {

void fillCapture(LinuxPlatform &p)
{
    // Stays null off X11 and also when open() yields nothing. Testing display rather than isX11()
    // below therefore gives an X11 session without a usable display the same fallbacks as other
    // desktops.
    std::shared_ptr<X11CaptureDisplay> display;
    if (isX11())
        display = X11CaptureDisplay::open();
    if (display) {
        // Two separate objects, so each user has its own change count and requests, though both
        // speak for the same desktop clipboard.
        p.clipboard = std::make_unique<X11Clipboard>();
        p.assistantClipboard = std::make_unique<X11Clipboard>();
    } else {
        p.clipboard = std::make_unique<SystemClipboard>();
        p.assistantClipboard = std::make_unique<SystemClipboard>();
    }
    if (display) {
        p.activeWindow = std::make_unique<X11ActiveWindow>(display);
        p.primarySelection = std::make_unique<X11Selection>();
        // The active window and the synthetic keys share one display. Without XTEST only the keys
        // are replaced; the window and the primary selection don't depend on it.
        if (display->hasXTest()) {
            p.syntheticKeys = std::make_unique<X11SyntheticKeys>(display);
        } else {
            qCInfo(lcPlatform).noquote()
                << "[Corvane] The X server has no XTEST extension: text is read without copy and paste";
            p.syntheticKeys = std::make_unique<UnavailableSyntheticKeys>();
        }
    } else {
        qCInfo(lcPlatform).noquote()
            << "[Corvane] Not an X11 session: selection capture and paste-back are unavailable";
        p.activeWindow = std::make_unique<UnavailableActiveWindow>();
        p.primarySelection = std::make_unique<UnavailablePrimarySelection>();
        p.syntheticKeys = std::make_unique<UnavailableSyntheticKeys>();
    }
    // Asked apart from the display, since AT-SPI runs over D-Bus: it can be there without X11 and
    // missing with it.
    if (AtspiAccessibility::sessionBusPresent()) {
        p.accessibility = std::make_unique<AtspiAccessibility>();
    } else {
        qCInfo(lcPlatform).noquote()
            << "[Corvane] No session bus, so no accessibility (AT-SPI): selected text comes from copy";
        p.accessibility = std::make_unique<UnavailableAccessibility>();
    }
}

std::unique_ptr<OutsidePressMonitor> makeOutsidePress()
{
    if (isX11())
        return std::make_unique<X11OutsidePressMonitor>();
    qCInfo(lcPlatform).noquote()
        << "[Corvane] Clicks outside the panel cannot be seen on this desktop; close it with Escape";
    return std::make_unique<UnavailableOutsidePressMonitor>();
}
}

LinuxPlatform LinuxPlatform::forSession()
{
    LinuxPlatform p;
    p.shortcuts = makeGlobalShortcuts();
    fillCapture(p);
    p.outsidePress = makeOutsidePress();
    if (isX11())
        p.screenFreezer = std::make_unique<X11ScreenFreezer>();
    if (isX11()) {
        // The panel has its own hints object, separate from the one for other windows.
        p.windowHints = std::make_unique<X11WindowHints>();
        p.panelWindowHints = std::make_unique<X11WindowHints>();
    } else {
        p.windowHints = std::make_unique<UnavailableWindowHints>();
        p.panelWindowHints = std::make_unique<UnavailableWindowHints>();
    }
    // The sound server, PocketSphinx and Apertium say for themselves when they are missing. The
    // first two are modules loaded on first use, so start-up does not pay for their libraries.
    p.audioCapture = std::make_unique<LazySystemAudioCapture>();
    p.soundServerProbe = std::make_unique<LazySoundServerProbe>();
    p.speechEngine = std::make_shared<LazySpeechRecognizerEngine>();
    p.translator = std::make_unique<ApertiumTranslator>();
    return p;
}

std::unique_ptr<SpeechDevices> LinuxPlatform::makeSpeechDevices()
{
    // Made when read-aloud first plays or follows words: Qt Multimedia and PocketSphinx say for
    // themselves when the output or the model is missing.
    return std::make_unique<ModuleSpeechDevices>();
}

// Sets just what fillCapture() covers: clipboards, active window, primary selection, synthetic
// keys and accessibility. Shortcuts, window hints, audio, speech and translation are not assigned,
// so callers must not count on them.
LinuxPlatform LinuxPlatform::forCapture()
{
    LinuxPlatform p;
    fillCapture(p);
    return p;
}

// Call it after the QGuiApplication has been made, or isX11() is false and the X11 check is not
// installed. Off X11 the AccessibilityTrust instance is left as it was.
void LinuxPlatform::installSharedFacilities()
{
    if (isX11())
        SharedInstance<AccessibilityTrust>::replace(std::make_unique<X11AccessibilityTrust>());
    SharedInstance<DesktopSettings>::replace(std::make_unique<LinuxDesktopSettings>());
    // Making the lazy objects loads no module; that waits for their first real use, so installing
    // them costs little at start-up.
    SharedInstance<SecretStore>::replace(std::make_unique<LazySecretStore>());
    SharedInstance<OCRService>::replace(std::make_unique<LazyOCRService>());
    SharedInstance<SpeechDevices>::replace(makeSpeechDevices());
}
