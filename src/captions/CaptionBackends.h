#pragma once

#include "captions/CaptionAlerts.h"
#include "platform/OnDeviceTranslator.h"
#include "platform/SpeechRecognizerEngine.h"
#include "platform/SystemAudioCapture.h"

#include <memory>

// The facilities live captions run on; tests hand in fakes.
struct CaptionBackends
{
    std::unique_ptr<SystemAudioCapture> audioCapture;
    std::shared_ptr<SpeechRecognizerEngine> speechEngine;
    std::unique_ptr<OnDeviceTranslator> translator;
    std::unique_ptr<CaptionAlerts> alerts;

    // Without the desktop's facilities: nothing to capture, recognise or translate, and alerts
    // that answer as if closed. The application hands in the real ones.
    static CaptionBackends unavailable();
};
