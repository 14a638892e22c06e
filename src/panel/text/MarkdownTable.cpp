/*
 * Shows a pipe table as a grid of labels or, past MaxGridCells, as one scrolling text view.
 * parse() makes a header and rows of equal width, and rebuild() picks the form and creates the
 * child widgets. setLines() compares a new parse with m_parsed and patches what is shown while the
 * header is the same and no rows are lost; otherwise it goes back to rebuild(). m_cells and
 * m_nextGridRow describe the grid, m_longText and m_columnChars the text, and rebuild() resets
 * them all.
 */
#include "panel/text/MarkdownTable.h"

#include "panel/text/InlineLabel.h"
#include "panel/text/InlineMarkdown.h"
#include "panel/text/LongTableText.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/TextHelpers.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Space above and below the outline.
constexpr int VerticalGap = 4;

// Asks for no dash, so it is looser than MarkdownBlockScanner::isTableSeparator(): an empty line
// or a row of blank cells counts as well.
bool isSeparatorRow(const QString &line)
{
    for (const QChar c : line) {
        if (c != u'|' && c != u'-' && c != u':' && c != u' ')
            return false;
    }
    return true;
}

QFrame *divider(qreal opacity, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QColor color = PanelStyle::separatorColor();
    // Scales the alpha the separator colour already has, so 0.5 gives half of that and not a fixed
    // half opacity.
    color.setAlphaF(float(color.alphaF() * opacity));
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

} // namespace

MarkdownTable::Parsed MarkdownTable::parse(const QStringList &lines)
{
    Parsed parsed;
    if (lines.size() < 2)
        return parsed;
    parsed.header = cells(lines.first());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = TextHelpers::trimInlineSpace(lines[i]);
        if (isSeparatorRow(line))
            continue;
        QStringList row = cells(line);
        // Pads, then cuts: under a header of 3 columns a row of 2 cells gets an empty third, and a
        // row of 5 loses its last two. setLines() indexes the rows by the header's width and
        // relies on this.
        while (row.size() < parsed.header.size())
            row.append(QString());
        row.resize(parsed.header.size());
        parsed.rows.append(row);
    }
    return parsed;
}

QStringList MarkdownTable::cells(const QString &line)
{
    return TextHelpers::pipeTableCells(line);
}

MarkdownTable::MarkdownTable(const QStringList &lines, int bodySize, QWidget *parent)
    : QFrame(parent)
    , m_parsed(parse(lines))
    , m_bodySize(bodySize)
{
    rebuild();
}

void MarkdownTable::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (m_parsed.header.isEmpty())
        return;
    // The rounded outline; drawn by hand since a style sheet would restyle every cell.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(PanelStyle::separatorColor(), 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel centres the one-pixel pen on a pixel row. In a widget 100 high the outline
    // runs from 4.5 to 95.5, inside the vertical gap.
    const QRectF outline = QRectF(rect()).adjusted(0.5, VerticalGap + 0.5, -0.5, -VerticalGap - 0.5);
    painter.drawRoundedRect(outline, 6, 6);
}

void MarkdownTable::setLines(const QStringList &lines)
{
    const Parsed next = parse(lines);
    if (next == m_parsed)
        return;
    // Changed cells still count as growing; a different header or fewer rows does not. The loops
    // below index next.rows by the old row count, which is valid because of this test.
    const bool grows =
        !next.header.isEmpty() && next.header == m_parsed.header && next.rows.size() >= m_parsed.rows.size();
    // With 4 columns, 59 body rows and the header make 240 cells and stay a grid; the 60th row
    // makes 244 and switches to text. A table already shown as text is not tested again here.
    const bool outgrowsGrid = !m_longText && next.header.size() * (next.rows.size() + 1) > MaxGridCells;
    if (!grows || outgrowsGrid) {
        m_parsed = next;
        rebuild();
        return;
    }
    if (m_longText) {
        // Only rows that changed (the last, while it streams) and new ones are written.
        qsizetype from = 0;
        while (from < m_parsed.rows.size() && next.rows[from] == m_parsed.rows[from])
            ++from;
        // Has to be stored before the call, since writeLongRows() reads the rows from m_parsed.
        m_parsed = next;
        writeLongRows(from);
        return;
    }
    for (qsizetype r = 0; r < m_parsed.rows.size(); ++r) {
        for (qsizetype c = 0; c < next.header.size(); ++c) {
            // Row 0 of m_cells is the header, so body row r sits at r + 1. Labels whose text is
            // unchanged are left alone.
            if (next.rows[r][c] != m_parsed.rows[r][c])
                m_cells[r + 1][c]->setRuns(inlineMarkdown(next.rows[r][c]));
        }
    }
    // addRow() takes its column count from m_parsed.header, which equals the new header here, so
    // m_parsed can be replaced afterwards.
    for (qsizetype r = m_parsed.rows.size(); r < next.rows.size(); ++r)
        addRow(next.rows[r], false);
    m_parsed = next;
}

QPlainTextEdit *MarkdownTable::longText() const
{
    return m_longText;
}

QString MarkdownTable::textRow(const QStringList &cells)
{
    QStringList words;
    for (const QString &cell : cells)
        words.append(InlineMarkdown::cellWords(cell));
    return words.join(u'\t');
}

void MarkdownTable::rebuild()
{
    // Deleting a layout leaves its widgets alive, so the children are deleted separately. When the
    // grid was the installed layout, layout() is null after this line and the next delete does
    // nothing; for the text view it removes the box layout.
    delete m_grid;
    delete layout();
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // These point to objects deleted above, so they are cleared before either form is built.
    m_grid = nullptr;
    m_longText = nullptr;
    m_columnChars.clear();
    m_cells.clear();
    m_nextGridRow = 0;
    if (m_parsed.header.isEmpty()) {
        // Shows nothing at all: no outline, no padding.
        setFixedHeight(0);
        hide();
        return;
    }
    // Lifts the zero height an empty table was fixed to; otherwise a table that gets its lines
    // later would stay flat.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    if (m_parsed.header.size() * (m_parsed.rows.size() + 1) > MaxGridCells) {
        buildLongText();
        // Undoes the hide() of an empty table. Without a parent, showing it would open a window of
        // its own.
        if (parentWidget())
            setVisible(true);
        return;
    }
    m_grid = new QGridLayout(this);
    // The gap above and below is the grid's, not the frame's: QFrame sets its own contents
    // margins again when polished, and loses them if it was still empty then.
    m_grid->setContentsMargins(1, VerticalGap + 1, 1, VerticalGap + 1);
    m_grid->setSpacing(0);
    const int columns = int(m_parsed.header.size());

    auto *headerBackground = new QWidget(this);
    headerBackground->setAutoFillBackground(true);
    QPalette palette = headerBackground->palette();
    palette.setColor(QPalette::Window, PanelStyle::controlBackgroundColor());
    headerBackground->setPalette(palette);
    // Shares grid row 0 with the header labels, as m_nextGridRow is not advanced. It is created
    // before them, so they stack on top of it.
    addToGrid(headerBackground, 0, 0, columns);
    for (int c = 0; c < columns; ++c)
        m_grid->setColumnStretch(c, 1);
    addRow(m_parsed.header, true);
    // Dividers take grid rows of their own: the header is in row 0, this line in 1, the first body
    // row in 2, a faint divider in 3 and the second body row in 4.
    addToGrid(divider(1.0, this), m_nextGridRow++, 0, columns);
    for (const QStringList &row : std::as_const(m_parsed.rows))
        addRow(row, false);
    if (parentWidget())
        setVisible(true);
}

void MarkdownTable::addRow(const QStringList &cells, bool header)
{
    const int columns = int(m_parsed.header.size());
    // Half-opacity dividers between body rows.
    if (!header && m_cells.size() > 1)
        addToGrid(divider(0.5, this), m_nextGridRow++, 0, columns);
    QFont font = PanelStyle::systemFont(PanelStyle::scaled(12, m_bodySize), header ? QFont::DemiBold : QFont::Normal);
    QList<InlineLabel *> row;
    for (int c = 0; c < columns; ++c) {
        auto *label = new InlineLabel(cells.value(c), font, this);
        label->setContentsMargins(8, 6, 8, 6);
        addToGrid(label, m_nextGridRow, c, 1);
        row.append(label);
    }
    ++m_nextGridRow;
    m_cells.append(row);
}

void MarkdownTable::addToGrid(QWidget *widget, int row, int column, int columnSpan)
{
    m_grid->addWidget(widget, row, column, 1, columnSpan);
    // The layout would show a cell of a shown table only later, and until then leave it out of
    // the height the explanation stacks its blocks by.
    if (isVisible())
        widget->show();
}

void MarkdownTable::buildLongText()
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(1, VerticalGap + 1, 1, VerticalGap + 1);
    m_longText = new LongTableText(this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // setPixelSize() needs a value above zero, hence the lower bound.
    font.setPixelSize(qMax(1, qRound(PanelStyle::scaled(12, m_bodySize))));
    m_longText->setFont(font);
    m_longText->document()->setDefaultFont(font);
    QPalette palette = m_longText->palette();
    palette.setColor(QPalette::Text, PanelStyle::labelColor());
    m_longText->setPalette(palette);
    // A bounded height: the rows scroll inside it.
    const QFontMetrics metrics(font);
    const int margin = qCeil(m_longText->document()->documentMargin());
    // Leaves room for the horizontal scroll bar below the lines. With a line spacing of 15, a
    // margin of 4 and a bar of 14 this is 14 * 15 + 8 + 14 = 232.
    m_longText->setFixedHeight(LongTableLines * metrics.lineSpacing() + 2 * margin
                               + m_longText->horizontalScrollBar()->sizeHint().height());
    box->addWidget(m_longText);
    m_longText->setPlainText(textRow(m_parsed.header));
    // The header in the weight the grid gives it.
    QTextCursor header(m_longText->document());
    header.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::DemiBold);
    header.mergeCharFormat(bold);
    // Column widths start from the header's words; writeLongRows() widens them where a body cell
    // is longer.
    m_columnChars = QList<int>(m_parsed.header.size(), 0);
    for (qsizetype c = 0; c < m_parsed.header.size(); ++c)
        m_columnChars[c] = TextHelpers::characterCells(InlineMarkdown::cellWords(m_parsed.header[c]));
    writeLongRows(0);
    if (isVisible())
        m_longText->show();
}

// Expects the header to be in the document and m_columnChars to be filled, as buildLongText()
// leaves them. Widths grow here and do not shrink, so a column keeps its width when its longest
// cell gets shorter.
void MarkdownTable::writeLongRows(qsizetype from)
{
    // Rows are only ever added or changed here; a table that lost rows is built again.
    QTextDocument *document = m_longText->document();
    // Block 0 is the header; row r is block r + 1.
    const qsizetype shown = document->blockCount() - 1;
    // The first write has to set the tab stops even if no cell is wider than its header.
    bool wider = from == 0;
    QStringList changed;
    for (qsizetype r = from; r < m_parsed.rows.size(); ++r) {
        QStringList words;
        for (qsizetype c = 0; c < m_parsed.rows[r].size() && c < m_columnChars.size(); ++c) {
            words.append(InlineMarkdown::cellWords(m_parsed.rows[r][c]));
            const int chars = TextHelpers::characterCells(words.last());
            if (chars > m_columnChars[c]) {
                m_columnChars[c] = chars;
                wider = true;
            }
        }
        changed.append(words.join(u'\t'));
    }
    if (!changed.isEmpty()) {
        // The rows from `from` on are written again in one edit: the view lays out once.
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        QTextCharFormat regular;
        regular.setFontWeight(QFont::Normal);
        // With 5 rows shown, a change in row 4 replaces block 5 to the end, while from = 5 has
        // nothing to replace and appends.
        if (from < shown) {
            const QTextBlock first = document->findBlockByNumber(int(from + 1));
            cursor.setPosition(first.position());
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.insertText(changed.join(u'\n'), regular);
        } else {
            cursor.movePosition(QTextCursor::End);
            // The leading line break starts a new block after the last one. The explicit format
            // keeps a row added right below the header from taking over its bold weight.
            cursor.insertText(u'\n' + changed.join(u'\n'), regular);
        }
        cursor.endEditBlock();
    }
    if (wider)
        setTabStops();
}

void MarkdownTable::setTabStops()
{
    // The default font is the fixed-width one set in buildLongText(), so one letter's advance
    // serves as the width of a character cell.
    const qreal cell = QFontMetricsF(m_longText->document()->defaultFont()).horizontalAdvance(u'M');
    QList<qreal> stops;
    qreal x = 0;
    // Two cells of space between columns; the last column needs no stop.
    for (qsizetype c = 0; c + 1 < m_columnChars.size(); ++c) {
        // Widths of 5, 3 and 8 characters at 7 pixels a cell give stops at 49 and 84.
        x += (m_columnChars[c] + 2) * cell;
        stops.append(x);
    }
    // Starts from the document's current option, so settings other than the tabs and the wrap mode
    // are kept. Without wrapping a row stays on one line and the tab stops line up.
    QTextOption option = m_longText->document()->defaultTextOption();
    option.setTabArray(stops);
    option.setWrapMode(QTextOption::NoWrap);
    m_longText->document()->setDefaultTextOption(option);
}
