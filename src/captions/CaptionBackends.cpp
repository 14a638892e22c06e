#include "captions/CaptionBackends.h"

#include "captions/MessageBoxCaptionAlerts.h"
#include "platform/apertium/ApertiumTranslator.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/sphinx/SphinxRecognizerEngine.h"

CaptionBackends CaptionBackends::system()
{
    CaptionBackends backends;
    backends.audioCapture = std::make_unique<PulseAudioCapture>();
    backends.speechEngine = std::make_shared<SphinxRecognizerEngine>();
    backends.translator = std::make_unique<ApertiumTranslator>();
    backends.alerts = std::make_unique<MessageBoxCaptionAlerts>();
    return backends;
}
