// Streaming a long reply into the Markdown views: the incremental, frame-coalesced renderers
// against re-rendering the whole reply on every chunk.
#include "BenchStatistics.h"
#include "panel/LiveGrammarState.h"
#include "panel/text/MarkdownAttributedRenderer.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/SelectableChatText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

constexpr int ChunkSize = 64;
constexpr int ReplySize = 16 * 1024;
constexpr qreal Width = 600;

// The main thread's own processor time: a busy machine stretches wall time, not this.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Streams `text` in 64-byte chunks, each in a frame of its own (the worst case for coalescing),
// through `chunk(end)`; reports the whole stream's processor time as the iteration's time and
// the largest single chunk, in processor time and in wall time, as "stall_ms" and "stall_wall_ms".
template <typename Chunk>
void streamChunks(benchmark::State &state, qsizetype size, Chunk &&chunk, double &stall, double &stallWall)
{
    double total = 0;
    for (qsizetype end = ChunkSize;; end += ChunkSize) {
        QElapsedTimer wall;
        wall.start();
        const double start = threadSeconds();
        chunk(std::min(end, size));
        // What the event loop does each frame: shows, layouts and the rest; a queue left
        // to grow would make every post scan it.
        QCoreApplication::sendPostedEvents();
        const double spent = threadSeconds() - start;
        total += spent;
        stall = std::max(stall, spent * 1e3);
        stallWall = std::max(stallWall, double(wall.nsecsElapsed()) / 1e6);
        if (end >= size)
            break;
    }
    state.SetIterationTime(total);
}

enum class Tables { With, Without };

// A reply of `size` characters in sections; with tables, each section holds a small one.
QString markdownOfSize(qsizetype size, Tables tables = Tables::With)
{
    const QString table = QStringLiteral("| Word | Meaning |\n"
                                         "|---|---|\n"
                                         "| chat | cat |\n"
                                         "| chien | dog |\n");
    const QString section =
        QStringLiteral(
            "## Section heading\n"
            "The sentence uses **strong** words, *emphasis*, `inline code` and a [link](https://example.com/a).\n"
            "- A bullet point that explains one thing in a handful of words\n"
            "  - A nested point with ~~struck~~ text\n"
            "1. First step of the answer, with enough words to wrap in a narrow panel\n"
            "2. Second step\n")
        + (tables == Tables::With ? table : QStringLiteral("Word and meaning: chat is cat, chien is dog.\n"))
        + QStringLiteral("\n"
                         "A closing paragraph that runs on for a while so that the line wraps at least once here.\n\n");
    QString result;
    while (result.size() < size)
        result += section;
    return result.left(size);
}

QString reply()
{
    static const QString text = markdownOfSize(ReplySize);
    return text;
}

// A refine reply of `size` characters: two tagged blocks, then the explanation in Markdown.
QString refineReply(qsizetype size)
{
    QString head = QStringLiteral(
        "<refine label=\"Corrected\" note=\"Minimal changes\">I have been living here since two years.</refine>\n"
        "<refine label=\"More natural\" note=\"Idiomatic\">I've been living here for two years.</refine>\n---\n");
    return head + markdownOfSize(size - head.size());
}

std::unique_ptr<SelectableChatText> shownChat()
{
    auto chat = std::make_unique<SelectableChatText>(QString(), true, 14, PanelStyle::labelColor(), false, false);
    chat->resize(int(Width), 400);
    chat->show();
    return chat;
}

// What a per-chunk full render costs: a new document with the whole reply, laid out.
void BM_NaiveSetMarkdownPerChunk(benchmark::State &state)
{
    const QString text = reply();
    for (auto _ : state) {
        for (int end = ChunkSize; end <= text.size(); end += ChunkSize) {
            QTextDocument document;
            document.setMarkdown(text.left(end));
            document.setTextWidth(Width);
            benchmark::DoNotOptimize(document.documentLayout()->documentSize());
        }
    }
}

void BM_NaiveAttributedRenderPerChunk(benchmark::State &state)
{
    const QString text = reply();
    for (auto _ : state) {
        for (int end = ChunkSize; end <= text.size(); end += ChunkSize) {
            QTextDocument document;
            document.setTextWidth(Width);
            AttributedDocumentWriter(&document).setContent(
                MarkdownAttributedRenderer::render(text.left(end), Qt::black, 14));
            benchmark::DoNotOptimize(document.documentLayout()->documentSize());
        }
    }
}

// Every chunk lands in a frame of its own (the worst case for coalescing): render and lay out.
void BM_StreamedChatText(benchmark::State &state)
{
    const QString text = reply();
    for (auto _ : state) {
        // Making and closing the view is not part of streaming.
        state.PauseTiming();
        auto chat = shownChat();
        state.ResumeTiming();
        for (int end = ChunkSize; end <= text.size(); end += ChunkSize) {
            chat->setText(text.left(end));
            chat->flush();
            benchmark::DoNotOptimize(chat->textView()->document()->documentLayout()->documentSize());
        }
        state.PauseTiming();
        chat.reset();
        state.ResumeTiming();
    }
}

// Chunks arrive faster than frames: four chunks per frame.
void BM_StreamedChatTextFourChunksPerFrame(benchmark::State &state)
{
    const QString text = reply();
    for (auto _ : state) {
        state.PauseTiming();
        auto chat = shownChat();
        state.ResumeTiming();
        int chunk = 0;
        for (int end = ChunkSize; end <= text.size(); end += ChunkSize) {
            chat->setText(text.left(end));
            if (++chunk % 4 == 0)
                chat->flush();
        }
        chat->flush();
        benchmark::DoNotOptimize(chat->textView()->document()->documentLayout()->documentSize());
        state.PauseTiming();
        chat.reset();
        state.ResumeTiming();
    }
}

void BM_StreamedRenderedMarkdown(benchmark::State &state)
{
    const QString text = reply();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<RenderedMarkdown>();
        view->resize(int(Width), 400);
        view->show();
        state.ResumeTiming();
        for (int end = ChunkSize; end <= text.size(); end += ChunkSize) {
            view->setMarkdown(text.left(end));
            view->flush();
            benchmark::DoNotOptimize(view->sizeHint());
        }
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

// One stream of range(0) KB: the main thread's work per chunk, from the parse to the laid-out
// view. Sizes double, so a linear cost doubles.
void BM_PanelExplanationStream(benchmark::State &state)
{
    const QString text = refineReply(state.range(0) * 1024);
    double stall = 0;
    double stallWall = 0;
    for (auto _ : state) {
        LiveGrammarState live;
        // As in the panel: the view grows inside a scroll area.
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *view = new RenderedMarkdown;
        scroll.setWidget(view);
        scroll.resize(int(Width), 400);
        scroll.show();
        QObject::connect(&live, &LiveGrammarState::explanationMarkdownChanged, view,
                         [&] { view->setMarkdown(live.explanationMarkdown()); });
        streamChunks(
            state, text.size(),
            [&](qsizetype end) {
                live.update(text.left(end));
                view->flush();
                benchmark::DoNotOptimize(view->height());
            },
            stall, stallWall);
    }
    state.counters["stall_ms"] = benchmark::Counter(stall, benchmark::Counter::kAvgIterations);
    state.counters["stall_wall_ms"] = benchmark::Counter(stallWall, benchmark::Counter::kAvgIterations);
}

void chatTextStream(benchmark::State &state, Tables tables)
{
    const QString text = markdownOfSize(state.range(0) * 1024, tables);
    double stall = 0;
    double stallWall = 0;
    for (auto _ : state) {
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *chat = new SelectableChatText(QString(), true, 14, PanelStyle::labelColor(), false, false);
        scroll.setWidget(chat);
        scroll.resize(int(Width), 400);
        scroll.show();
        streamChunks(
            state, text.size(),
            [&](qsizetype end) {
                chat->setText(text.left(end));
                chat->flush();
                benchmark::DoNotOptimize(chat->textView()->document()->documentLayout()->documentSize());
            },
            stall, stallWall);
    }
    state.counters["stall_ms"] = benchmark::Counter(stall, benchmark::Counter::kAvgIterations);
    state.counters["stall_wall_ms"] = benchmark::Counter(stallWall, benchmark::Counter::kAvgIterations);
}

void BM_ChatTextStream(benchmark::State &state)
{
    chatTextStream(state, Tables::With);
}

// The same sections with a line of prose in place of each table. Qt's text document walks its
// list of tables on every edit and reads its whole text again whenever a table gains a row
// (QTextDocumentPrivate::scan_frames), which no caller can avoid; this row shows the rest alone.
void BM_ChatTextStreamWithoutTables(benchmark::State &state)
{
    chatTextStream(state, Tables::Without);
}

// A table of 1,000 rows and 10 columns (about 41 KB), as a model may answer a request for
// a long list.
QString longTable()
{
    QString text = QStringLiteral("Here is the table:\n\n| # | A | B | C | D | E | F | G | H | I |\n"
                                  "|---|---|---|---|---|---|---|---|---|---|\n");
    for (int r = 0; r < 1000; ++r) {
        text += QStringLiteral("| %1 |").arg(r);
        for (int c = 1; c < 10; ++c)
            text += QStringLiteral(" %1 |").arg((r * 31 + c * 7) % 100);
        text += u'\n';
    }
    return text + QStringLiteral("\nThat is all.\n");
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The long table in a shown view inside a scroll area, as in the panel: streamed in 64-byte
// pieces (range 1) or set whole (range 0). The time is the main thread's processor time of
// the whole, "stall_ms" the longest pass (a piece, or the whole set at once, with the events it
// posts), "rss_mb" the resident memory it adds to the process.
template <typename View, typename Set> void longTableIn(benchmark::State &state, Set &&set)
{
    const QString text = longTable();
    double stall = 0;
    double stallWall = 0;
    double rss = 0;
    for (auto _ : state) {
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.resize(int(Width), 400);
        scroll.show();
        QCoreApplication::sendPostedEvents();
        const double before = residentMegabytes();
        auto *view = new View;
        scroll.setWidget(view);
        if (state.range(0) == 1) {
            streamChunks(
                state, text.size(), [&](qsizetype end) { set(*view, text.left(end)); }, stall, stallWall);
        } else {
            streamChunks(
                state, ChunkSize, [&](qsizetype) { set(*view, text); }, stall, stallWall);
        }
        rss = std::max(rss, residentMegabytes() - before);
    }
    state.counters["stall_ms"] = benchmark::Counter(stall, benchmark::Counter::kAvgIterations);
    state.counters["stall_wall_ms"] = benchmark::Counter(stallWall, benchmark::Counter::kAvgIterations);
    state.counters["rss_mb"] = rss;
}

void BM_LongTableExplanation(benchmark::State &state)
{
    longTableIn<RenderedMarkdown>(state, [](RenderedMarkdown &view, const QString &text) {
        view.setMarkdown(text);
        view.flush();
        benchmark::DoNotOptimize(view.height());
    });
}

struct ChatView : SelectableChatText
{
    ChatView()
        : SelectableChatText(QString(), true, 14, PanelStyle::labelColor(), false, false)
    {
    }
};

void BM_LongTableChatText(benchmark::State &state)
{
    longTableIn<ChatView>(state, [](ChatView &chat, const QString &text) {
        chat.setText(text);
        chat.flush();
        benchmark::DoNotOptimize(chat.textView()->document()->documentLayout()->documentSize());
    });
}

} // namespace

// n runs of one iteration each; the aggregates give min, median and p90 of the total and of the stall.
#define CORVANE_DOUBLING(name)                                                                                         \
    BENCHMARK(name)                                                                                                    \
        ->Arg(16)                                                                                                      \
        ->Arg(32)                                                                                                      \
        ->Arg(64)                                                                                                      \
        ->Arg(128)                                                                                                     \
        ->Iterations(1)                                                                                                \
        ->Repetitions(5)                                                                                               \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Apply(BenchStatistics::spread)
CORVANE_DOUBLING(BM_PanelExplanationStream);
CORVANE_DOUBLING(BM_ChatTextStream);
CORVANE_DOUBLING(BM_ChatTextStreamWithoutTables);

BENCHMARK(BM_LongTableExplanation)
    ->ArgName("streamed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(BenchStatistics::spread);
BENCHMARK(BM_LongTableChatText)
    ->ArgName("streamed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(BenchStatistics::spread);
BENCHMARK(BM_NaiveSetMarkdownPerChunk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NaiveAttributedRenderPerChunk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamedChatText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamedChatTextFourChunksPerFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamedRenderedMarkdown)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Fonts, shapers and styles load once per process; the app has drawn text before a reply
    // streams, so no run pays for that.
    {
        const QString warmUp = refineReply(4 * 1024);
        RenderedMarkdown view;
        view.resize(int(Width), 400);
        view.show();
        view.setMarkdown(warmUp);
        view.flush();
        SelectableChatText chat(warmUp, true, 14, PanelStyle::labelColor(), false, false);
        chat.resize(int(Width), 400);
        chat.show();
        QCoreApplication::sendPostedEvents();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
