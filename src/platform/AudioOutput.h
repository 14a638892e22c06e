#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// Where read-aloud audio is heard: 16-bit little-endian mono PCM at 24 kHz, scheduled in
// buffers, each reported once it has been played back. Main thread only.
class AudioOutput : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the output; an error message when it cannot be opened.
    virtual std::optional<QString> start() = 0;
    virtual bool isRunning() const = 0;
    // Queues one buffer (an even number of bytes) after those already scheduled.
    virtual void schedule(const QByteArray &pcm) = 0;
    // Drops everything scheduled and closes the output.
    virtual void stop() = 0;
    // Seconds of this clip played since start(), or nothing while not running.
    virtual std::optional<double> playerTime() const = 0;

Q_SIGNALS:
    // One scheduled buffer has been heard.
    void bufferPlayed();
    // The output stopped working (the sound server went away).
    void broken(const QString &message);
};
