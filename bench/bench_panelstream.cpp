// A Refine reply streamed into the real Refine view in a shown panel-sized window, 64 bytes a
// frame: each frame is one pass of what the event loop does (the state's parse, the view's
// render, the layout and the paint). Reports the whole stream's main-thread processor time, the
// longest pass, and closing the window after the reply.
//
// `--load=busy` runs it beside a build-like load in a session of its own on the same processors
// (bench/BusyLoad.h); `--load=both` alternates quiet and busy blocks in one run and gives each
// busy median over its quiet one. Pin it: `taskset -c 6,7 xvfb-run -a build/bench/bench_panelstream
// --load=both`.
#include "BenchStatistics.h"
#include "BusyLoad.h"
#include "panel/LiveGrammarState.h"
#include "panel/content/GrammarContent.h"
#include "panel/text/WidgetDisposal.h"
#include "panel/window/DraggablePanel.h"
#include "platform/x11/X11WindowHints.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

BusyLoad &load()
{
    static BusyLoad shared;
    return shared;
}

// One stream's figures, by size and load, for the summary at the end.
struct Figures
{
    std::vector<double> total, longest, closing, afterClose;
};

std::map<std::pair<int, bool>, Figures> &figures()
{
    static std::map<std::pair<int, bool>, Figures> all;
    return all;
}

void BM_RefineStreamInShownPanel(benchmark::State &state, bool busy)
{
    const QString text = refineReply(state.range(0) * 1024);
    load().set(busy);
    Figures &kept = figures()[{int(state.range(0)), busy}];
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
            fprintf(stderr, "%lld KB %s: %.0f ms\n", (long long)state.range(0), BusyLoad::name(busy), total);
        // Escape closes the window as the panel's controller does: off the screen at once, its
        // reply's widgets hidden over the next turns. The content goes when the window is readied
        // for the next capture. What these leave for later turns counts as passes too.
        X11WindowHints hints;
        const double close = threadMs();
        panel->window->closeInTurns(&hints);
        closing = std::max(closing, threadMs() - close);
        const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
        while (panel->window->isClosingInTurns()) {
            const double start = threadMs();
            QCoreApplication::processEvents();
            afterClose = std::max(afterClose, threadMs() - start);
            if (verbose)
                fprintf(stderr, "  closing pass %.1f ms\n", threadMs() - start);
        }
        const double replace = threadMs();
        panel->window->setContent(nullptr);
        afterClose = std::max(afterClose, threadMs() - replace);
        if (verbose)
            fprintf(stderr, "  content replaced %.1f ms\n", threadMs() - replace);
        do {
            const double start = threadMs();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            afterClose = std::max(afterClose, threadMs() - start);
            if (verbose)
                fprintf(stderr, "  later pass %.1f ms\n", threadMs() - start);
        } while (WidgetDisposal::pending() > 0);
        panel.reset();
        kept.total.push_back(total);
    }
    kept.longest.push_back(longest);
    kept.closing.push_back(closing);
    kept.afterClose.push_back(afterClose);
    state.counters["longest_pass_ms"] = benchmark::Counter(longest, benchmark::Counter::kAvgIterations);
    state.counters["close_ms"] = benchmark::Counter(closing, benchmark::Counter::kAvgIterations);
    state.counters["after_close_pass_ms"] = benchmark::Counter(afterClose, benchmark::Counter::kAvgIterations);
}

void printSummary(const std::vector<bool> &loads)
{
    printf("\nA Refine reply streamed into a shown panel, main-thread CPU, medians (p90) of the runs\n");
    printf("%-6s %-6s %4s %16s %16s %16s %16s %8s\n", "reply", "load", "n", "whole stream ms", "longest pass ms",
           "Escape ms", "later passes ms", "x quiet");
    const auto cell = [](const std::vector<double> &values) {
        char text[32];
        snprintf(text, sizeof text, "%.1f (%.1f)", BenchStatistics::percentile(values, 0.5),
                 BenchStatistics::percentile(values, 0.9));
        return std::string(text);
    };
    for (const auto &[key, kept] : figures()) {
        const auto &[size, busy] = key;
        printf("%3d KB %-6s %4zu %16s %16s %16s %16s", size, BusyLoad::name(busy), kept.total.size(),
               cell(kept.total).c_str(), cell(kept.longest).c_str(), cell(kept.closing).c_str(),
               cell(kept.afterClose).c_str());
        // Busy over quiet, for the Escape (the goal's figure) and the whole stream.
        const auto quiet = figures().find({size, false});
        if (busy && loads.size() > 1 && quiet != figures().end()) {
            printf(" Escape %.2f, stream %.2f",
                   BenchStatistics::percentile(kept.closing, 0.5)
                       / BenchStatistics::percentile(quiet->second.closing, 0.5),
                   BenchStatistics::percentile(kept.total, 0.5)
                       / BenchStatistics::percentile(quiet->second.total, 0.5));
        }
        printf("\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    BusyLoad::Mode mode;
    if (!BusyLoad::takeOption(&argc, argv, &mode))
        return 1;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::vector<bool> loads = BusyLoad::loadsOf(mode);
    if (!load().startFor(mode))
        return 1;
    {
        // Fonts and styles load once per process; the app has drawn text before a reply streams.
        Panel warmUp;
        frame(warmUp, refineReply(4 * 1024));
    }
    // Three runs of each size, the quiet and the busy ones taking turns.
    for (int run = 0; run < 3; ++run) {
        for (const bool busy : loads) {
            for (const int size : {16, 32, 64, 128}) {
                const std::string name = std::string("BM_RefineStreamInShownPanel/") + std::to_string(size) + "/"
                    + BusyLoad::name(busy) + "/run:" + std::to_string(run);
                benchmark::RegisterBenchmark(name.c_str(), BM_RefineStreamInShownPanel, busy)
                    ->Arg(size)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    load().stop();
    printSummary(loads);
    return 0;
}
