// On-device recognition with PocketSphinx: the real-time factor of decoding on one thread, the
// time from the end of a spoken sentence to its final caption when audio arrives in real time
// (the first pass's final, then the second pass's revision), the first pass alone as the floor,
// and (built with the test helpers) the same sentences played through a private sound server to
// the live caption service's settled caption, as in the running application.
// Run pinned to one core: taskset -c 5 ./bench_recognition
#include "BenchStatistics.h"
#include "platform/sphinx/SphinxDecoder.h"
#include "platform/sphinx/SphinxRecognizer.h"
#include "platform/sphinx/SphinxRecognizerEngine.h"

#ifdef CORVANE_BENCH_SOUNDSERVER
#include "captions/LiveCaptionService.h"
#include "core/AppState.h"
#include "platform/apertium/ApertiumTranslator.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "support/PulseTestServer.h"

#include <QRegularExpression>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <vector>
#endif

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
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
    state.counters["rtf"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecognitionRealTimeFactor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

namespace {
struct SpokenSentence
{
    QString text;
    QVector<float> samples;
};

// Sentences of 3-6 s spoken by espeak-ng, each followed by 1.5 s of silence so it ends by itself.
QList<SpokenSentence> spokenSentences()
{
    static const char *const texts[] = {
        "the quick brown fox jumps over the lazy dog near the river bank",
        "please send me the report before the meeting starts tomorrow morning",
        "we walked along the beach and watched the sun go down over the water",
        "my brother bought a new car last week and he drives it to work every day",
        "the weather will be cold and windy in the north with some rain in the evening",
        "after the long meeting we went to a small restaurant in the old town and ordered fish with potatoes",
        "the train to the airport leaves every twenty minutes from the main station, so you do not need to book a "
        "ticket",
        "she opened the window because the room was too warm for everyone",
        "the children played football in the park until it was dark",
        "can you tell me how to get to the nearest bank from here",
        "our new office is on the third floor of the building next to the library",
        "he forgot his keys at home and had to wait outside for an hour",
        "the price of coffee has gone up again this year in most shops",
        "if you have any questions about the project please call me after lunch",
    };
    QList<SpokenSentence> sentences;
    for (const char *text : texts) {
        // espeak-ng speaks at 22.05 kHz; sox brings it to the 16 kHz mono the capture delivers.
        // sox is waited for first: it is the one whose output must be read for both to finish.
        QProcess speak;
        QProcess convert;
        speak.setStandardOutputProcess(&convert);
        speak.start(
            QStringLiteral("espeak-ng"),
            {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("--stdout"), QString::fromLatin1(text)});
        convert.start(QStringLiteral("sox"),
                      {QStringLiteral("-t"), QStringLiteral("wav"), QStringLiteral("-"), QStringLiteral("-r"),
                       QString::number(rate), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                       QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-t"),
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
        sentences << SpokenSentence{QString::fromLatin1(text), samples};
    }
    return sentences;
}

const QList<SpokenSentence> &sentences()
{
    static const QList<SpokenSentence> spoken = spokenSentences();
    return spoken;
}

constexpr int rounds = 3; // each sentence this many times
}

// End of speech to the caption's final text, audio handed over in real time as the capture does:
// the time reported is the first pass's final (shown at once); "revised_ms" is when the second
// pass's revision replaces it.
static void BM_SpeechEndToFinalCaption(benchmark::State &state)
{
    const QList<SpokenSentence> &spoken = sentences();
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
        const QVector<float> &samples = spoken.at(run++ % spoken.size()).samples;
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
    ->Repetitions(14 * rounds)
    ->Apply(BenchStatistics::spread);

// The floor: the decoder's own time from the block that turns to silence to the first pass's
// final (what the caption waits for beyond the silence itself); "second_pass_ms" is the time to
// the revision, when the caption settles.
static void BM_FirstPassAlone(benchmark::State &state)
{
    const QList<SpokenSentence> &spoken = sentences();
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
        const QVector<float> &samples = spoken.at(qsizetype(task) % spoken.size()).samples;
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
    ->Repetitions(14 * rounds)
    ->Apply(BenchStatistics::spread);

#ifdef CORVANE_BENCH_SOUNDSERVER
namespace {
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where a sentence lies in the played stream, and when its speech was heard (monotonic ns).
struct PlayedSentence
{
    qsizetype speechStart = 0;
    qsizetype speechEnd = 0;
    std::atomic<qint64> startHeardNs{-1};
    std::atomic<qint64> endHeardNs{-1};
};

// Plays one stream into the test server's output in real time, on a short buffer, and notes when
// each sentence's first and last loud samples are heard: when the write that holds a sample
// returns, the server still holds `latency` of sound, of which the part written after that
// sample comes later.
class SentencePlayer : public QThread
{
public:
    SentencePlayer(QVector<float> stream, std::vector<PlayedSentence> &sentences)
        : m_stream(std::move(stream))
        , m_sentences(sentences)
    {
    }
    QString error;

protected:
    void run() override
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rate), 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(rate / 20 * sizeof(float)); // 50 ms
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(rate / 100 * sizeof(float));
        attr.fragsize = uint32_t(-1);
        int code = 0;
        pa_simple *out = pa_simple_new(nullptr, "bench_recognition", PA_STREAM_PLAYBACK, "capsink", "sentences", &spec,
                                       nullptr, &attr, &code);
        if (!out) {
            error = QString::fromUtf8(pa_strerror(code));
            return;
        }
        constexpr qsizetype chunk = rate / 100; // 10 ms
        for (qsizetype at = 0; at < m_stream.size(); at += chunk) {
            const qsizetype count = std::min(chunk, m_stream.size() - at);
            if (pa_simple_write(out, m_stream.constData() + at, size_t(count) * sizeof(float), &code) < 0) {
                error = QString::fromUtf8(pa_strerror(code));
                break;
            }
            const qint64 now = monotonicNs();
            const pa_usec_t latency = pa_simple_get_latency(out, &code);
            const qsizetype written = at + count;
            const auto heardAt = [&](qsizetype sample) {
                return now + qint64(latency) * 1000 - qint64(written - sample) * 1000000000 / rate;
            };
            for (PlayedSentence &sentence : m_sentences) {
                if (sentence.speechStart >= at && sentence.speechStart < written)
                    sentence.startHeardNs = heardAt(sentence.speechStart);
                if (sentence.speechEnd >= at && sentence.speechEnd < written)
                    sentence.endHeardNs = heardAt(sentence.speechEnd);
            }
        }
        pa_simple_drain(out, &code);
        pa_simple_free(out);
    }

private:
    const QVector<float> m_stream;
    std::vector<PlayedSentence> &m_sentences;
};

QStringList wordsOf(const QString &text)
{
    static const QRegularExpression notWord(QStringLiteral("[^a-z0-9']+"));
    return text.toLower().split(notWord, Qt::SkipEmptyParts);
}

int wordEdits(const QStringList &said, const QStringList &heard)
{
    std::vector<int> row(size_t(heard.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= said.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

struct TimedText
{
    qint64 atNs;
    QString text;
    qint64 sentence;
};
}

// The application's own path, from the sound played to the caption on the panel: the sentences
// are played into a private PulseAudio server's output, and the live caption service (PulseAudio
// capture of its monitor, PocketSphinx, Apertium to Spanish) captions them as the running
// application does. Per sentence, from the moment its last loud sample is heard: the first pass's
// final text (it repeats the last partial), the caption's text settled (its last change before the
// next sentence, once the second pass replaced it) and the translation settled. The reported time is
// the median settled latency; "wer_pct" is the word error rate of the settled texts.
static void BM_SpokenToSettledCaption(benchmark::State &state)
{
    const QList<SpokenSentence> &spoken = sentences();
    if (spoken.isEmpty()) {
        state.SkipWithError("espeak-ng or sox is missing");
        return;
    }
    PulseTestServer server;
    QString error;
    if (!server.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    AppState::shared().setCaptionLanguage(QStringLiteral("English"));
    AppState::shared().setNativeLanguage(QStringLiteral("Spanish"));
    CaptionBackends backends = CaptionBackends::unavailable();
    backends.audioCapture = std::make_unique<PulseAudioCapture>();
    backends.speechEngine = std::make_shared<SphinxRecognizerEngine>();
    backends.translator = std::make_unique<ApertiumTranslator>();
    LiveCaptionService service(std::move(backends));
    SubtitleState *subtitles = service.subtitleController().state();
    SpeechRecognitionManager &speech = service.speechManager();

    // Two seconds of silence let the recognizer load its model before the first sentence.
    QVector<float> stream(2 * rate, 0.0f);
    std::vector<PlayedSentence> played(size_t(spoken.size() * rounds));
    for (size_t i = 0; i < played.size(); ++i) {
        const QVector<float> &samples = spoken.at(qsizetype(i) % spoken.size()).samples;
        qsizetype first = -1;
        qsizetype last = 0;
        for (qsizetype k = 0; k < samples.size(); ++k) {
            if (std::fabs(samples[k]) > 0.02f) {
                last = k;
                if (first < 0)
                    first = k;
            }
        }
        played[i].speechStart = stream.size() + std::max<qsizetype>(first, 0);
        played[i].speechEnd = stream.size() + last;
        stream += samples;
    }

    std::vector<qint64> originalChanges;
    std::vector<qint64> translatedChanges;
    std::vector<TimedText> finals;
    std::vector<TimedText> revisions;
    QObject::connect(subtitles, &SubtitleState::liveOriginalChanged, [&] { originalChanges.push_back(monotonicNs()); });
    QObject::connect(subtitles, &SubtitleState::liveTranslatedChanged,
                     [&] { translatedChanges.push_back(monotonicNs()); });
    QObject::connect(&speech, &SpeechRecognitionManager::finalResult, [&](const QString &text, qint64 sentence) {
        finals.push_back({monotonicNs(), text, sentence});
    });
    QObject::connect(&speech, &SpeechRecognitionManager::finalResultRevised, [&](const QString &text, qint64 sentence) {
        revisions.push_back({monotonicNs(), text, sentence});
    });

    for (auto _ : state) {
        bool active = false;
        {
            QEventLoop starting;
            QObject::connect(&service, &LiveCaptionService::startFinished, &starting, [&](bool started) {
                active = started;
                starting.quit();
            });
            QTimer::singleShot(20000, &starting, &QEventLoop::quit);
            service.start(std::nullopt);
            starting.exec();
        }
        if (!active) {
            state.SkipWithError("live captions did not start");
            break;
        }
        QEventLoop loop;
        SentencePlayer player(stream, played);
        QObject::connect(&player, &QThread::finished, &loop, [&] {
            // The last sentence's second pass and translation come after its silence.
            QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        });
        const double loadBefore = loadAverage();
        player.start();
        loop.exec();
        player.wait();
        service.stop();
        if (!player.error.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("playing failed: ") + player.error));
            break;
        }

        std::vector<double> firstPass, settled, translated;
        int edits = 0;
        int words = 0;
        int revised = 0;
        for (size_t i = 0; i < played.size(); ++i) {
            const qint64 from = played[i].startHeardNs;
            const qint64 to = i + 1 < played.size() ? played[i + 1].startHeardNs.load() : monotonicNs();
            const qint64 end = played[i].endHeardNs;
            const auto inWindow = [&](qint64 at) { return at >= from && at < to; };
            // Times from the end of speech, NaN for none; negative when the caption came before the
            // last loud sample (an utterance that ended at a quiet last word).
            constexpr double none = std::numeric_limits<double>::quiet_NaN();
            const auto sinceEnd = [&](qint64 at) { return double(at - end) / 1e6; };
            const auto later = [](double a, double b) { return std::isnan(a) ? b : std::max(a, b); };
            const auto lastIn = [&](const std::vector<qint64> &changes) {
                double last = none;
                for (qint64 at : changes) {
                    if (inWindow(at))
                        last = sinceEnd(at);
                }
                return last;
            };
            double firstMs = none;
            QStringList texts;
            for (const TimedText &final : finals) {
                if (!inWindow(final.atNs))
                    continue;
                if (std::isnan(firstMs))
                    firstMs = sinceEnd(final.atNs);
                QString text = final.text;
                for (const TimedText &revision : revisions) {
                    if (revision.sentence == final.sentence) {
                        text = revision.text;
                        ++revised;
                    }
                }
                texts << text;
            }
            // Settled: the recognizer's last word on the sentence is in and the panel shows it (a
            // revision that changes nothing settles the text shown before it).
            double settledMs = lastIn(originalChanges);
            for (const TimedText &result : finals) {
                if (inWindow(result.atNs))
                    settledMs = later(settledMs, sinceEnd(result.atNs));
            }
            for (const TimedText &result : revisions) {
                if (inWindow(result.atNs))
                    settledMs = later(settledMs, sinceEnd(result.atNs));
            }
            const double translatedMs = lastIn(translatedChanges);
            const QString said = spoken.at(qsizetype(i) % spoken.size()).text;
            const QString heard = texts.join(u' ');
            edits += wordEdits(wordsOf(said), wordsOf(heard));
            words += int(wordsOf(said).size());
            if (!std::isnan(firstMs))
                firstPass.push_back(firstMs);
            if (!std::isnan(settledMs))
                settled.push_back(settledMs);
            if (!std::isnan(translatedMs))
                translated.push_back(translatedMs);
            fprintf(stderr, "%2zu first %6.0f settled %6.0f translated %6.0f ms | %s\n", i + 1, firstMs, settledMs,
                    translatedMs, qPrintable(heard));
        }
        const auto median = [](const std::vector<double> &v) { return BenchStatistics::percentile(v, 0.5); };
        fprintf(stderr,
                "sentences %zu, settled %zu, revised %d; load average %.1f before, %.1f after\n"
                "first pass   median %.0f p90 %.0f max %.0f ms\n"
                "settled      median %.0f p90 %.0f max %.0f ms\n"
                "translated   median %.0f p90 %.0f max %.0f ms\n"
                "word error rate %.1f %% (%d of %d words)\n",
                played.size(), settled.size(), revised, loadBefore, loadAverage(), median(firstPass),
                BenchStatistics::percentile(firstPass, 0.9), BenchStatistics::percentile(firstPass, 1), median(settled),
                BenchStatistics::percentile(settled, 0.9), BenchStatistics::percentile(settled, 1), median(translated),
                BenchStatistics::percentile(translated, 0.9), BenchStatistics::percentile(translated, 1),
                words ? 100.0 * edits / words : 0.0, edits, words);
        if (settled.size() != played.size()) {
            state.SkipWithError("a sentence got no caption");
            break;
        }
        state.SetIterationTime(median(settled) / 1e3);
        state.counters["settled_p90_ms"] = BenchStatistics::percentile(settled, 0.9);
        state.counters["settled_max_ms"] = BenchStatistics::percentile(settled, 1);
        state.counters["first_pass_ms"] = median(firstPass);
        state.counters["translated_ms"] = median(translated);
        state.counters["wer_pct"] = words ? 100.0 * edits / words : 0.0;
    }
}
BENCHMARK(BM_SpokenToSettledCaption)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

int main(int argc, char **argv)
{
    // The caption layout measures with the application's fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvane.captions.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
