#pragma once

#include "platform/SoundServerProbe.h"

#include <QPromise>

#include <memory>
#include <optional>

// Answers what the test says, or holds the answer (answer unset) until the test gives it
// through pending.
class FakeSoundServerProbe : public SoundServerProbe
{
public:
    QFuture<bool> probe() override
    {
        ++probes;
        if (answer)
            return QtFuture::makeReadyFuture(*answer);
        pending = std::make_unique<QPromise<bool>>();
        pending->start();
        return pending->future();
    }
    std::optional<bool> answer = true;
    std::unique_ptr<QPromise<bool>> pending;
    int probes = 0;
};
