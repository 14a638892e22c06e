// A Refine reply as the user meets it: a local server on a thread of its own sends the reply's
// data lines (64 characters of text each, one every BENCH_PACE_US microseconds, 4000 by default)
// over loopback HTTP; GenerateCall reads them, its text goes to the Refine state through the
// event queue as the Refine task hands it over, and the real Refine view renders it once a frame
// in a shown panel-sized window. The stream starts when the call is made and ends once the
// finished reply's last render is laid out and painted. Reports the stream's main-thread
// processor time, the longest pass of the event loop (from its waking to its next wait), and
// closing the window after the reply. `BENCH_VERBOSE=1` also lists every pass over 8 ms with how
// far the reply had come and its CLOCK_MONOTONIC end, to find it in `perf record -k
// CLOCK_MONOTONIC`.
//
// `--load=busy` runs it beside a build-like load in a session of its own on the same processors
// (bench/BusyLoad.h); `--load=both` alternates quiet and busy blocks in one run and gives each
// busy median over its quiet one. Pin it: `taskset -c 6,7 xvfb-run -a build/bench/bench_panelstream
// --load=both`.
#include "BenchStatistics.h"
#include "BusyLoad.h"
#include "core/GenerateCall.h"
#include "panel/LiveGrammarState.h"
#include "panel/content/GrammarContent.h"
#include "panel/text/WidgetDisposal.h"
#include "panel/window/DraggablePanel.h"
#include "platform/x11/X11WindowHints.h"
#include "support/FastHttpSender.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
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

double monotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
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

// The reply as the backend streams it: one data line per 64 characters of text.
QList<QByteArray> dataLines(const QString &text)
{
    QList<QByteArray> lines;
    for (qsizetype at = 0; at < text.size(); at += ChunkSize) {
        const QJsonObject part{{QStringLiteral("text"), text.mid(at, ChunkSize)}};
        const QJsonObject content{{QStringLiteral("parts"), QJsonArray{part}}};
        const QJsonObject candidate{{QStringLiteral("content"), content}};
        const QJsonObject event{{QStringLiteral("candidates"), QJsonArray{candidate}}};
        lines.append("data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n");
    }
    return lines;
}

// The event loop's passes on the main thread: the thread's processor time between two of its
// waits (a wait itself takes none), so a pass is all the loop did between sleeping.
class PassWatch
{
public:
    explicit PassWatch(const LiveGrammarState &state)
        : m_state(state)
        , m_verbose(qEnvironmentVariableIsSet("BENCH_VERBOSE"))
    {
        m_last = threadMs();
        m_block = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                   [this] { endPass(); });
    }
    ~PassWatch() { QObject::disconnect(m_block); }
    void endPass()
    {
        const double now = threadMs();
        const double spent = now - m_last;
        last = spent;
        longest = std::max(longest, spent);
        if (spent > 8) {
            ++over8;
            // Where in the reply the long pass came, to tell a growing cost from a one-off.
            if (m_verbose)
                fprintf(stderr, "  pass %d over 8 ms: %.1f ms, explanation at %lld characters, ended %.6f\n", m_passes,
                        spent, (long long)m_state.explanationMarkdown().size(), monotonic());
        }
        ++m_passes;
        m_last = now;
    }
    double longest = 0;
    double last = 0;
    int over8 = 0;

private:
    const LiveGrammarState &m_state;
    const bool m_verbose;
    QMetaObject::Connection m_block;
    double m_last = 0;
    int m_passes = 0;
};

int paceUs()
{
    bool ok = false;
    const int pace = qEnvironmentVariableIntValue("BENCH_PACE_US", &ok);
    return ok ? pace : 4000;
}

struct Stream
{
    double total = 0;
    double longest = 0;
    int over8 = 0;
    bool finished = false;
};

// The reply sent by the local server, read by GenerateCall, shown by the panel.
Stream streamOverNetwork(Panel &panel, const QString &text)
{
    FastHttpSender sender(FastHttpSender::Body::paced(dataLines(text), paceUs()));
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(sender.baseUrl() + QStringLiteral("/api/generate")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    Stream stream;
    QEventLoop loop;
    PassWatch passes(panel.state);
    const double start = threadMs();
    auto *call = new GenerateCall(&network, request, QByteArrayLiteral("{\"action\":\"grammar\"}"));
    // As the Refine task: the text and the end through the event queue.
    QObject::connect(
        call, &GenerateCall::textReceived, &panel.state,
        [&panel](const QString &accumulated) { panel.state.update(accumulated); }, Qt::QueuedConnection);
    QObject::connect(
        call, &GenerateCall::finished, &loop,
        [&](const QString &whole) {
            panel.state.update(whole);
            stream.finished = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(call, &GenerateCall::failed, &loop, [&](const GeminiError &error) {
        fprintf(stderr, "the stream failed: %s\n", qPrintable(error.description()));
        loop.quit();
    });
    loop.exec();
    // The last render, its layouts and its paint, as the next frame would do them: with the end's
    // own pass, one pass.
    panel.content->flush();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    passes.endPass();
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        fprintf(stderr, "  the end's pass (the last render laid out and painted): %.1f ms\n", passes.last);
    stream.total = threadMs() - start;
    stream.longest = passes.longest;
    stream.over8 = passes.over8;
    return stream;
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
    int over8 = 0;
    for (auto _ : state) {
        auto panel = std::make_unique<Panel>();
        const Stream stream = streamOverNetwork(*panel, text);
        if (!stream.finished) {
            state.SkipWithError("the stream did not finish");
            break;
        }
        const double total = stream.total;
        longest = std::max(longest, stream.longest);
        over8 += stream.over8;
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
    state.counters["passes_over_8ms"] = benchmark::Counter(over8, benchmark::Counter::kAvgIterations);
    state.counters["close_ms"] = benchmark::Counter(closing, benchmark::Counter::kAvgIterations);
    state.counters["after_close_pass_ms"] = benchmark::Counter(afterClose, benchmark::Counter::kAvgIterations);
}

void printSummary(const std::vector<bool> &loads)
{
    printf("\nA Refine reply sent over loopback HTTP, read by GenerateCall and shown in a shown panel, 64 characters\n"
           "a line, one every %d us; main-thread CPU, medians (p90) of the runs\n",
           paceUs());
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
