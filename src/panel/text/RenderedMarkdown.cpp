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

#include <algorithm>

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

namespace {

// Blocks per page: small enough that a page lays out quickly, few enough pages that stacking
// them all is cheap.
constexpr qsizetype PageSize = 32;
constexpr int BlockSpacing = 6;

// Text that may end halfway through a CR LF or a surrogate pair is read again whole.
bool endsCleanly(const QString &text)
{
    return text.isEmpty() || (text.back() != u'\r' && !text.back().isHighSurrogate());
}

// A page holding only hidden blocks takes no room and no spacing.
bool isEmptyPage(const QWidget *page)
{
    return page->layout()->isEmpty();
}

int pageHeight(const QWidget *page, int width)
{
    QLayout *layout = page->layout();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

} // namespace

RenderedMarkdown::RenderedMarkdown(QWidget *parent)
    : QWidget(parent)
    , m_bodySize(new BodySizeFollower(this))
{
    // The blocks draw themselves; the view growing with a streamed reply repaints only its new part.
    setAttribute(Qt::WA_StaticContents);
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &RenderedMarkdown::render);
    connect(m_bodySize, &BodySizeFollower::bodySizeChanged, this, [this] {
        // Every block depends on the size: rebuild them all.
        m_blocks.clear();
        m_coalescer.request();
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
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

QList<QWidget *> RenderedMarkdown::takeBlocks()
{
    const QList<QWidget *> pages = m_pages;
    for (QWidget *page : pages)
        page->removeEventFilter(this);
    m_pages.clear();
    m_widgets.clear();
    m_blocks.clear();
    m_stacked.clear();
    m_measured.clear();
    m_lines.clear();
    m_renderedSource.clear();
    m_renderedText.clear();
    m_firstUnstacked = 0;
    m_contentHeight = 0;
    return pages;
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
        if (shown && updateInPlace(m_widgets[i], m_blocks[i], block)) {
            // Its page reads the new height now, not after the block's own layout catches up.
            m_widgets[i]->updateGeometry();
            continue;
        }
        place(i, makeWidget(block));
    }
    const qsizetype count = keep + tail.size();
    while (m_widgets.size() > count)
        delete m_widgets.takeLast();
    while (m_pages.size() > (count + PageSize - 1) / PageSize) {
        delete m_pages.takeLast();
        m_stacked.removeLast();
    }
    m_blocks.resize(keep);
    m_blocks += tail;
    changedFrom(keep / PageSize);
    stackPages();
}

void RenderedMarkdown::stackPages()
{
    // Only pages from the first changed one are measured and placed; the pages above keep their
    // place, so a chunk costs its own page, not the whole reply.
    const int width = this->width();
    qsizetype p = width == m_stackedWidth ? qMin(m_firstUnstacked, m_pages.size()) : 0;
    if (p == m_pages.size() && width == m_stackedWidth)
        return;
    int y = 0;
    bool above = false;
    for (qsizetype q = p - 1; q >= 0; --q) {
        if (!m_stacked[q].empty) {
            y = m_stacked[q].top + m_stacked[q].height;
            above = true;
            break;
        }
    }
    for (; p < m_pages.size(); ++p) {
        QWidget *page = m_pages[p];
        StackedPage &stacked = m_stacked[p];
        stacked.empty = isEmptyPage(page);
        stacked.hintWidth = page->layout()->sizeHint().width();
        stacked.minimumWidth = page->layout()->minimumSize().width();
        if (!stacked.empty && above)
            y += BlockSpacing;
        above = above || !stacked.empty;
        stacked.top = y;
        stacked.height = stacked.empty ? 0 : pageHeight(page, width);
        page->setGeometry(0, y, width, stacked.height);
        y += stacked.height;
    }
    m_firstUnstacked = m_pages.size();
    m_stackedWidth = width;
    if (y == m_contentHeight)
        return;
    m_contentHeight = y;
    // The owner learns at once what the blocks need at this width: a view left shorter would
    // clip its last blocks until the owner asked again.
    setMinimumHeight(y);
    updateGeometry();
}

int RenderedMarkdown::heightForWidth(int width) const
{
    if (width == m_stackedWidth)
        return m_contentHeight;
    auto measured = std::find_if(m_measured.begin(), m_measured.end(),
                                 [width](const MeasuredWidth &known) { return known.width == width; });
    if (measured == m_measured.end()) {
        // A few widths are asked over and over; one asked once more after them starts afresh.
        if (m_measured.size() >= 3)
            m_measured.removeFirst();
        m_measured.append(MeasuredWidth{width, {}, 0});
        measured = m_measured.end() - 1;
    }
    const qsizetype count = m_pages.size();
    measured->bottoms.resize(count);
    qsizetype p = qMin(measured->valid, count);
    MeasuredWidth::Bottom bottom = p > 0 ? measured->bottoms[p - 1] : MeasuredWidth::Bottom{};
    for (; p < count; ++p) {
        const QWidget *page = m_pages[p];
        if (!isEmptyPage(page)) {
            bottom.y += (bottom.above ? BlockSpacing : 0) + pageHeight(page, width);
            bottom.above = true;
        }
        measured->bottoms[p] = bottom;
    }
    measured->valid = count;
    return bottom.y;
}

QSize RenderedMarkdown::sizeHint() const
{
    // Once placed, the view's own width and the height its blocks take there. An owner's layout
    // asks the height at the hint's width: at any other width (the widest block's wish, which
    // moves with the line still streaming) every block would be laid out again.
    if (isVisible() && m_stackedWidth == width())
        return {m_stackedWidth, m_contentHeight};
    int width = 0;
    for (const StackedPage &stacked : m_stacked)
        width = qMax(width, stacked.hintWidth);
    return {width, m_contentHeight};
}

QSize RenderedMarkdown::minimumSizeHint() const
{
    int width = 0;
    for (const StackedPage &stacked : m_stacked)
        width = qMax(width, stacked.minimumWidth);
    return {width, 0};
}

bool RenderedMarkdown::event(QEvent *event)
{
    // A page whose blocks changed their size hints (a table's rows, a font once shown) said so
    // through its layout; stack from that page on.
    if (event->type() == QEvent::LayoutRequest)
        stackPages();
    return QWidget::event(event);
}

bool RenderedMarkdown::eventFilter(QObject *watched, QEvent *event)
{
    // A page's layout asks for a new layout whenever one of its blocks changed its size hints.
    if (event->type() == QEvent::LayoutRequest) {
        const qsizetype index = m_pages.indexOf(static_cast<QWidget *>(watched));
        if (index >= 0)
            changedFrom(index);
    }
    return QWidget::eventFilter(watched, event);
}

void RenderedMarkdown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        stackPages();
}

void RenderedMarkdown::changedFrom(qsizetype page)
{
    m_firstUnstacked = qMin(m_firstUnstacked, page);
    for (MeasuredWidth &measured : m_measured)
        measured.valid = qMin(measured.valid, page);
}

QWidget *RenderedMarkdown::pageFor(qsizetype index)
{
    const qsizetype page = index / PageSize;
    while (m_pages.size() <= page) {
        auto *widget = new QWidget(this);
        // Pages draw nothing themselves; a page that grows repaints only its new part.
        widget->setAttribute(Qt::WA_StaticContents);
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(BlockSpacing);
        widget->installEventFilter(this);
        m_pages.append(widget);
        m_stacked.append(StackedPage{});
        changedFrom(m_pages.size() - 1);
        widget->show();
    }
    return m_pages[page];
}

void RenderedMarkdown::place(qsizetype index, QWidget *widget)
{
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
    // Shown now unless it hid itself: the layout would show it only later, and until then its
    // page would be stacked without it.
    if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->show();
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
