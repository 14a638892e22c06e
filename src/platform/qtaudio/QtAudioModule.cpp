#include "platform/qtaudio/QtAudioOutput.h"

// The entry of the module the application loads on first use (see platform/linux/LazyModules.h).
extern "C" Q_DECL_EXPORT AudioOutput *corvane_make_audio_output()
{
    return new QtAudioOutput;
}
