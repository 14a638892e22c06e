// The Markdown renderers of the panel and the assistant against themselves: the reply streamed in
// pieces gives what the whole reply gives (the attributed content, the document written from it,
// the explanation view's blocks), and nothing the text holds makes a renderer crash, read out of
// bounds or take long. The first byte chooses the piece size; the rest is the reply in UTF-8 (the first 4 KiB).
#include "panel/text/AttributedContent.h"
#include "panel/text/InlineMarkdown.h"
#include "panel/text/MarkdownAttributedRenderer.h"
#include "panel/text/MarkdownTable.h"
#include "panel/text/RenderedMarkdown.h"

#include <QApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Replies beyond this are cut: the renderers' cost grows with the text, not the findings.
constexpr int MaxReplyBytes = 4 * 1024;
// The widget view is slower; it reads the first part only.
constexpr qsizetype MaxViewChars = 1024;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives for the whole run; the fuzzer never returns from its loop.
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Pieces of 1 to 256 characters; small ones are rarer, since each costs a render.
    const int piece = data[0] < 32 ? 1 + data[0] % 8 : 1 + data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1),
                                           qMin<qsizetype>(qsizetype(size - 1), MaxReplyBytes));

    // The assistant's renderer: streamed equals whole, and so do the documents written from them.
    const AttributedContent whole = MarkdownAttributedRenderer::render(text, Qt::black, 13);
    MarkdownAttributedRenderer::Incremental incremental(Qt::black, 13);
    QTextDocument streamedDocument;
    AttributedDocumentWriter streamedWriter(&streamedDocument);
    for (qsizetype end = piece;; end += piece) {
        const QString prefix = text.left(end);
        const AttributedContent &streamed = incremental.update(prefix);
        streamedWriter.setContent(streamed, incremental.keptBlocks());
        if (end >= text.size())
            break;
    }
    require(incremental.update(text) == whole);
    QTextDocument wholeDocument;
    AttributedDocumentWriter(&wholeDocument).setContent(whole);
    streamedWriter.setContent(whole);
    require(streamedDocument.toPlainText() == wholeDocument.toPlainText());
    (void)whole.string();

    // The panel's explanation view, streamed, shows the blocks of the whole text.
    const QString shown = text.left(MaxViewChars);
    RenderedMarkdown view;
    view.resize(400, 300);
    for (qsizetype end = piece;; end += piece) {
        view.setMarkdown(shown.left(end));
        view.flush();
        if (end >= shown.size())
            break;
    }
    require(view.shownBlocks() == RenderedMarkdown::blocks(shown, 13));
    for (const MarkdownBlock &block : view.shownBlocks()) {
        if (block.kind == MarkdownBlock::Kind::Table)
            (void)MarkdownTable::parse(block.tableLines);
        else
            (void)InlineMarkdown::plainText(block.text);
    }
    return 0;
}
