/*
 * Turns a list of styled blocks into flat text, adds highlights by positions in that text, and
 * mirrors the list into a QTextDocument. The flat text and the document count positions
 * differently, so an offset in one can't be used in the other. The writer finds the first block
 * that differs from what it shows, cuts the document there and writes the rest anew. For this it
 * keeps a mark for each block, taken just before the block is written, so m_marks and
 * m_content.blocks have the same length between calls.
 */
#include "panel/text/AttributedContent.h"

#include "panel/text/PlainText.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

QString AttributedParagraph::text() const
{
    QString result;
    for (const AttributedRun &run : runs)
        result += run.text;
    return result;
}

QString AttributedContent::string() const
{
    QString result;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        appendString(i, result);
    return result;
}

// A table with the cells a, b, c and d adds "a\nb\nc\nd\n": the last cell ends with a line break
// too, and terminated is not looked at. A long table or a paragraph gets its final break from
// terminated. addBackground counts by the same rules, so the two must change together.
void AttributedContent::appendString(qsizetype index, QString &out) const
{
    const AttributedBlock &block = blocks[index];
    if (block.isTable) {
        for (const auto &row : block.table.rows) {
            for (const AttributedParagraph &cell : row) {
                for (const AttributedRun &run : cell.runs)
                    out += run.text;
                out += u'\n';
            }
        }
        return;
    }
    if (block.isLongTable) {
        out += block.longTable.rows.join(u'\n');
    } else {
        for (const AttributedRun &run : block.paragraph.runs)
            out += run.text;
    }
    if (block.paragraph.terminated)
        out += u'\n';
}

// The text "a\n\nb" gives three blocks: a run with a break after it, an empty paragraph without
// runs, and a last block that is not terminated, so string() returns the same text. Empty text
// still gives one empty block, so isEmpty() is false for the result.
AttributedContent AttributedContent::fromPlainText(const QString &text, const QTextCharFormat &format)
{
    AttributedContent content;
    // A CR left before the LF would make a paragraph of its own in the document.
    const QStringList lines = PlainText::withUnixLineEnds(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        AttributedBlock block;
        block.firstLine = block.lastLine = int(i);
        block.paragraph.breakFormat = format;
        block.paragraph.terminated = i + 1 < lines.size();
        if (!lines[i].isEmpty())
            block.paragraph.runs.append({lines[i], format});
        content.blocks.append(block);
    }
    return content;
}

// Walks the blocks with a running offset in string() and splits the runs that the range cuts.
// Location 2 with length 3 over one run "abcdef" gives from 2 and to 5, hence "ab", a marked "cde"
// and "f". Table cells and long tables are passed over but still counted, or later paragraphs
// would be marked in the wrong place.
void AttributedContent::addBackground(qsizetype location, qsizetype length, const QColor &color)
{
    const qsizetype end = location + length;
    qsizetype offset = 0;
    for (AttributedBlock &block : blocks) {
        if (block.isTable) {
            for (const auto &row : block.table.rows) {
                for (const AttributedParagraph &cell : row)
                    offset += cell.text().size() + 1;
            }
            continue;
        }
        if (block.isLongTable) {
            offset += block.longTable.rows.join(u'\n').size() + (block.paragraph.terminated ? 1 : 0);
            continue;
        }
        QList<AttributedRun> runs;
        for (const AttributedRun &run : block.paragraph.runs) {
            const qsizetype runStart = offset;
            const qsizetype runEnd = offset + run.text.size();
            offset = runEnd;
            const qsizetype from = qMax(runStart, location);
            const qsizetype to = qMin(runEnd, end);
            if (from >= to) {
                runs.append(run);
                continue;
            }
            if (from > runStart)
                runs.append({run.text.mid(0, from - runStart), run.format});
            AttributedRun marked{run.text.mid(from - runStart, to - from), run.format};
            marked.format.setBackground(color);
            runs.append(marked);
            if (to < runEnd)
                runs.append({run.text.mid(to - runStart), run.format});
        }
        block.paragraph.runs = runs;
        if (block.paragraph.terminated)
            ++offset;
    }
}

// Marks hold plain positions, so the document must start empty and have its text changed by this
// writer alone.
AttributedDocumentWriter::AttributedDocumentWriter(QTextDocument *document)
    : m_document(document)
{
}

bool AttributedDocumentWriter::setContent(const AttributedContent &content, qsizetype sameBlocks)
{
    const qsizetype common = qMin(m_content.blocks.size(), content.blocks.size());
    // sameBlocks is clamped to the number of blocks both contents have, so a count that is too
    // large cannot index past either list.
    qsizetype first = qBound<qsizetype>(0, sameBlocks, common);
    while (first < common && m_content.blocks[first] == content.blocks[first])
        ++first;
    m_firstRewritten = first;
    if (first == content.blocks.size() && first == m_content.blocks.size()) {
        m_lastRewritten = 0;
        return false;
    }

    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    if (first < qsizetype(m_marks.size())) {
        // The mark gives the document's end as it was before this block, so cutting from there to
        // the end also removes the separator the block inserted. m_freshBlock goes back to its
        // value from that moment, and write() then chooses between filling and inserting as it did
        // the first time.
        const Mark mark = m_marks[size_t(first)];
        cursor.setPosition(mark.removeFrom);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_freshBlock = mark.freshBlock;
        m_marks.resize(size_t(first));
        restoreFreshBlock(cursor, mark);
        // Removing a block separator leaves the merged block with the removed block's format.
        if (!m_freshBlock && first > 0 && !content.blocks[first - 1].isTable) {
            cursor.setBlockFormat(documentBlockFormat(content, first - 1));
            cursor.setBlockCharFormat(content.blocks[first - 1].paragraph.breakFormat);
        }
    }

    // Only the changed tail is copied: a copy of the whole content would cost every chunk of a
    // streamed reply the whole reply, here and again in the renderer that shares it.
    m_content.blocks.resize(first);
    for (qsizetype i = first; i < content.blocks.size(); ++i)
        m_content.blocks.append(content.blocks[i]);
    // One edit block: the document is laid out once for the whole change.
    for (qsizetype i = first; i < content.blocks.size(); ++i)
        write(cursor, content, i);
    cursor.endEditBlock();
    // Zero when the content just lost blocks at its end, although the document changed and true is
    // returned.
    m_lastRewritten = int(content.blocks.size() - first);
    return true;
}

int AttributedDocumentWriter::blockStart(qsizetype index) const
{
    // A block written after another starts behind the separator it inserted.
    const Mark &mark = m_marks[size_t(index)];
    // If "ab" is written first and "cd" next, their marks are 0 (fresh) and 2 (not fresh), so the
    // texts start at 0 and 3.
    return mark.removeFrom + (mark.freshBlock ? 0 : 1);
}

// A block that was empty before a block was written into it gets its formats back, so the next
// block written there starts as it would in a new document.
void AttributedDocumentWriter::restoreFreshBlock(QTextCursor &cursor, const Mark &mark)
{
    if (!mark.freshBlock)
        return;
    cursor.setBlockFormat(mark.blockFormat);
    cursor.setBlockCharFormat(mark.charFormat);
}

// With 8 below the upper paragraph and 4 above this one, the top margin becomes 12; Qt then keeps
// the larger of 8 and 12, which is the wanted sum. The result depends on the block before and not
// on the one after, so blocks kept ahead of a rewritten one stay right.
QTextBlockFormat AttributedDocumentWriter::documentBlockFormat(const AttributedContent &content, qsizetype index)
{
    // Qt keeps only the larger of one block's bottom margin and the next one's top margin,
    // while spacing before a paragraph adds to the spacing after the one above it.
    QTextBlockFormat format = content.blocks[index].paragraph.blockFormat;
    if (index > 0 && format.topMargin() > 0 && !content.blocks[index - 1].isTable)
        format.setTopMargin(format.topMargin() + content.blocks[index - 1].paragraph.blockFormat.bottomMargin());
    return format;
}

void AttributedDocumentWriter::write(QTextCursor &cursor, const AttributedContent &content, qsizetype index)
{
    const AttributedBlock &block = content.blocks[index];
    cursor.movePosition(QTextCursor::End);
    if (m_freshBlock)
        m_marks.push_back({cursor.position(), true, cursor.blockFormat(), cursor.blockCharFormat()});
    else
        m_marks.push_back({cursor.position(), false, {}, {}});

    if (!block.isTable) {
        const AttributedParagraph &paragraph = block.paragraph;
        const QTextBlockFormat blockFormat = documentBlockFormat(content, index);
        // An empty block is waiting, either in a new document or after a table; inserting another
        // would leave a blank line above the text.
        if (m_freshBlock) {
            cursor.setBlockFormat(blockFormat);
            cursor.setBlockCharFormat(paragraph.breakFormat);
        } else {
            cursor.insertBlock(blockFormat, paragraph.breakFormat);
        }
        // One character stands for the whole long table; its format carries the line count, 5 for
        // 5 rows and 14 for 300.
        if (block.isLongTable) {
            QTextCharFormat object = block.longTable.body;
            object.setObjectType(LongTableObject::Type);
            object.setProperty(LongTableObject::LinesProperty,
                               int(qMin<qsizetype>(block.longTable.rows.size(), LongTableObject::ShownLines)));
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
        } else {
            for (const AttributedRun &run : paragraph.runs)
                cursor.insertText(run.text, run.format);
        }
        m_freshBlock = false;
        return;
    }

    const AttributedTable &table = block.table;
    QTextTableFormat format;
    format.setBorderCollapse(true);
    format.setBorder(table.border);
    format.setBorderBrush(table.borderColor);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setCellPadding(table.padding);
    format.setCellSpacing(0);
    format.setTopMargin(2);
    format.setBottomMargin(2);
    QTextTable *textTable = cursor.insertTable(int(table.rows.size()), table.columns, format);
    for (int r = 0; r < table.rows.size(); ++r) {
        for (int c = 0; c < table.columns; ++c) {
            QTextTableCell cell = textTable->cellAt(r, c);
            const AttributedParagraph &paragraph = table.rows[r][c];
            QTextCursor cellCursor = cell.firstCursorPosition();
            cellCursor.setBlockFormat(paragraph.blockFormat);
            cellCursor.setBlockCharFormat(paragraph.breakFormat);
            for (const AttributedRun &run : paragraph.runs)
                cellCursor.insertText(run.text, run.format);
            // With collapsed borders the grid lines are the cells' own borders.
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setPadding(table.padding);
            cellFormat.setBorder(table.border);
            cellFormat.setBorderBrush(table.borderColor);
            cellFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            if (r == 0)
                cellFormat.setBackground(table.headerBackground);
            // cell.format() gave a copy, so the changes take effect when it is set back.
            cell.setFormat(cellFormat);
        }
    }
    // Qt always follows a table with a block; the next paragraph takes it.
    m_freshBlock = true;
}
