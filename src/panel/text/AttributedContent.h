#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <vector>

class QTextCursor;
class QTextDocument;

// Rendered text as runs and paragraphs: what an attributed string holds. Its string() is the
// text a user selects and hands on (list markers, one "cell\n" per table cell, a line break
// after every paragraph but the last), independent of how a QTextDocument numbers positions.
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

struct AttributedBlock
{
    bool isTable = false;
    AttributedParagraph paragraph;
    AttributedTable table;
    // Source lines the block was made from (first, last); not part of equality.
    int firstLine = 0;
    int lastLine = 0;

    bool operator==(const AttributedBlock &other) const
    {
        return isTable == other.isTable && (isTable ? table == other.table : paragraph == other.paragraph);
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
