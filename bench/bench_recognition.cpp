// On-device recognition with PocketSphinx: the real-time factor of decoding on one thread, the
// time from the end of a spoken sentence to its final caption when audio arrives in real time
// (the first pass's final, then the second pass's revision), and the first pass alone as the floor.
// Run pinned to one core for the first figure: taskset -c 0 ./bench_recognition
#include "BenchStatistics.h"
#include "platform/sphinx/SphinxDecoder.h"
#include "platform/sphinx/SphinxRecognizer.h"
#include "platform/sphinx/SphinxRecognizerEngine.h"

#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr int rate = 16000;
constexpr int blockFrames = 800; // 50 ms, as the capture delivers

// "go forward ten meters", followed by a second of silence so the utterance ends by itself.
QVector<float> speechSample()
{
    QFile file(QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QVector<float> samples(bytes.size() / 2 + rate, 0.0f);
    const auto *pcm = reinterpret_cast<const qint16 *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size() / 2; ++i)
        samples[i] = pcm[i] / 32768.0f;
    return samples;
}

AudioBlock blockAt(const QVector<float> &samples, qsizetype index)
{
    AudioBlock block;
    block.samples = samples.mid(index * blockFrames, blockFrames);
    return block;
}

QString modelDirectory()
{
    return QDir(SphinxRecognizerEngine::installedModelRoot()).filePath(QStringLiteral("en-us"));
}

// The block in which the speech ends: the last with a sample above the noise floor.
qsizetype speechEndBlock(const QVector<float> &samples)
{
    qsizetype last = 0;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.02f)
            last = i;
    }
    return last / blockFrames;
}
}

static void BM_RecognitionRealTimeFactor(benchmark::State &state)
{
    const QVector<float> samples = speechSample();
    if (samples.isEmpty()) {
        state.SkipWithError("pocketsphinx-testdata is not installed");
        return;
    }
    SphinxDecoder decoder(modelDirectory());
    QString final;
    QObject::connect(&decoder, &SphinxDecoder::resultReady, [&](quint64, const RecognitionResult &result) {
        if (result.isFinal)
            final = result.text.value_or(QString());
    });
    decoder.beginTask(1); // loads the model outside the measurement
    decoder.cancel(1);
    quint64 task = 2;
    const qsizetype blocks = (samples.size() + blockFrames - 1) / blockFrames;
    for (auto _ : state) {
        decoder.beginTask(task);
        for (qsizetype i = 0; i < blocks; ++i)
            decoder.process(task, blockAt(samples, i));
        decoder.endAudio(task);
        ++task;
    }
    if (!final.contains(QStringLiteral("forward")))
        state.SkipWithError(qPrintable(QStringLiteral("unexpected text: ") + final));
    const double audioSeconds = double(samples.size()) / rate;
    // Seconds of decoding per second of audio.
    state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate
                                                                 | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecognitionRealTimeFactor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

namespace {
// Sentences of 3-6 s spoken by espeak-ng, each followed by 1.5 s of silence so it ends by itself.
QList<QVector<float>> spokenSentences()
{
    static const char *const texts[] = {
        "the quick brown fox jumps over the lazy dog near the river bank",
        "please send me the report before the meeting starts tomorrow morning",
        "we walked along the beach and watched the sun go down over the water",
        "my brother bought a new car last week and he drives it to work every day",
        "the weather will be cold and windy in the north with some rain in the evening",
        "after the long meeting we went to a small restaurant in the old town and ordered fish with potatoes",
        "the train to the airport leaves every twenty minutes from the main station, so you do not need to book a ticket",
    };
    QList<QVector<float>> sentences;
    for (const char *text : texts) {
        // espeak-ng speaks at 22.05 kHz; sox brings it to the 16 kHz mono the capture delivers.
        // sox is waited for first: it is the one whose output must be read for both to finish.
        QProcess speak;
        QProcess convert;
        speak.setStandardOutputProcess(&convert);
        speak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("--stdout"),
                                                  QString::fromLatin1(text)});
        convert.start(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("wav"), QStringLiteral("-"),
                                              QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                                              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                              QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-t"),
                                              QStringLiteral("raw"), QStringLiteral("-")});
        if (!convert.waitForFinished(20000) || !speak.waitForFinished(20000) || convert.exitCode() != 0)
            return {};
        const QByteArray bytes = convert.readAllStandardOutput();
        const qsizetype frames = bytes.size() / 2;
        const double seconds = double(frames) / rate;
        if (seconds < 3.0 || seconds > 6.0) {
            fprintf(stderr, "skipped a sentence of %.1f s: %s\n", seconds, text);
            continue;
        }
        QVector<float> samples(frames + rate * 3 / 2, 0.0f);
        const auto *pcm = reinterpret_cast<const qint16 *>(bytes.constData());
        for (qsizetype i = 0; i < frames; ++i)
            samples[i] = pcm[i] / 32768.0f;
        sentences << samples;
    }
    return sentences;
}

const QList<QVector<float>> &sentences()
{
    static const QList<QVector<float>> spoken = spokenSentences();
    return spoken;
}

constexpr int rounds = 3; // each sentence this many times
}

// End of speech to the caption's final text, audio handed over in real time as the capture does:
// the time reported is the first pass's final (shown at once); "revised_ms" is when the second
// pass's revision replaces it.
static void BM_SpeechEndToFinalCaption(benchmark::State &state)
{
    const QList<QVector<float>> &spoken = sentences();
    if (spoken.isEmpty()) {
        state.SkipWithError("espeak-ng or sox is missing");
        return;
    }
    SphinxRecognizer recognizer(QStringLiteral("en-US"), modelDirectory());
    {
        // Warm up: the decoder loads its model with the first task.
        RecognitionTask *task = recognizer.startTask();
        QEventLoop loop;
        QObject::connect(task, &RecognitionTask::resultReady, &loop, &QEventLoop::quit);
        task->cancel();
        loop.exec();
    }
    qsizetype run = 0;
    for (auto _ : state) {
        const QVector<float> &samples = spoken.at(run++ % spoken.size());
        const qsizetype endBlock = speechEndBlock(samples);
        const qsizetype blocks = samples.size() / blockFrames;
        RecognitionTask *task = recognizer.startTask();
        QElapsedTimer clock;
        qint64 spokenAt = -1;
        qint64 finalAt = -1;
        qint64 revisedAt = -1;
        QEventLoop loop;
        QObject::connect(task, &RecognitionTask::resultReady, &loop, [&](const RecognitionResult &result) {
            if (!result.isFinal)
                return;
            if (result.revisesFinal) {
                revisedAt = clock.nsecsElapsed();
                loop.quit();
            } else if (finalAt < 0) {
                finalAt = clock.nsecsElapsed();
            }
        });
        // A block is handed over when its 50 ms have been played, as the capture does.
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(blockFrames * 1000 / rate);
        qsizetype next = 0;
        QObject::connect(&feeder, &QTimer::timeout, &loop, [&] {
            if (next >= blocks) {
                if (revisedAt < 0 && finalAt >= 0)
                    return; // the second pass is still reading
                loop.quit();
                return;
            }
            task->appendAudio(blockAt(samples, next));
            if (next == endBlock)
                spokenAt = clock.nsecsElapsed();
            ++next;
        });
        clock.start();
        feeder.start();
        loop.exec();
        feeder.stop();
        if (finalAt < 0 || spokenAt < 0 || revisedAt < 0) {
            state.SkipWithError("no first-pass final and revision");
            break;
        }
        state.SetIterationTime(double(finalAt - spokenAt) / 1e9);
        state.counters["revised_ms"] = double(revisedAt - spokenAt) / 1e6;
        task->cancel();
    }
}
BENCHMARK(BM_SpeechEndToFinalCaption)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7 * rounds)
    ->Apply(BenchStatistics::spread);

// The floor: the decoder's own time from the block that turns to silence to the first pass's
// final (what the caption waits for beyond the silence itself); "second_pass_ms" is the time to
// the revision, which the caption no longer waits for.
static void BM_FirstPassAlone(benchmark::State &state)
{
    const QList<QVector<float>> &spoken = sentences();
    if (spoken.isEmpty()) {
        state.SkipWithError("espeak-ng or sox is missing");
        return;
    }
    SphinxDecoder decoder(modelDirectory());
    QElapsedTimer clock;
    qint64 firstAt = -1;
    qint64 revisedAt = -1;
    QObject::connect(&decoder, &SphinxDecoder::resultReady, [&](quint64, const RecognitionResult &result) {
        if (result.isFinal && result.revisesFinal)
            revisedAt = clock.nsecsElapsed();
        else if (result.isFinal && firstAt < 0)
            firstAt = clock.nsecsElapsed();
    });
    decoder.beginTask(1); // loads the model outside the measurement
    decoder.cancel(1);
    quint64 task = 2;
    for (auto _ : state) {
        const QVector<float> &samples = spoken.at(qsizetype(task) % spoken.size());
        const qsizetype blocks = samples.size() / blockFrames;
        decoder.beginTask(task);
        firstAt = revisedAt = -1;
        for (qsizetype i = 0; i < blocks && firstAt < 0; ++i) {
            const AudioBlock block = blockAt(samples, i);
            clock.start();
            decoder.process(task, block);
        }
        if (firstAt < 0 || revisedAt < 0) {
            state.SkipWithError("no first-pass final and revision");
            break;
        }
        state.SetIterationTime(double(firstAt) / 1e9);
        state.counters["second_pass_ms"] = double(revisedAt) / 1e6;
        ++task;
    }
}
BENCHMARK(BM_FirstPassAlone)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7 * rounds)
    ->Apply(BenchStatistics::spread);

CORVANE_QT_BENCHMARK_MAIN()
