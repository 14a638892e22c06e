#pragma once

#include "platform/Unavailable.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/CaptionFakes.h"
#include "support/CaptureFakes.h"
#include "support/ShellFakes.h"

// The session's platform made of the in-memory fakes: the same slots the application fills
// from LinuxPlatform::forSession(), to hand to the shell's pieces as it does. The pointers
// still reach each fake after its slot has been handed on. Window hints are the stand-in of a
// desktop that takes none (composited, nothing to stick).
// Target corvane_fakeplatform.
struct FakePlatform
{
    LinuxPlatform platform;
    FakeGlobalShortcuts *shortcuts = nullptr;
    FakeAccessibility *accessibility = nullptr;
    FakeActiveWindow *activeWindow = nullptr;
    FakePrimarySelection *primarySelection = nullptr;
    FakeSyntheticKeys *syntheticKeys = nullptr;
    FakeClipboard *clipboard = nullptr;
    FakeOutsidePressMonitor *outsidePress = nullptr;
    FakeAudioCapture *audioCapture = nullptr;
    FakeSoundServerProbe *soundServerProbe = nullptr;
    FakeSpeechEngine *speechEngine = nullptr;
    FakeTranslator *translator = nullptr;

    FakePlatform()
    {
        platform.shortcuts = keep(shortcuts);
        platform.accessibility = keep(accessibility);
        platform.activeWindow = keep(activeWindow);
        platform.primarySelection = keep(primarySelection);
        platform.syntheticKeys = keep(syntheticKeys);
        platform.clipboard = keep(clipboard);
        platform.outsidePress = keep(outsidePress);
        platform.audioCapture = keep(audioCapture);
        platform.soundServerProbe = keep(soundServerProbe);
        auto engine = std::make_shared<FakeSpeechEngine>();
        speechEngine = engine.get();
        platform.speechEngine = std::move(engine);
        platform.translator = keep(translator);
        platform.windowHints = std::make_unique<UnavailableWindowHints>();
        platform.panelWindowHints = std::make_unique<UnavailableWindowHints>();
    }

private:
    template <class Fake> static std::unique_ptr<Fake> keep(Fake *&pointer)
    {
        auto fake = std::make_unique<Fake>();
        pointer = fake.get();
        return fake;
    }
};
