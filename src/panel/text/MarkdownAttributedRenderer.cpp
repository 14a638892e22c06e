#include "panel/text/MarkdownAttributedRenderer.h"

#include "panel/text/InlineMarkdown.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/TextHelpers.h"

#include <QFontMetricsF>
#include <QRegularExpression>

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

int leadingSpaces(const QString &line)
{
    int n = 0;
    while (n < line.size() && line[n] == u' ')
        ++n;
    return n;
}

const QRegularExpression &headingPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(#{1,4})\\s+(.+)")),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &numberedPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(\\d+\\.)\\s+(.+)")),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Renders lines[from..] into `out`, one block per line or table.
void renderLines(const QStringList &lines, int from, const QColor &color, qreal size, AttributedContent &out)
{
    int i = from;
    const int count = int(lines.size());
    while (i < count) {
        const QString &line = lines[i];
        const QString trimmed = line.trimmed();

        if (trimmed.startsWith(u'|') && trimmed.endsWith(u'|') && i + 1 < count && isTableSeparator(lines[i + 1])) {
            QList<QStringList> rows{tableCells(trimmed)};
            int j = i + 2;
            while (j < count) {
                const QString row = TextHelpers::trimInlineSpace(lines[j]);
                if (!(row.startsWith(u'|') && row.endsWith(u'|')))
                    break;
                rows.append(tableCells(row));
                ++j;
            }
            const qsizetype before = out.blocks.size();
            appendTable(rows, out, color, size);
            for (qsizetype b = before; b < out.blocks.size(); ++b) {
                out.blocks[b].firstLine = i;
                out.blocks[b].lastLine = j - 1;
            }
            i = j;
            continue;
        }

        qreal fontSize = size;
        QFont::Weight weight = QFont::Normal;
        bool heading = false;
        QString marker;
        QString content;
        const QRegularExpressionMatch headingMatch = headingPattern().match(trimmed);
        QRegularExpressionMatch numberedMatch;
        if (headingMatch.hasMatch()) {
            heading = true;
            const int level = int(headingMatch.capturedLength(1));
            fontSize = (19 - level) * size / 13.0;
            weight = QFont::Bold;
            content = headingMatch.captured(2);
        } else if (trimmed.startsWith(QLatin1String("- ")) || trimmed.startsWith(QLatin1String("* "))) {
            marker = QStringLiteral("\u2022  ");
            content = trimmed.mid(2);
        } else if ((numberedMatch = numberedPattern().match(trimmed)).hasMatch()) {
            marker = numberedMatch.captured(1) + QStringLiteral("  ");
            content = numberedMatch.captured(2);
        } else if (trimmed.isEmpty() || trimmed == QLatin1String("---") || trimmed == QLatin1String("***")
                   || trimmed == QLatin1String("___")) {
            fontSize = 4;
        } else {
            content = trimmed;
        }

        AttributedBlock block;
        block.firstLine = block.lastLine = i;
        AttributedParagraph &paragraph = block.paragraph;
        paragraph.blockFormat.setBottomMargin(6);
        if (heading)
            paragraph.blockFormat.setTopMargin(4);
        const QTextCharFormat attributes = baseFormat(color, fontSize, weight);
        paragraph.breakFormat = attributes;

        if (!marker.isEmpty()) {
            const qreal indent = (leadingSpaces(line) / 2) * 16;
            const qreal markerWidth = QFontMetricsF(PanelStyle::systemFont(fontSize, weight)).horizontalAdvance(marker);
            // Wrapped lines of an item start under its text, not under its marker.
            paragraph.blockFormat.setLeftMargin(indent + markerWidth);
            paragraph.blockFormat.setTextIndent(-markerWidth);
            QTextCharFormat markerFormat = attributes;
            markerFormat.setForeground(PanelStyle::secondaryLabelColor());
            paragraph.runs.append({marker, markerFormat});
        }
        appendInline(content, paragraph, attributes, heading, fontSize);
        paragraph.terminated = i + 1 < count;
        out.blocks.append(block);
        ++i;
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

void appendTable(const QList<QStringList> &rows, AttributedContent &target, const QColor &color, qreal size)
{
    if (rows.isEmpty() || rows.first().isEmpty())
        return;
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
    const QString trimmed = TextHelpers::trimInlineSpace(line);
    if (!trimmed.startsWith(u'|') || !trimmed.endsWith(u'|') || !trimmed.contains(u'-'))
        return false;
    for (const QChar c : trimmed) {
        if (c != u'|' && c != u':' && c != u'-' && !TextHelpers::isInlineSpace(c.unicode()))
            return false;
    }
    return true;
}

QStringList tableCells(const QString &line)
{
    // Lines here begin and end with "|", so the shared routine drops exactly those two.
    return TextHelpers::pipeTableCells(line);
}

AttributedContent render(const QString &markdown, const QColor &color, qreal size)
{
    AttributedContent content;
    renderLines(trimNewlines(markdown).split(u'\n'), 0, color, size, content);
    return content;
}

Incremental::Incremental(const QColor &color, qreal size)
    : m_color(color)
    , m_size(size)
{
}

const AttributedContent &Incremental::update(const QString &markdown)
{
    const QString text = trimNewlines(markdown);
    QStringList lines;
    int same = 0;
    if (!m_lines.isEmpty() && text.startsWith(m_text)) {
        // A reply that grows: only its last line and what follows are new.
        lines = m_lines;
        lines.removeLast();
        lines += text.mid(m_lastLineStart).split(u'\n');
        same = int(m_lines.size()) - 1;
    } else {
        lines = text.split(u'\n');
        const int common = int(qMin(lines.size(), m_lines.size()));
        while (same < common && lines[same] == m_lines[same])
            ++same;
    }
    const int common = int(qMin(lines.size(), m_lines.size()));
    if (same < common && lines[same] == m_lines[same])
        ++same;

    // A block depends on its lines and on the line after them (table look-ahead, the
    // line break of the last line), so keep only blocks that end two lines before a change.
    qsizetype keep = 0;
    while (keep < m_content.blocks.size() && m_content.blocks[keep].lastLine + 1 < same)
        ++keep;
    if (same == common && lines.size() == m_lines.size())
        keep = m_content.blocks.size();

    m_content.blocks.resize(keep);
    const int from = keep > 0 ? m_content.blocks[keep - 1].lastLine + 1 : 0;
    renderLines(lines, from, m_color, m_size, m_content);
    m_lines = lines;
    m_text = text;
    m_lastLineStart = text.lastIndexOf(u'\n') + 1;
    return m_content;
}

} // namespace MarkdownAttributedRenderer
