#pragma once

#include "panel/text/AttributedContent.h"

#include <QColor>
#include <QStringList>

// Turns Markdown (headings, bullet and numbered items, pipe tables, inline marks) into
// attributed text line by line, for the selectable text views.
namespace MarkdownAttributedRenderer {

AttributedContent render(const QString &markdown, const QColor &color, qreal size);

// Appends the inline Markdown of one line to `target` on top of the paragraph's `attributes`.
void appendInline(const QString &text, AttributedParagraph &target, const QTextCharFormat &attributes, bool bold,
                  qreal size);

// Appends a table; the first row is the header, other rows are padded or cut to its width.
void appendTable(const QList<QStringList> &rows, AttributedContent &target, const QColor &color, qreal size);

bool isTableSeparator(const QString &line);
QStringList tableCells(const QString &line);

// Re-renders a growing text from the first line whose block can have changed; the blocks
// before it are reused as they are.
class Incremental
{
public:
    Incremental(const QColor &color, qreal size);

    const AttributedContent &update(const QString &markdown);
    // Blocks at the start of the last update's content that the update before it gave as well.
    qsizetype keptBlocks() const { return m_kept; }

private:
    QColor m_color;
    qreal m_size;
    // The markdown last given, and the same with its line ends made LF.
    QString m_source;
    QString m_normalized;
    QStringList m_lines;
    // What is rendered: m_normalized without leading and trailing line breaks, as offsets into
    // it, and where its last line starts within it.
    qsizetype m_textStart = 0;
    qsizetype m_textEnd = 0;
    qsizetype m_lastLineStart = 0;
    AttributedContent m_content;
    qsizetype m_kept = 0;
};

} // namespace MarkdownAttributedRenderer
