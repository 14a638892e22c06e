// Streaming a long reply into the Markdown views: the incremental, frame-coalesced renderers
// against re-rendering the whole reply on every chunk.
#include "panel/text/MarkdownAttributedRenderer.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/SelectableChatText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int ChunkSize = 64;
constexpr int ReplySize = 16 * 1024;
constexpr qreal Width = 600;

QString reply()
{
    static const QString text = [] {
        const QString section = QStringLiteral(
            "## Section heading\n"
            "The sentence uses **strong** words, *emphasis*, `inline code` and a [link](https://example.com/a).\n"
            "- A bullet point that explains one thing in a handful of words\n"
            "  - A nested point with ~~struck~~ text\n"
            "1. First step of the answer, with enough words to wrap in a narrow panel\n"
            "2. Second step\n"
            "| Word | Meaning |\n"
            "|---|---|\n"
            "| chat | cat |\n"
            "| chien | dog |\n"
            "\n"
            "A closing paragraph that runs on for a while so that the line wraps at least once here.\n\n");
        QString result;
        while (result.size() < ReplySize)
            result += section;
        return result.left(ReplySize);
    }();
    return text;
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

} // namespace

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
