// Translating one caption sentence with Apertium: through the resident pipeline, and, for
// comparison, with a process started for each sentence.
#include "platform/apertium/ApertiumTranslator.h"

#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QProcess>

namespace {
// Both benchmarks cycle through these sentences, so their times compare like for like. One makes a
// session and warms it up before timing, then waits for each translation in turn; the other times
// the launch, piping and exit of a process for each sentence.
const QStringList sentences{
    QStringLiteral("The house is red."),
    QStringLiteral("Where is the train station?"),
    QStringLiteral("Go forward ten meters and turn left."),
    QStringLiteral("I would like to read this book tomorrow."),
};

// Keeps this thread's events running until the future finishes; an empty result means the
// translation failed.
std::optional<QString> wait(QFuture<TranslationOutcome> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return future.result().text;
}
}

static void BM_TranslateResidentPipeline(benchmark::State &state)
{
    // Declared before the session, so it is destroyed after it.
    ApertiumTranslator translator;
    OnDeviceTranslator::SessionOrError made = translator.makeSession({QStringLiteral("en"), QStringLiteral("es")});
    if (!made.session) {
        state.SkipWithError(qPrintable(made.error));
        return;
    }
    wait(made.session->translate(QStringLiteral("Hello."))); // start-up, not measured
    qsizetype i = 0;
    for (auto _ : state) {
        // The index wraps at four: the fifth pass (i = 4) takes the first sentence again.
        if (!wait(made.session->translate(sentences[i++ % sentences.size()]))) {
            state.SkipWithError("translation failed");
            break;
        }
    }
}
BENCHMARK(BM_TranslateResidentPipeline)->Unit(benchmark::kMillisecond);

static void BM_TranslateProcessPerSentence(benchmark::State &state)
{
    qsizetype i = 0;
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("apertium"), {QStringLiteral("-u"), QStringLiteral("eng-spa")});
        process.write(sentences[i++ % sentences.size()].toUtf8());
        // Ends the program's input once the sentence is written; a filter reading to end of input
        // would otherwise wait until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(10000) || process.exitCode() != 0) {
            state.SkipWithError("apertium eng-spa failed");
            break;
        }
        benchmark::DoNotOptimize(process.readAllStandardOutput());
    }
}
// Ten fixed passes send the first two sentences three times and the others twice.
BENCHMARK(BM_TranslateProcessPerSentence)->Unit(benchmark::kMillisecond)->Iterations(10);

CORVANE_QT_BENCHMARK_MAIN()
