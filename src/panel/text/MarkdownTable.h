#pragma once

#include "panel/text/MarkdownBlockScanner.h"

#include <QFrame>
#include <QStringList>

// A pipe table drawn as a grid: a header row on the control background, then the body rows
// with faint dividers, inside a rounded outline. Every cell of the grid is a label of its own,
// so a table of more than MaxGridCells cells is shown as text instead: one read-only view of a
// bounded height that scrolls, a row a line and the cells at tab stops, laid out only where seen
// and copied as tab-separated rows.
class MarkdownTable : public QFrame
{
    Q_OBJECT

public:
    struct Parsed
    {
        QStringList header;
        QList<QStringList> rows;
        bool operator==(const Parsed &) const = default;
    };

    // Cells, the header's included, up to which the table is a grid.
    static constexpr qsizetype MaxGridCells = MarkdownBlockScanner::MaxTableGridCells;
    // Lines the text of a longer table shows at once.
    static constexpr int LongTableLines = 14;

    MarkdownTable(const QStringList &lines, int bodySize, QWidget *parent = nullptr);

    // Header and body rows; separator rows are skipped wherever they stand and body rows are
    // padded or cut to the header's width. Fewer than two lines give an empty header.
    static Parsed parse(const QStringList &lines);
    static QStringList cells(const QString &line);

    // Shows other lines; rows that only grew in number are added to the grid in place.
    void setLines(const QStringList &lines);
    const Parsed &parsed() const { return m_parsed; }
    // The text view of a table past MaxGridCells; null for a grid.
    class QPlainTextEdit *longText() const;
    // A row of the text view: the cells' words without their Markdown, tab-separated.
    static QString textRow(const QStringList &cells);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void buildLongText();
    // Writes rows[from..] of m_parsed into the text view, and sets its tab stops for widths.
    void writeLongRows(qsizetype from);
    void setTabStops();
    void addRow(const QStringList &cells, bool header);
    void addToGrid(QWidget *widget, int row, int column, int columnSpan);

    Parsed m_parsed;
    int m_bodySize;
    class QGridLayout *m_grid = nullptr;
    QList<QList<class InlineLabel *>> m_cells;
    int m_nextGridRow = 0;
    class LongTableText *m_longText = nullptr;
    // Widest cell of each column in the text view, in character cells.
    QList<int> m_columnChars;
};
