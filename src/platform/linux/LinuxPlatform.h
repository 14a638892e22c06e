#pragma once

#include "platform/Accessibility.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/FrozenScreen.h"
#include "platform/GlobalShortcuts.h"
#include "platform/OnDeviceTranslator.h"
#include "platform/OutsidePressMonitor.h"
#include "platform/PrimarySelection.h"
#include "platform/SoundServerProbe.h"
#include "platform/SpeechDevices.h"
#include "platform/SpeechRecognizerEngine.h"
#include "platform/SyntheticKeys.h"
#include "platform/SystemAudioCapture.h"
#include "platform/WindowHints.h"

#include <memory>

// Every platform facility of this session, chosen in one place. forSession() looks once at what
// the session offers (an X11 display, XTest, XInput 2, a session bus) and fills each slot with
// the Linux implementation or the stand-in of platform/Unavailable.h that says why it is
// missing. The application object owns the result and hands each piece to the feature that
// uses it; features see only the interfaces.
//
// A new facility: an interface in src/platform/, its implementation in a folder of its own
// beside the others, a stand-in in Unavailable.h, a slot here, and a fake in tests/support/.
struct LinuxPlatform
{
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::unique_ptr<Accessibility> accessibility;
    std::unique_ptr<ActiveWindow> activeWindow;
    std::unique_ptr<PrimarySelection> primarySelection;
    std::unique_ptr<SyntheticKeys> syntheticKeys;
    std::unique_ptr<Clipboard> clipboard;
    // The assistant's paste reads through one of its own: its requests never meet the capture's.
    std::unique_ptr<Clipboard> assistantClipboard;
    std::unique_ptr<OutsidePressMonitor> outsidePress;
    // None: the screenshot overlay keeps its picture in memory.
    std::unique_ptr<ScreenFreezer> screenFreezer;
    std::unique_ptr<SystemAudioCapture> audioCapture;
    std::unique_ptr<SoundServerProbe> soundServerProbe;
    std::shared_ptr<SpeechRecognizerEngine> speechEngine;
    std::unique_ptr<OnDeviceTranslator> translator;
    std::unique_ptr<WindowHints> windowHints;
    // The result panels' own (they wait minimized where a window manager keeps them so).
    std::unique_ptr<WindowHints> panelWindowHints;

    // Call after the QGuiApplication exists.
    static LinuxPlatform forSession();

    // Parts of the same choice, for tests of one facility on the real desktop.
    static std::unique_ptr<GlobalShortcuts> makeGlobalShortcuts();
    static std::unique_ptr<SpeechDevices> makeSpeechDevices();
    // Only the selection capture's slots filled.
    static LinuxPlatform forCapture();

    // The process-wide facilities that many views ask for by their shared instance: the
    // accessibility trust, the desktop's settings, the secret store, text recognition and
    // read-aloud's speech devices.
    static void installSharedFacilities();
};
