#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The block structure of a Markdown reply, found line by line; the explanation view
// (RenderedMarkdown) and the attributed renderer both build on it. No widgets and no fonts here.
//
// Why not md4c for the blocks as well: md4c parses a whole document, and in CommonMark a
// later line can change what an earlier one was (a "---" under a paragraph makes it a setext
// heading, a lazy line joins the paragraph above, a table exists only once its delimiter row
// arrives, a blank line turns a tight list loose). While a reply streams, every chunk would then
// re-shape blocks that are already on screen. Here a block depends only on its own lines and at
// most the one after them, so the blocks above the last line stay as they are and a streamed
// reply re-renders only its tail; md4c still parses the inline marks inside each line.
namespace MarkdownBlockScanner {

// Cells of a table, the header's included, up to which the views draw it as a grid; a longer
// table is shown as lines of text, a row a line with its cells at tab stops.
constexpr qsizetype MaxTableGridCells = 240;

// The two renderers read some lines differently; each keeps its own rules.
enum class Rules {
    // RenderedMarkdown: trims spaces and tabs only; headings are "# " to "#### " with the rest
    // kept as it is; any run of lines between pipes is a table.
    BlockView,
    // MarkdownAttributedRenderer: trims all white space; headings match "(#{1,4})\s+(.+)";
    // a table needs its separator row right under the header.
    Attributed,
};

struct Block
{
    enum class Kind {
        Blank,
        Heading,
        Divider,
        Bullet,
        Numbered,
        Paragraph,
        Table,
    };

    Kind kind = Kind::Paragraph;
    // Source lines the block was made from.
    int firstLine = 0;
    int lastLine = 0;
    // Heading: 1 to 4.
    int level = 0;
    // The inline Markdown of a heading, item or paragraph.
    QString text;
    // Numbered: the digits, without the point.
    QString number;
    // Bullet and numbered: spaces (U+0020 only) before the marker.
    int leadingSpaces = 0;
    // Table: its lines, trimmed of spaces and tabs (the separator row included).
    QStringList tableLines;
};

// The lines of a text: CR LF reads as LF, and a lone surrogate becomes U+FFFD (the regular
// expressions find nothing at all in a text holding one). Offsets within a line stay the same.
QString normalized(const QString &markdown);
QStringList lines(const QString &normalizedMarkdown);

// Appends the blocks of lines[from..] to `out`.
void scan(const QStringList &lines, int from, Rules rules, QList<Block> &out);

bool isPipeLine(const QString &trimmed);
// A separator row under a table header: between pipes, at least one "-", and nothing but
// "|", ":", "-" and white space.
bool isTableSeparator(const QString &line);

} // namespace MarkdownBlockScanner
