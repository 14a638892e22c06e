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
