// Read aloud: how close the highlighted word starts come to the true ones, and how long after
// the first audio byte the playback starts. Speech is espeak-ng, streamed by a loopback peer.
#include "SpeechFixtures.h"
#include "platform/sphinx/PocketSphinxTranscriber.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/WordAlignment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

// The twelve words are all different, and their order is the index shared by the true starts, the
// highlight index and the seen times below.
const QStringList Words = {"the",  "old",   "river", "carried", "small",  "boats",
                           "past", "green", "hills", "every",   "summer", "morning"};
// 48000 bytes make one second of speech here, so this is 7200 bytes, an even number that keeps the
// two-byte samples after a gap aligned.
constexpr qsizetype GapBytes = 48000 * 15 / 100; // 150 ms of silence between words

// Finds the first sample louder than 600 in either direction and returns its byte offset, not its
// sample index, so callers can add it to a clip size. Silent or empty audio gives 0.
qsizetype onset(const QByteArray &pcm)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        if (std::abs(int(samples[i])) > 600)
            return i * 2;
    }
    return 0;
}

// Keeps the event loop turning until the condition holds or time runs out. The condition is tested
// on every turn and once more for the result, so it must be cheap and free of side effects.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The service is shared by the benchmarks and takes ownership of the new output. The returned
// pointer is only borrowed, for setting the playback time by hand.
FakeAudioOutput *prepareService()
{
    MemorySecretStore::install(QStringLiteral("bench"));
    ReadAloudService &service = ReadAloudService::shared();
    auto output = std::make_unique<FakeAudioOutput>();
    FakeAudioOutput *fake = output.get();
    service.setAudioOutput(std::move(output));
    waitFor([&] { return !service.apiKey().isEmpty(); }, 5000);
    return fake;
}

void BM_WordStartError(benchmark::State &state)
{
    // Separately spoken words joined with known gaps, so every true start is known.
    QByteArray clip;
    QList<double> truth;
    for (const QString &word : Words) {
        const QByteArray spoken = SpeechFixtures::spokenPcm(word);
        // Taken before the word is appended, so the clip's size is still where this word begins.
        // With 7200 bytes already there and an onset at 2400, the start is 9600 / 48000 = 0.2 s.
        truth.append(double(clip.size() + onset(spoken)) / 48000);
        clip += spoken + QByteArray(GapBytes, '\0');
    }
    const QString text = Words.join(QLatin1Char(' '));
    ScriptedHttpPeer peer;
    qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8());
    FakeAudioOutput *clock = prepareService();
    ReadAloudService &service = ReadAloudService::shared();
    service.setTranscriber(std::make_unique<PocketSphinxTranscriber>());

    QList<double> errors;
    for (auto _ : state) {
        SharedInstance<ReadAloudService>::get().stop();
        peer.setScript(SpeechFixtures::speechReply(clip, 4801, 5));
        clock->time = 0;
        // Each round adds twelve errors, so the three rounds append 0, 5 and 3 spaces and no text
        // repeats.
        service.speak(text + QString(QChar(u' ')).repeated(int(errors.size() % 7))); // a new clip each round
        const QString spoken = *service.activeText();
        waitFor([&] { return service.hasWordCache(spoken, service.voice()); }, 60000);
        if (qEnvironmentVariableIsSet("CORVANE_BENCH_VERBOSE")) {
            for (const std::optional<double> &start : service.wordStarts())
                fprintf(stderr, "%.3f ", start.value_or(-1));
            fprintf(stderr, "| truth:");
            for (double t : truth)
                fprintf(stderr, " %.3f", t);
            fprintf(stderr, "\n");
        }
        // Playback is simulated by stepping the clock by a thirtieth of a second, so a measured
        // start can lag the highlight's own by up to about 33 ms.
        QList<std::optional<double>> seen(Words.size());
        for (double t = 0; t <= double(clip.size()) / 48000; t += 1.0 / 30) {
            clock->time = t;
            service.updateHighlight();
            const std::optional<int> index = service.highlightedWordIndex(spoken);
            // A highlight that jumps ahead also marks the words it skipped, as seen at that same
            // moment.
            for (int i = 0; index && i <= *index; ++i) {
                if (!seen[i])
                    seen[i] = t;
            }
        }
        for (qsizetype i = 0; i < Words.size(); ++i)
            errors.append(seen[i] ? std::abs(*seen[i] - truth[i]) : 10.0);
        service.stop();
    }
    // The errors of all rounds are pooled, 36 in three rounds, and both figures below rely on the
    // ascending order.
    std::sort(errors.begin(), errors.end());
    state.counters["median_error_ms"] = errors[errors.size() / 2] * 1000;
    state.counters["worst_error_ms"] = errors.last() * 1000;
}
BENCHMARK(BM_WordStartError)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FirstByteToPlayback(benchmark::State &state)
{
    // The service paces its audio in real time: 50 ms of speech every 50 ms.
    const QByteArray clip = SpeechFixtures::spokenPcm(QStringLiteral("Latency is measured from the first byte."));
    ScriptedHttpPeer peer;
    qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8());
    prepareService();
    ReadAloudService &service = ReadAloudService::shared();
    QList<double> latencies;
    for (auto _ : state) {
        peer.setScript(SpeechFixtures::speechReply(clip, 2400, 50));
        QElapsedTimer sinceFirstByte;
        // Ends with the round and takes both connections with it, since their lambdas refer to
        // this round's locals.
        QObject listener;
        QObject::connect(&service, &ReadAloudService::audioReceived, &listener, [&] {
            // Only the first audio of the round starts the timer; later pieces leave it running.
            if (!sinceFirstByte.isValid())
                sinceFirstByte.start();
        });
        double latency = -1;
        QObject::connect(&service, &ReadAloudService::playbackStarted, &listener,
                         [&] { latency = double(sinceFirstByte.nsecsElapsed()) / 1e6; });
        // The number makes the text new each round, while the audio sent stays the same.
        service.speak(QStringLiteral("Latency %1").arg(latencies.size()));
        waitFor([&] { return latency >= 0; }, 10000);
        latencies.append(latency);
        service.stop();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["worst_ms"] = latencies.last();
}
BENCHMARK(BM_FirstByteToPlayback)->Iterations(5)->Unit(benchmark::kMillisecond);

// One alignment pass of n displayed words against what the speech analysis heard (every tenth
// word misheard, every 25th missed), for doubling n up to the limit; the second argument is the
// length of every word, so long words show whether a word's length counts.
void BM_WordAlignment(benchmark::State &state)
{
    const qsizetype count = state.range(0);
    const qsizetype wordLength = state.range(1);
    QStringList display;
    QList<TimedWord> heard;
    for (qsizetype i = 0; i < count; ++i) {
        // Twelve words with seven digits repeat only every 84 positions, so longer inputs hold
        // many duplicates for the alignment to tell apart.
        QString word = Words[i % Words.size()] + QString::number(i % 7);
        word += QString(qMax<qsizetype>(0, wordLength - word.size()), u'o');
        display.append(word);
        // A missed word stays in the displayed list and leaves a hole in the heard times: 1500
        // displayed words give 1440 heard. Position 49 would also be misheard, but being missed
        // comes first.
        if (i % 25 == 24)
            continue;
        heard.append({i % 10 == 9 ? QStringLiteral("uh") : word, i * 0.3, i * 0.3 + 0.2});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(WordAlignment::alignWordStarts(display, heard));
    state.SetComplexityN(count);
}
BENCHMARK(BM_WordAlignment)
    ->ArgsProduct({{188, 375, 750, 1500}, {8}})
    ->Args({1500, 2000})
    ->Unit(benchmark::kMillisecond);

}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before the benchmarks run, because they process events while waiting for the
    // service.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
