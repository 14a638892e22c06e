#include "platform/sphinx/PocketSphinxTranscriber.h"
#include "platform/sphinx/SphinxRecognizerEngine.h"

// The entries of the module the application loads on first use (see platform/linux/LazyModules.h):
// live captions' recogniser and read-aloud's word timings.
extern "C" Q_DECL_EXPORT SpeechRecognizerEngine *corvane_make_speech_engine()
{
    return new SphinxRecognizerEngine;
}

extern "C" Q_DECL_EXPORT Transcriber *corvane_make_transcriber()
{
    return new PocketSphinxTranscriber;
}
