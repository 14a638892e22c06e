#include "platform/SpeechDevices.h"

#include "platform/SharedInstance.h"
#include "platform/Unavailable.h"

SpeechDevices &SpeechDevices::shared()
{
    return SharedInstance<SpeechDevices>::get();
}

std::unique_ptr<AudioOutput> SpeechDevices::makeAudioOutput()
{
    return std::make_unique<UnavailableAudioOutput>();
}

std::unique_ptr<Transcriber> SpeechDevices::makeTranscriber()
{
    return std::make_unique<UnavailableTranscriber>();
}
