// On-device recognition with PocketSphinx: the real-time factor of decoding on one thread, and
// the time from the end of a spoken phrase to its final result when audio arrives in real time.
// Run pinned to one core for the first figure: taskset -c 0 ./bench_recognition
#include "platform/sphinx/SphinxDecoder.h"
#include "platform/sphinx/SphinxRecognizer.h"
#include "platform/sphinx/SphinxRecognizerEngine.h"

#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cmath>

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

static void BM_PhraseEndToFinalResult(benchmark::State &state)
{
    const QVector<float> samples = speechSample();
    if (samples.isEmpty()) {
        state.SkipWithError("pocketsphinx-testdata is not installed");
        return;
    }
    const qsizetype endBlock = speechEndBlock(samples);
    const qsizetype blocks = samples.size() / blockFrames;
    SphinxRecognizer recognizer(QStringLiteral("en-US"), modelDirectory());
    {
        // Warm up: the decoder loads its model with the first task.
        RecognitionTask *task = recognizer.startTask();
        QEventLoop loop;
        QObject::connect(task, &RecognitionTask::resultReady, &loop, &QEventLoop::quit);
        task->cancel();
        loop.exec();
    }
    for (auto _ : state) {
        RecognitionTask *task = recognizer.startTask();
        QElapsedTimer clock;
        qint64 spokenAt = -1;
        qint64 finalAt = -1;
        QEventLoop loop;
        QObject::connect(task, &RecognitionTask::resultReady, &loop, [&](const RecognitionResult &result) {
            if (result.isFinal && finalAt < 0) {
                finalAt = clock.nsecsElapsed();
                loop.quit();
            }
        });
        // A block is handed over when its 50 ms have been played, as the capture does.
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(blockFrames * 1000 / rate);
        qsizetype next = 0;
        QObject::connect(&feeder, &QTimer::timeout, &loop, [&] {
            if (next >= blocks) {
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
        if (finalAt < 0 || spokenAt < 0) {
            state.SkipWithError("no final result");
            break;
        }
        state.SetIterationTime(double(finalAt - spokenAt) / 1e9);
        task->cancel();
    }
}
BENCHMARK(BM_PhraseEndToFinalResult)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

CORVANE_QT_BENCHMARK_MAIN()
