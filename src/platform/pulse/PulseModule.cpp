#include "platform/pulse/PulseAudioCapture.h"
#include "platform/pulse/PulseSoundServerProbe.h"

// The entries of the module the application loads on first use (see platform/linux/LazyModules.h).
extern "C" Q_DECL_EXPORT SystemAudioCapture *corvane_make_audio_capture()
{
    return new PulseAudioCapture;
}

extern "C" Q_DECL_EXPORT SoundServerProbe *corvane_make_sound_server_probe()
{
    return new PulseSoundServerProbe;
}
