#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <vector>

class QTextCursor;
class QTextDocument;

// The object a long table is in a document, and its format's property: the lines it shows at
// once, which give its height.
namespace LongTableObject {
inline constexpr int Type = QTextFormat::UserObject + 1;
inline constexpr int LinesProperty = QTextFormat::UserProperty + 1;
// Lines a long table shows at once; the rest scroll inside it.
inline constexpr int ShownLines = 14;
} // namespace LongTableObject

// Rendered text as runs and paragraphs: what an attributed string holds. Its string() is the
// text a user selects and hands on (list markers, one "cell\n" per table cell, a long table's
// rows a line each, a line break after every paragraph but the last), independent of how a QTextDocument numbers
// positions.
struct AttributedRun
{
    QString text;
    QTextCharFormat format;
    bool operator==(const AttributedRun &other) const = default;
};

struct AttributedParagraph
{
    QList<AttributedRun> runs;
    QTextBlockFormat blockFormat;
    // The attributes of the paragraph's line break (and of an empty paragraph).
    QTextCharFormat breakFormat;
    bool terminated = false;

    QString text() const;
    bool operator==(const AttributedParagraph &other) const = default;
};

struct AttributedTable
{
    int columns = 0;
    // Row 0 is the header; every row holds exactly `columns` cells.
    QList<QList<AttributedParagraph>> rows;
    QColor borderColor;
    QColor headerBackground;
    qreal padding = 6;
    qreal border = 0.5;

    bool operator==(const AttributedTable &other) const = default;
};

// A table past the grid's size: a row a line, the cells' words tab-separated, in one fixed-pitch
// format. A document shows it as one object (LongTableObject) of a bounded height, for a view
// that lays out only the lines it shows; a text table of thousands of cells takes seconds.
struct AttributedLongTable
{
    // Row 0 is the header.
    QStringList rows;
    QTextCharFormat header;
    QTextCharFormat body;
    QList<qreal> tabStops;

    bool operator==(const AttributedLongTable &other) const = default;
};

struct AttributedBlock
{
    bool isTable = false;
    // A paragraph whose one character stands for `longTable`: its block and break formats hold.
    bool isLongTable = false;
    AttributedParagraph paragraph;
    AttributedTable table;
    AttributedLongTable longTable;
    // Source lines the block was made from (first, last); not part of equality.
    int firstLine = 0;
    int lastLine = 0;

    bool operator==(const AttributedBlock &other) const
    {
        return isTable == other.isTable && isLongTable == other.isLongTable
            && (isTable ? table == other.table : paragraph == other.paragraph)
            && (!isLongTable || longTable == other.longTable);
    }
};

struct AttributedContent
{
    QList<AttributedBlock> blocks;

    QString string() const;
    // Appends what blocks[index] adds to string().
    void appendString(qsizetype index, QString &out) const;
    bool isEmpty() const { return blocks.isEmpty(); }
    bool operator==(const AttributedContent &other) const { return blocks == other.blocks; }

    // `text` with one format over all of it; each line (LF or CR LF) becomes a paragraph.
    static AttributedContent fromPlainText(const QString &text, const QTextCharFormat &format);
    // Adds a background over [location, location + length) of string(); paragraphs only.
    void addBackground(qsizetype location, qsizetype length, const QColor &color);
};

// Keeps a QTextDocument equal to a content, rewriting only from the first block that changed,
// so a reply that grows costs the layout of its tail, not of the whole text.
class AttributedDocumentWriter
{
public:
    explicit AttributedDocumentWriter(QTextDocument *document);

    // False when `content` equals the shown one and nothing was written. A caller that knows
    // the first `sameBlocks` blocks equal the shown ones (a renderer that kept them) saves
    // comparing them; the blocks after them are still compared.
    bool setContent(const AttributedContent &content, qsizetype sameBlocks = 0);
    const AttributedContent &content() const { return m_content; }
    // Number of blocks rewritten by the last setContent, and the first of them.
    int lastRewrittenBlocks() const { return m_lastRewritten; }
    qsizetype firstRewrittenBlock() const { return m_firstRewritten; }
    // Where the text of paragraph blocks[index] starts in the document.
    int blockStart(qsizetype index) const;

private:
    struct Mark
    {
        int removeFrom = 0;
        bool freshBlock = false;
        // The fresh block's formats before the block was written into it, put back on removal.
        QTextBlockFormat blockFormat;
        QTextCharFormat charFormat;
    };

    void write(QTextCursor &cursor, const AttributedContent &content, qsizetype index);
    static void restoreFreshBlock(QTextCursor &cursor, const Mark &mark);
    static QTextBlockFormat documentBlockFormat(const AttributedContent &content, qsizetype index);

    QTextDocument *m_document;
    AttributedContent m_content;
    std::vector<Mark> m_marks;
    bool m_freshBlock = true;
    int m_lastRewritten = 0;
    qsizetype m_firstRewritten = 0;
};
