// A Refine reply streamed into the real Refine view in a shown panel-sized window, 64 bytes a
// frame: each frame is one pass of what the event loop does (the state's parse, the view's
// render, the layout and the paint). Reports the whole stream's main-thread processor time, the
// longest pass, and closing the window after the reply.
#include "BenchStatistics.h"
#include "panel/LiveGrammarState.h"
#include "panel/content/GrammarContent.h"
#include "panel/text/WidgetDisposal.h"
#include "panel/window/DraggablePanel.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int ChunkSize = 64;

double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QString explanationOfSize(qsizetype size)
{
    const QString section = QStringLiteral(
        "## Section heading\n"
        "The sentence uses **strong** words, *emphasis*, `inline code` and a [link](https://example.com/a).\n"
        "- A bullet point that explains one thing in a handful of words\n"
        "  - A nested point with ~~struck~~ text\n"
        "1. First step of the answer, with enough words to wrap in a narrow panel\n"
        "2. Second step\n"
        "| Word | Meaning |\n|---|---|\n| chat | cat |\n| chien | dog |\n\n"
        "A closing paragraph that runs on for a while so that the line wraps at least once here.\n\n");
    QString result;
    while (result.size() < size)
        result += section;
    return result.left(size);
}

QString refineReply(qsizetype size)
{
    const QString head = QStringLiteral(
        "<refine label=\"Corrected\" note=\"Minimal changes\">I have been living here since two years.</refine>\n"
        "<refine label=\"More natural\" note=\"Idiomatic\">I've been living here for two years.</refine>\n---\n");
    return head + explanationOfSize(size - head.size());
}

// The panel's window with the Refine view as its content.
struct Panel
{
    LiveGrammarState state;
    GrammarContent *content = new GrammarContent(state, nullptr);
    std::unique_ptr<DraggablePanel> window = std::make_unique<DraggablePanel>(content);

    Panel()
    {
        state.setOriginalText(QStringLiteral("I am living here since two years."));
        window->resize(620, 548);
        window->show();
        QCoreApplication::processEvents();
    }
};

// One pass of the event loop for a frame in which one chunk arrived.
void frame(Panel &panel, const QString &text)
{
    panel.state.update(text);
    panel.content->flush();
    // The layouts, then the paint of what they moved, as the loop would (both are posted).
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

void BM_RefineStreamInShownPanel(benchmark::State &state)
{
    const QString text = refineReply(state.range(0) * 1024);
    double longest = 0;
    double closing = 0;
    double afterClose = 0;
    for (auto _ : state) {
        auto panel = std::make_unique<Panel>();
        double total = 0;
        for (qsizetype end = ChunkSize;; end += ChunkSize) {
            const double start = threadMs();
            frame(*panel, text.left(std::min(end, text.size())));
            const double spent = threadMs() - start;
            total += spent;
            longest = std::max(longest, spent);
            if (end >= text.size())
                break;
        }
        state.SetIterationTime(total / 1e3);
        // What the screen shows after the stream, painted only in the parts each frame changed.
        if (const QString shot = qEnvironmentVariable("BENCH_SCREENSHOT"); !shot.isEmpty()) {
            QCoreApplication::processEvents();
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
        }
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            fprintf(stderr, "%lld KB: %.0f ms\n", (long long)state.range(0), total);
        // Escape hides the window; the content goes when the window is readied for the next
        // capture. What that leaves for later turns counts as passes too.
        const double close = threadMs();
        panel->window->hide();
        closing = std::max(closing, threadMs() - close);
        const double replace = threadMs();
        panel->window->setContent(nullptr);
        afterClose = std::max(afterClose, threadMs() - replace);
        do {
            const double start = threadMs();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            afterClose = std::max(afterClose, threadMs() - start);
        } while (WidgetDisposal::pending() > 0);
        panel.reset();
    }
    state.counters["longest_pass_ms"] = benchmark::Counter(longest, benchmark::Counter::kAvgIterations);
    state.counters["close_ms"] = benchmark::Counter(closing, benchmark::Counter::kAvgIterations);
    state.counters["after_close_pass_ms"] = benchmark::Counter(afterClose, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_RefineStreamInShownPanel)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(BenchStatistics::spread);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // Fonts and styles load once per process; the app has drawn text before a reply streams.
        Panel warmUp;
        frame(warmUp, refineReply(4 * 1024));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
