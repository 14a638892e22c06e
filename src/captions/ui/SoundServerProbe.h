#pragma once

#include <QFuture>

// Whether system audio can be captured at all: the sound server answers and has an output
// whose monitor can be recorded. Asked before live captions start.
class SoundServerProbe
{
public:
    virtual ~SoundServerProbe() = default;
    virtual QFuture<bool> probe() = 0;
};

// Opens (and closes at once) a record stream on the default output's monitor, off the main thread.
class PulseSoundServerProbe : public SoundServerProbe
{
public:
    QFuture<bool> probe() override;
};
