#include "panel/text/RenderedMarkdown.h"

#include "panel/text/InlineLabel.h"
#include "panel/text/MarkdownBlockScanner.h"
#include "panel/text/MarkdownTable.h"
#include "panel/text/PanelStyle.h"

#include <QEvent>
#include <QResizeEvent>

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Streaming re-renders see the same lines again and again; parse each line once.
InlineText cachedInline(const QString &text)
{
    static QHash<QString, InlineText> cache;
    const auto it = cache.constFind(text);
    if (it != cache.constEnd())
        return *it;
    if (cache.size() > 4096)
        cache.clear();
    return *cache.insert(text, inlineMarkdown(text));
}

} // namespace

RenderedMarkdown::RenderedMarkdown(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_bodySize(new BodySizeFollower(this))
{
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &RenderedMarkdown::render);
    connect(m_bodySize, &BodySizeFollower::bodySizeChanged, this, [this] {
        // Every block depends on the size: rebuild them all.
        m_blocks.clear();
        m_coalescer.request();
    });
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    // Blocks keep to the top through a closing stretch: a layout aligned to the top would be
    // only as tall as its size hint, which is shorter than wrapped text needs.
    m_layout->setAlignment(Qt::AlignLeft);
    m_layout->addStretch(1);
    render();
}

QList<MarkdownBlock> RenderedMarkdown::blocks(const QString &markdown, int bodySize)
{
    QList<MarkdownBlock> result;
    appendBlocks(MarkdownBlockScanner::lines(MarkdownBlockScanner::normalized(markdown)), 0, bodySize, result);
    return result;
}

void RenderedMarkdown::appendBlocks(const QStringList &lines, int from, int bodySize, QList<MarkdownBlock> &result)
{
    // Heading sizes and paddings by level, 1 to 4.
    static constexpr qreal headingSizes[] = {18, 16, 15, 14};
    static constexpr qreal headingPaddings[] = {10, 8, 6, 4};

    QList<MarkdownBlockScanner::Block> scanned;
    MarkdownBlockScanner::scan(lines, from, MarkdownBlockScanner::Rules::BlockView, scanned);
    for (const MarkdownBlockScanner::Block &source : scanned) {
        MarkdownBlock block;
        block.firstLine = source.firstLine;
        block.lastLine = source.lastLine;
        switch (source.kind) {
        case MarkdownBlockScanner::Block::Kind::Table:
            block.kind = MarkdownBlock::Kind::Table;
            block.tableLines = source.tableLines;
            break;
        case MarkdownBlockScanner::Block::Kind::Blank:
            block.kind = MarkdownBlock::Kind::Spacer;
            break;
        case MarkdownBlockScanner::Block::Kind::Heading:
            block.kind = MarkdownBlock::Kind::Heading;
            block.text = cachedInline(source.text);
            block.fontSize = PanelStyle::scaled(headingSizes[source.level - 1], bodySize);
            block.topPadding = headingPaddings[source.level - 1];
            break;
        case MarkdownBlockScanner::Block::Kind::Divider:
            block.kind = MarkdownBlock::Kind::Divider;
            break;
        case MarkdownBlockScanner::Block::Kind::Bullet:
            block.kind = MarkdownBlock::Kind::Bullet;
            block.text = cachedInline(source.text);
            block.indent = (source.leadingSpaces / 2) * 16;
            break;
        case MarkdownBlockScanner::Block::Kind::Numbered:
            // Numbered rows are never indented.
            block.kind = MarkdownBlock::Kind::Numbered;
            block.number = source.number;
            block.text = cachedInline(source.text);
            break;
        case MarkdownBlockScanner::Block::Kind::Paragraph:
            block.kind = MarkdownBlock::Kind::Paragraph;
            block.text = cachedInline(source.text);
            break;
        }
        result.append(block);
    }
}

void RenderedMarkdown::setMarkdown(const QString &markdown)
{
    if (m_markdown == markdown && !m_widgets.isEmpty())
        return;
    m_markdown = markdown;
    m_coalescer.request();
}

void RenderedMarkdown::setBodySize(int bodySize)
{
    m_bodySize->setExplicit(bodySize);
}

void RenderedMarkdown::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Paragraphs and list rows are drawn in the owner's font: make them again.
    if (event->type() == QEvent::FontChange) {
        m_blocks.clear();
        m_coalescer.request();
    }
}

namespace {

// Blocks per page: small enough that a page lays out quickly, large enough that the view's own
// layout holds few items.
constexpr qsizetype PageSize = 32;

// Text that may end halfway through a CR LF or a surrogate pair is read again whole.
bool endsCleanly(const QString &text)
{
    return text.isEmpty() || (text.back() != u'\r' && !text.back().isHighSurrogate());
}

} // namespace

void RenderedMarkdown::render()
{
    const int bodySize = m_bodySize->bodySize();
    qsizetype keep = 0;
    if (!m_lines.isEmpty() && m_renderedBodySize == bodySize && endsCleanly(m_renderedSource)
        && m_markdown.startsWith(m_renderedSource)) {
        // A text that grows: only what follows its last line is read; the blocks before that
        // line stay, while a table that may still extend, or a block whose look-ahead reached
        // the last line, is made again.
        const qsizetype lastLineStart = m_renderedText.lastIndexOf(u'\n') + 1;
        const int lastOldLine = int(m_lines.size()) - 1;
        m_renderedText += MarkdownBlockScanner::normalized(m_markdown.mid(m_renderedSource.size()));
        m_lines.removeLast();
        m_lines += MarkdownBlockScanner::lines(m_renderedText.mid(lastLineStart));
        keep = m_blocks.size();
        while (keep > 0 && m_blocks[keep - 1].lastLine + 1 >= lastOldLine)
            --keep;
    } else {
        m_renderedText = MarkdownBlockScanner::normalized(m_markdown);
        m_lines = MarkdownBlockScanner::lines(m_renderedText);
    }
    QList<MarkdownBlock> tail;
    appendBlocks(m_lines, keep > 0 ? m_blocks[keep - 1].lastLine + 1 : 0, bodySize, tail);
    m_renderedSource = m_markdown;
    m_renderedBodySize = bodySize;
    m_lastRebuilt = 0;
    for (qsizetype t = 0; t < tail.size(); ++t) {
        const qsizetype i = keep + t;
        const MarkdownBlock &block = tail[t];
        const bool shown = i < m_blocks.size() && i < m_widgets.size();
        if (shown && m_blocks[i] == block)
            continue;
        ++m_lastRebuilt;
        if (shown && updateInPlace(m_widgets[i], m_blocks[i], block))
            continue;
        place(i, makeWidget(block));
    }
    const qsizetype count = keep + tail.size();
    while (m_widgets.size() > count)
        delete m_widgets.takeLast();
    while (m_pages.size() > (count + PageSize - 1) / PageSize)
        delete m_pages.takeLast();
    m_blocks.resize(keep);
    m_blocks += tail;
    keepContentHeight();
}

void RenderedMarkdown::keepContentHeight()
{
    // Laid out below its content's height, the layout would squeeze every finished block and
    // then, once the owner grows the view, lay them all out again: each chunk would cost the
    // whole reply. The view asks at once for what its blocks need at its width.
    if (!m_layout->hasHeightForWidth())
        return;
    const int height = m_layout->totalHeightForWidth(width());
    if (height != minimumHeight())
        setMinimumHeight(height);
}

void RenderedMarkdown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        keepContentHeight();
}

QWidget *RenderedMarkdown::pageFor(qsizetype index)
{
    const qsizetype page = index / PageSize;
    while (m_pages.size() <= page) {
        auto *widget = new QWidget(this);
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(m_layout->spacing());
        m_layout->insertWidget(int(m_pages.size()), widget);
        m_pages.append(widget);
    }
    return m_pages[page];
}

void RenderedMarkdown::place(qsizetype index, QWidget *widget)
{
    // The layout moves the widget into the page and shows it unless it hid itself.
    auto *layout = static_cast<QVBoxLayout *>(pageFor(index)->layout());
    if (index < m_widgets.size()) {
        // The layout hands back the old item; it is ours to delete.
        delete layout->replaceWidget(m_widgets[index], widget);
        delete m_widgets[index];
        m_widgets[index] = widget;
    } else {
        layout->addWidget(widget);
        m_widgets.append(widget);
    }
}

bool RenderedMarkdown::updateInPlace(QWidget *widget, const MarkdownBlock &from, const MarkdownBlock &to)
{
    // A growing last line or table keeps its widget; only its text changes.
    if (from.kind != to.kind)
        return false;
    switch (to.kind) {
    case MarkdownBlock::Kind::Table:
        if (auto *table = qobject_cast<MarkdownTable *>(widget)) {
            table->setLines(to.tableLines);
            return true;
        }
        return false;
    case MarkdownBlock::Kind::Heading:
    case MarkdownBlock::Kind::Paragraph:
    case MarkdownBlock::Kind::Bullet:
    case MarkdownBlock::Kind::Numbered:
        if (from.fontSize != to.fontSize || from.topPadding != to.topPadding || from.indent != to.indent
            || from.number != to.number) {
            return false;
        }
        if (auto *label = qobject_cast<InlineLabel *>(widget)) {
            label->setRuns(to.text);
            return true;
        }
        if (auto *label = widget->findChild<InlineLabel *>()) {
            label->setRuns(to.text);
            return true;
        }
        return false;
    default:
        return false;
    }
}

QWidget *RenderedMarkdown::makeWidget(const MarkdownBlock &block)
{
    const QFont bodyFont = font();
    const auto secondaryLabel = [this](const QString &text) {
        auto *label = new QLabel(text, this);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, PanelStyle::secondaryLabelColor());
        label->setPalette(palette);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        return label;
    };

    switch (block.kind) {
    case MarkdownBlock::Kind::Heading: {
        auto *label = new InlineLabel(block.text, PanelStyle::systemFont(block.fontSize, QFont::Bold), this);
        label->setContentsMargins(0, int(block.topPadding), 0, 0);
        return label;
    }
    case MarkdownBlock::Kind::Divider: {
        auto *holder = new QWidget(this);
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 4, 0, 4);
        auto *line = new QFrame(holder);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, PanelStyle::separatorColor());
        line->setPalette(palette);
        layout->addWidget(line);
        return holder;
    }
    case MarkdownBlock::Kind::Bullet:
    case MarkdownBlock::Kind::Numbered: {
        auto *row = new QWidget(this);
        auto *layout = new QHBoxLayout(row);
        layout->setSpacing(6);
        if (block.kind == MarkdownBlock::Kind::Bullet) {
            layout->setContentsMargins(int(block.indent), 0, 0, 0);
            QLabel *marker = secondaryLabel(QStringLiteral("\u2022"));
            marker->setFont(bodyFont);
            layout->addWidget(marker, 0, Qt::AlignTop);
        } else {
            layout->setContentsMargins(0, 0, 0, 0);
            QLabel *number = secondaryLabel(block.number + u'.');
            number->setFont(bodyFont);
            number->setMinimumWidth(qCeil(PanelStyle::scaled(20, m_bodySize->bodySize())));
            layout->addWidget(number, 0, Qt::AlignTop);
        }
        layout->addWidget(new InlineLabel(block.text, bodyFont, row), 1);
        return row;
    }
    case MarkdownBlock::Kind::Spacer: {
        auto *spacer = new QWidget(this);
        spacer->setFixedHeight(4);
        return spacer;
    }
    case MarkdownBlock::Kind::Table:
        return new MarkdownTable(block.tableLines, m_bodySize->bodySize(), this);
    case MarkdownBlock::Kind::Paragraph:
        break;
    }
    return new InlineLabel(block.text, bodyFont, this);
}
