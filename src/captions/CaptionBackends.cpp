#include "captions/CaptionBackends.h"

#include "platform/Unavailable.h"

#include <QCoreApplication>

namespace {
class ClosedCaptionAlerts : public CaptionAlerts
{
public:
    // Answers at once with -1, the value for an alert closed without a button, so callers don't
    // wait.
    QFuture<int> present(const CaptionAlert &) override { return QtFuture::makeReadyFuture(-1); }
};
}

CaptionBackends CaptionBackends::unavailable()
{
    CaptionBackends backends;
    backends.audioCapture = std::make_unique<UnavailableSystemAudioCapture>(
        QCoreApplication::translate("CaptionBackends", "System audio cannot be captured here."));
    backends.speechEngine = std::make_shared<UnavailableSpeechRecognizerEngine>();
    backends.translator = std::make_unique<UnavailableOnDeviceTranslator>();
    backends.alerts = std::make_unique<ClosedCaptionAlerts>();
    return backends;
}
