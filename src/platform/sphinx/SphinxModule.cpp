#include "platform/sphinx/SphinxRecognizerEngine.h"

// The entry of the module the application loads on first use (see platform/linux/LazyModules.h).
extern "C" Q_DECL_EXPORT SpeechRecognizerEngine *corvane_make_speech_engine()
{
    return new SphinxRecognizerEngine;
}
