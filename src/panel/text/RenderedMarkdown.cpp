#include "panel/text/RenderedMarkdown.h"

#include "panel/text/InlineLabel.h"
#include "panel/text/MarkdownTable.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/TextHelpers.h"

#include <QEvent>

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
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

bool isTableLine(const QString &trimmed)
{
    return trimmed.startsWith(u'|') && trimmed.endsWith(u'|');
}

const QRegularExpression &numberedPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.\\s+(.+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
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
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    render();
}

QList<MarkdownBlock> RenderedMarkdown::blocks(const QString &markdown, int bodySize)
{
    QList<MarkdownBlock> result;
    appendBlocks(markdown.split(u'\n'), 0, bodySize, result);
    return result;
}

void RenderedMarkdown::appendBlocks(const QStringList &lines, int from, int bodySize, QList<MarkdownBlock> &result)
{
    qsizetype i = from;
    while (i < lines.size()) {
        const QString &line = lines[i];
        const QString trimmed = TextHelpers::trimInlineSpace(line);
        MarkdownBlock block;
        block.firstLine = block.lastLine = int(i);
        if (isTableLine(trimmed)) {
            block.kind = MarkdownBlock::Kind::Table;
            while (i < lines.size()) {
                const QString row = TextHelpers::trimInlineSpace(lines[i]);
                if (!isTableLine(row))
                    break;
                block.tableLines.append(row);
                ++i;
            }
            block.lastLine = int(i) - 1;
            result.append(block);
            continue;
        }
        ++i;
        if (trimmed.isEmpty()) {
            block.kind = MarkdownBlock::Kind::Spacer;
            result.append(block);
            continue;
        }

        static const struct {
            const char *prefix;
            qreal size;
            qreal padding;
        } headings[] = {{"#### ", 14, 4}, {"### ", 15, 6}, {"## ", 16, 8}, {"# ", 18, 10}};
        bool done = false;
        for (const auto &heading : headings) {
            const QLatin1String prefix(heading.prefix);
            if (trimmed.startsWith(prefix)) {
                block.kind = MarkdownBlock::Kind::Heading;
                block.text = cachedInline(trimmed.mid(prefix.size()));
                block.fontSize = PanelStyle::scaled(heading.size, bodySize);
                block.topPadding = heading.padding;
                done = true;
                break;
            }
        }
        if (done) {
            result.append(block);
            continue;
        }

        if (trimmed == QLatin1String("---") || trimmed == QLatin1String("***") || trimmed == QLatin1String("___")) {
            block.kind = MarkdownBlock::Kind::Divider;
        } else if (trimmed.startsWith(QLatin1String("* ")) || trimmed.startsWith(QLatin1String("- "))) {
            block.kind = MarkdownBlock::Kind::Bullet;
            block.text = cachedInline(trimmed.mid(2));
            int spaces = 0;
            while (spaces < line.size() && line[spaces] == u' ')
                ++spaces;
            block.indent = (spaces / 2) * 16;
        } else if (const QRegularExpressionMatch match = numberedPattern().match(trimmed); match.hasMatch()) {
            block.kind = MarkdownBlock::Kind::Numbered;
            block.number = match.captured(1);
            block.text = cachedInline(match.captured(2));
        } else {
            block.kind = MarkdownBlock::Kind::Paragraph;
            block.text = cachedInline(trimmed);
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

void RenderedMarkdown::render()
{
    QList<MarkdownBlock> next;
    QStringList lines;
    if (!m_lines.isEmpty() && m_renderedBodySize == m_bodySize->bodySize() && m_markdown.startsWith(m_renderedText)) {
        // A text that grows: the blocks before its last line stay; a table that may still
        // extend, or a block whose look-ahead reached the last line, is made again.
        const qsizetype lastLineStart = m_renderedText.lastIndexOf(u'\n') + 1;
        lines = m_lines;
        lines.removeLast();
        lines += m_markdown.mid(lastLineStart).split(u'\n');
        const int lastOldLine = int(m_lines.size()) - 1;
        qsizetype keep = 0;
        while (keep < m_blocks.size() && m_blocks[keep].lastLine + 1 < lastOldLine)
            ++keep;
        next = m_blocks.mid(0, keep);
        appendBlocks(lines, keep > 0 ? next.last().lastLine + 1 : 0, m_bodySize->bodySize(), next);
    } else {
        lines = m_markdown.split(u'\n');
        appendBlocks(lines, 0, m_bodySize->bodySize(), next);
    }
    m_lines = lines;
    m_renderedText = m_markdown;
    m_renderedBodySize = m_bodySize->bodySize();
    m_lastRebuilt = 0;
    for (qsizetype i = 0; i < next.size(); ++i) {
        const bool shown = i < m_blocks.size() && i < m_widgets.size();
        if (shown && m_blocks[i] == next[i])
            continue;
        ++m_lastRebuilt;
        if (shown && updateInPlace(m_widgets[i], m_blocks[i], next[i]))
            continue;
        QWidget *widget = makeWidget(next[i]);
        if (i < m_widgets.size()) {
            // The layout hands back the old item; it is ours to delete.
            delete m_layout->replaceWidget(m_widgets[i], widget);
            delete m_widgets[i];
            m_widgets[i] = widget;
        } else {
            m_layout->addWidget(widget);
            m_widgets.append(widget);
        }
    }
    while (m_widgets.size() > next.size())
        delete m_widgets.takeLast();
    m_blocks = next;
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
        layout->setAlignment(Qt::AlignTop);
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
