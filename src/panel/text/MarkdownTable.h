#pragma once

#include <QFrame>
#include <QStringList>

// A pipe table drawn as a grid: a header row on the control background, then the body rows
// with faint dividers, inside a rounded outline.
class MarkdownTable : public QFrame
{
    Q_OBJECT

public:
    struct Parsed {
        QStringList header;
        QList<QStringList> rows;
        bool operator==(const Parsed &) const = default;
    };

    MarkdownTable(const QStringList &lines, int bodySize, QWidget *parent = nullptr);

    // Header and body rows; separator rows are skipped wherever they stand and body rows are
    // padded or cut to the header's width. Fewer than two lines give an empty header.
    static Parsed parse(const QStringList &lines);
    static QStringList cells(const QString &line);

    // Shows other lines; rows that only grew in number are added to the grid in place.
    void setLines(const QStringList &lines);
    const Parsed &parsed() const { return m_parsed; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void addRow(const QStringList &cells, bool header);
    void addToGrid(QWidget *widget, int row, int column, int columnSpan);

    Parsed m_parsed;
    int m_bodySize;
    class QGridLayout *m_grid = nullptr;
    QList<QList<class InlineLabel *>> m_cells;
    int m_nextGridRow = 0;
};
