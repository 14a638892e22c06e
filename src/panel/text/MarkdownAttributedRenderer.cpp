#include "panel/text/MarkdownAttributedRenderer.h"

#include "panel/text/InlineMarkdown.h"
#include "panel/text/MarkdownBlockScanner.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/TextHelpers.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace MarkdownAttributedRenderer {

namespace {

QString trimNewlines(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && TextHelpers::isLineBreak(text[start].unicode()))
        ++start;
    while (end > start && TextHelpers::isLineBreak(text[end - 1].unicode()))
        --end;
    return text.mid(start, end - start);
}

QTextCharFormat baseFormat(const QColor &color, qreal size, QFont::Weight weight)
{
    QTextCharFormat format;
    format.setFont(PanelStyle::systemFont(size, weight), QTextCharFormat::FontPropertiesAll);
    format.setForeground(color);
    return format;
}

// Renders lines[from..] into `out`, one block per line or table.
void renderLines(const QStringList &lines, int from, const QColor &color, qreal size, AttributedContent &out)
{
    QList<MarkdownBlockScanner::Block> scanned;
    MarkdownBlockScanner::scan(lines, from, MarkdownBlockScanner::Rules::Attributed, scanned);
    for (const MarkdownBlockScanner::Block &source : scanned) {
        if (source.kind == MarkdownBlockScanner::Block::Kind::Table) {
            // The second line is the separator row under the header.
            QList<QStringList> rows{tableCells(source.tableLines.first())};
            for (qsizetype r = 2; r < source.tableLines.size(); ++r)
                rows.append(tableCells(source.tableLines[r]));
            const qsizetype before = out.blocks.size();
            appendTable(rows, out, color, size);
            for (qsizetype b = before; b < out.blocks.size(); ++b) {
                out.blocks[b].firstLine = source.firstLine;
                out.blocks[b].lastLine = source.lastLine;
            }
            // A long table ends as a paragraph does.
            if (out.blocks.size() > before && !out.blocks.last().isTable)
                out.blocks.last().paragraph.terminated = source.lastLine + 1 < lines.size();
            continue;
        }

        qreal fontSize = size;
        QFont::Weight weight = QFont::Normal;
        const bool heading = source.kind == MarkdownBlockScanner::Block::Kind::Heading;
        QString marker;
        switch (source.kind) {
        case MarkdownBlockScanner::Block::Kind::Heading:
            fontSize = (19 - source.level) * size / 13.0;
            weight = QFont::Bold;
            break;
        case MarkdownBlockScanner::Block::Kind::Bullet:
            marker = QStringLiteral("\u2022  ");
            break;
        case MarkdownBlockScanner::Block::Kind::Numbered:
            marker = source.number + QStringLiteral(".  ");
            break;
        case MarkdownBlockScanner::Block::Kind::Blank:
        case MarkdownBlockScanner::Block::Kind::Divider:
            // A small gap; a rule draws no line here.
            fontSize = 4;
            break;
        case MarkdownBlockScanner::Block::Kind::Paragraph:
        case MarkdownBlockScanner::Block::Kind::Table:
            break;
        }

        AttributedBlock block;
        block.firstLine = source.firstLine;
        block.lastLine = source.lastLine;
        AttributedParagraph &paragraph = block.paragraph;
        paragraph.blockFormat.setBottomMargin(6);
        if (heading)
            paragraph.blockFormat.setTopMargin(4);
        const QTextCharFormat attributes = baseFormat(color, fontSize, weight);
        paragraph.breakFormat = attributes;

        if (!marker.isEmpty()) {
            const qreal indent = (source.leadingSpaces / 2) * 16;
            const qreal markerWidth = QFontMetricsF(PanelStyle::systemFont(fontSize, weight)).horizontalAdvance(marker);
            // Wrapped lines of an item start under its text, not under its marker.
            paragraph.blockFormat.setLeftMargin(indent + markerWidth);
            paragraph.blockFormat.setTextIndent(-markerWidth);
            QTextCharFormat markerFormat = attributes;
            markerFormat.setForeground(PanelStyle::secondaryLabelColor());
            paragraph.runs.append({marker, markerFormat});
        }
        appendInline(source.text, paragraph, attributes, heading, fontSize);
        paragraph.terminated = source.lastLine + 1 < lines.size();
        out.blocks.append(block);
    }
}

} // namespace

void appendInline(const QString &text, AttributedParagraph &target, const QTextCharFormat &attributes, bool bold,
                  qreal size)
{
    Q_UNUSED(size);
    for (const InlineRun &run : inlineMarkdown(text)) {
        QTextCharFormat format = InlineMarkdown::runFormat(run, attributes, bold);
        if (!(bold || (run.intents & InlineRun::StronglyEmphasized)))
            format.setFontWeight(QFont::Normal);
        if (!run.link.isEmpty() && InlineMarkdown::isWebLink(run.link))
            InlineMarkdown::applyLinkFormat(format, run.link);
        if (!target.runs.isEmpty() && target.runs.last().format == format)
            target.runs.last().text += run.text;
        else
            target.runs.append({run.text, format});
    }
}

namespace {

// A table past the grid's size as one block of text rows, its cells' words at tab stops in a
// fixed-pitch font: a text table of thousands of cells takes seconds to lay out.
void appendLongTable(const QList<QStringList> &rows, AttributedContent &target, const QColor &color, qreal size)
{
    const qsizetype columns = rows.first().size();
    AttributedBlock block;
    block.isLongTable = true;
    AttributedLongTable &table = block.longTable;
    QList<int> widths(columns, 0);
    table.rows.reserve(rows.size());
    for (const QStringList &row : rows) {
        QStringList line;
        for (qsizetype c = 0; c < columns; ++c) {
            line.append(InlineMarkdown::cellWords(row.value(c)));
            widths[c] = qMax(widths[c], TextHelpers::characterCells(line.last()));
        }
        table.rows.append(line.join(u'\t'));
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qMax(1, qRound(size)));
    const qreal cell = QFontMetricsF(font).horizontalAdvance(u'M');
    qreal x = 0;
    // Two cells of space between columns; the last column needs no stop.
    for (qsizetype c = 0; c + 1 < columns; ++c) {
        x += (widths[c] + 2) * cell;
        table.tabStops.append(x);
    }
    table.body.setFont(font, QTextCharFormat::FontPropertiesAll);
    table.body.setForeground(color);
    table.header = table.body;
    table.header.setFontWeight(QFont::DemiBold);
    AttributedParagraph &paragraph = block.paragraph;
    paragraph.blockFormat.setBottomMargin(6);
    paragraph.breakFormat = table.body;
    paragraph.terminated = true;
    target.blocks.append(block);
}

} // namespace

void appendTable(const QList<QStringList> &rows, AttributedContent &target, const QColor &color, qreal size)
{
    if (rows.isEmpty() || rows.first().isEmpty())
        return;
    if (rows.first().size() * rows.size() > MarkdownBlockScanner::MaxTableGridCells) {
        appendLongTable(rows, target, color, size);
        return;
    }
    AttributedBlock block;
    block.isTable = true;
    AttributedTable &table = block.table;
    table.columns = int(rows.first().size());
    table.borderColor = PanelStyle::separatorColor();
    table.headerBackground = PanelStyle::controlBackgroundColor();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QList<AttributedParagraph> cells;
        const QTextCharFormat attributes = baseFormat(color, size, r == 0 ? QFont::DemiBold : QFont::Normal);
        for (int c = 0; c < table.columns; ++c) {
            AttributedParagraph cell;
            cell.breakFormat = attributes;
            cell.terminated = true;
            QString text = c < rows[r].size() ? rows[r][c] : QString();
            if (text.isEmpty())
                text = QStringLiteral(" ");
            // Cells are drawn regular unless bold; only the header's line break keeps the semibold.
            QTextCharFormat runAttributes = attributes;
            runAttributes.setFontWeight(QFont::Normal);
            appendInline(text, cell, runAttributes, r == 0, size);
            cells.append(cell);
        }
        table.rows.append(cells);
    }
    target.blocks.append(block);
}

bool isTableSeparator(const QString &line)
{
    return MarkdownBlockScanner::isTableSeparator(line);
}

QStringList tableCells(const QString &line)
{
    // Lines here begin and end with "|", so the shared routine drops exactly those two.
    return TextHelpers::pipeTableCells(line);
}

AttributedContent render(const QString &markdown, const QColor &color, qreal size)
{
    AttributedContent content;
    renderLines(MarkdownBlockScanner::lines(trimNewlines(MarkdownBlockScanner::normalized(markdown))), 0, color, size,
                content);
    return content;
}

Incremental::Incremental(const QColor &color, qreal size)
    : m_color(color)
    , m_size(size)
{
}

const AttributedContent &Incremental::update(const QString &markdown)
{
    // Only the new part is read; text that may end halfway through a CR LF or a surrogate pair
    // is read again whole.
    const bool appended = !m_source.isEmpty() && m_source.back() != u'\r' && !m_source.back().isHighSurrogate()
        && markdown.startsWith(m_source);
    if (appended)
        m_normalized += MarkdownBlockScanner::normalized(markdown.mid(m_source.size()));
    else
        m_normalized = MarkdownBlockScanner::normalized(markdown);
    m_source = markdown;
    // The text without its leading and trailing line breaks, read in place: a copy of it would
    // cost every chunk the whole reply.
    qsizetype start = 0;
    qsizetype end = m_normalized.size();
    while (start < end && TextHelpers::isLineBreak(m_normalized[start].unicode()))
        ++start;
    while (end > start && TextHelpers::isLineBreak(m_normalized[end - 1].unicode()))
        --end;
    const QStringView text = QStringView(m_normalized).mid(start, end - start);
    const qsizetype oldCount = m_lines.size();
    QStringList lines;
    int same = 0;
    if (appended && !m_lines.isEmpty() && start == m_textStart && end >= m_textEnd) {
        // A reply that grows: only its last line and what follows are new.
        const QString oldLast = m_lines.last();
        lines = std::move(m_lines);
        lines.removeLast();
        same = int(lines.size());
        lines += MarkdownBlockScanner::lines(text.mid(m_lastLineStart).toString());
        if (same < qMin(lines.size(), oldCount) && lines[same] == oldLast)
            ++same;
    } else {
        lines = MarkdownBlockScanner::lines(text.toString());
        const int common = int(qMin(lines.size(), oldCount));
        while (same < common && lines[same] == m_lines[same])
            ++same;
    }

    // A block depends on its lines and on the line after them (table look-ahead, the
    // line break of the last line), so keep only blocks that end two lines before a change.
    qsizetype keep = m_content.blocks.size();
    while (keep > 0 && m_content.blocks[keep - 1].lastLine + 1 >= same)
        --keep;
    if (same == qMin(lines.size(), oldCount) && lines.size() == oldCount)
        keep = m_content.blocks.size();

    m_content.blocks.resize(keep);
    const int from = keep > 0 ? m_content.blocks[keep - 1].lastLine + 1 : 0;
    renderLines(lines, from, m_color, m_size, m_content);
    m_lines = std::move(lines);
    m_textStart = start;
    m_textEnd = end;
    m_lastLineStart = text.lastIndexOf(u'\n') + 1;
    m_kept = keep;
    return m_content;
}

} // namespace MarkdownAttributedRenderer
