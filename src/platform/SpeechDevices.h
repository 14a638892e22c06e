#pragma once

#include <memory>

class AudioOutput;
class Transcriber;

// Makes read-aloud's audio output and its on-device speech analysis when they are first
// needed, so no sound device is opened and no model looked for before anything is read aloud.
// This base makes stand-ins that say they are missing; the desktop layer puts the real maker in
// place at start-up.
class SpeechDevices
{
public:
    virtual ~SpeechDevices() = default;

    static SpeechDevices &shared();

    virtual std::unique_ptr<AudioOutput> makeAudioOutput();
    virtual std::unique_ptr<Transcriber> makeTranscriber();
};
