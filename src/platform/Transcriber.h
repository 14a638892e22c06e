#pragma once

#include "platform/TimedWord.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>

// The on-device speech analysis behind the word timings. The read-aloud service asks it
// whether its model is there and runs windows of speech through it; tests put a scripted one
// in its place.
class Transcriber : public QObject
{
    Q_OBJECT
public:
    // What a pass needs to run: where the model lives.
    struct Config
    {
        QString modelDir;
        bool operator==(const Config &) const = default;
    };
    enum class ModelKind { Installed, Supported, Unsupported };
    struct ModelState
    {
        ModelKind kind = ModelKind::Unsupported;
        std::optional<Config> config; // with Installed
    };
    // Words of a window in window time, or nothing when the run failed.
    using Result = std::optional<QList<TimedWord>>;

    using QObject::QObject;

    virtual ModelState modelState() = 0;
    // Starts fetching the model; answers with installFinished(). Nothing can be fetched here.
    virtual void installModel();
    // One run over 16-bit little-endian mono PCM at 24 kHz. The text being read helps the
    // analysis (fromStart: the audio begins with the text's first word); it may be ignored.
    // The future finishes on another thread or at once.
    virtual QFuture<Result> transcribe(const QByteArray &pcm, const Config &config, const QString &text,
                                       bool fromStart) = 0;

Q_SIGNALS:
    void installFinished(bool succeeded);
    // A transcriber that loads its model on use let it go after a rest.
    void modelReleased();
};
