#include "panel/text/MarkdownTable.h"

#include "panel/text/InlineLabel.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/TextHelpers.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

// Space above and below the outline.
constexpr int VerticalGap = 4;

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
    const QRectF outline = QRectF(rect()).adjusted(0.5, VerticalGap + 0.5, -0.5, -VerticalGap - 0.5);
    painter.drawRoundedRect(outline, 6, 6);
}

void MarkdownTable::setLines(const QStringList &lines)
{
    const Parsed next = parse(lines);
    if (next == m_parsed)
        return;
    const bool grows = !next.header.isEmpty() && next.header == m_parsed.header && next.rows.size() >= m_parsed.rows.size();
    if (!grows) {
        m_parsed = next;
        rebuild();
        return;
    }
    for (qsizetype r = 0; r < m_parsed.rows.size(); ++r) {
        for (qsizetype c = 0; c < next.header.size(); ++c) {
            if (next.rows[r][c] != m_parsed.rows[r][c])
                m_cells[r + 1][c]->setRuns(inlineMarkdown(next.rows[r][c]));
        }
    }
    for (qsizetype r = m_parsed.rows.size(); r < next.rows.size(); ++r)
        addRow(next.rows[r], false);
    m_parsed = next;
}

void MarkdownTable::rebuild()
{
    delete m_grid;
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_grid = nullptr;
    m_cells.clear();
    m_nextGridRow = 0;
    if (m_parsed.header.isEmpty()) {
        // Shows nothing at all: no outline, no padding.
        setFixedHeight(0);
        hide();
        return;
    }
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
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
    addToGrid(headerBackground, 0, 0, columns);
    for (int c = 0; c < columns; ++c)
        m_grid->setColumnStretch(c, 1);
    addRow(m_parsed.header, true);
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
