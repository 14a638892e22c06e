#pragma once

#include "platform/SoundServerProbe.h"

// Opens (and closes at once) a record stream on the default output's monitor, off the main thread.
class PulseSoundServerProbe : public SoundServerProbe
{
public:
    QFuture<bool> probe() override;
};
