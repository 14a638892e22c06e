/*
 * Stands in for audio output and speech recognition with objects a test drives by hand. One counts
 * scheduled buffers and reports them as played on request; the other keeps an open promise for
 * each transcription and settles the oldest when told. Both keep their records in public fields
 * that the test reads or presets.
 */
#pragma once

#include "platform/AudioOutput.h"
#include "platform/Transcriber.h"

#include <QByteArray>
#include <QList>
#include <QPromise>
#include <QString>

#include <memory>
#include <optional>

// An output that plays nothing: the test says when buffers have been heard and what the clock says.
class FakeAudioOutput : public AudioOutput
{
    Q_OBJECT
public:
    std::optional<QString> startError;
    QList<QByteArray> buffers;
    bool running = false;
    int starts = 0;
    double time = 0;

    std::optional<QString> start() override
    {
        // A preset error returns before anything changes, so starts counts successful starts only.
        if (startError)
            return startError;
        running = true;
        ++starts;
        return std::nullopt;
    }
    bool isRunning() const override { return running; }
    void schedule(const QByteArray &pcm) override
    {
        buffers.append(pcm);
        pending += 1;
    }
    void stop() override
    {
        running = false;
        pending = 0;
    }
    std::optional<double> playerTime() const override { return running ? std::optional<double>(time) : std::nullopt; }
    // Reports every scheduled buffer as played.
    void playAll()
    {
        // The count drops before each signal, so a directly connected slot that schedules another
        // buffer keeps the loop going, and one that calls stop() ends it.
        while (pending > 0) {
            --pending;
            Q_EMIT bufferPlayed();
        }
    }
    int pending = 0;
};

// A transcriber whose answers the test gives: each run waits until finishRun().
class ScriptedTranscriber : public Transcriber
{
    Q_OBJECT
public:
    ModelState state{ModelKind::Installed, Config{QStringLiteral("/model")}};
    int installs = 0;
    QList<QByteArray> runs;
    QList<std::shared_ptr<QPromise<Result>>> open;

    ModelState modelState() override { return state; }
    void installModel() override
    {
        ++installs;
        Transcriber::installModel();
    }
    QFuture<Result> transcribe(const QByteArray &pcm, const Config &, const QString &, bool) override
    {
        runs.append(pcm);
        auto promise = std::make_shared<QPromise<Result>>();
        promise->start();
        open.append(promise);
        return promise->future();
    }
    void finishRun(const Result &result)
    {
        // Runs finish in the order they were asked for. At least one must be open, as takeFirst()
        // needs a non-empty list.
        auto promise = open.takeFirst();
        // A Result that tests false is not added: the future then finishes without a result.
        if (result)
            promise->addResult(result);
        promise->finish();
    }
};
