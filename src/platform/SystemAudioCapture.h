#pragma once

#include "platform/AudioBlock.h"

#include <QObject>
#include <QString>

// What the computer plays, captured as 16 kHz mono float blocks of about 50 ms.
//
// start() answers with started() or startFailed(); blocks then arrive through audioReceived(),
// which is emitted on the capture's own thread (receivers in other threads get it queued).
// A stream that ends by itself is reported once through streamStopped() on the object's thread;
// stop() ends the stream at once and nothing more is reported for it.
class SystemAudioCapture : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void started();
    void startFailed(const QString &message);
    void audioReceived(const AudioBlock &block);
    void streamStopped(const QString &message);
};
