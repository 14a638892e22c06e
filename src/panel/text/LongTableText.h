#pragma once

#include "panel/text/AttributedContent.h"

#include <QPlainTextEdit>
#include <QTextObjectInterface>

// The text of a long table: read-only, never wrapped, a bounded height that scrolls, and copied
// as plain text. A plain text view lays out only the lines it shows.
class LongTableText : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LongTableText(QWidget *parent = nullptr);

    // Shows `table`; only the rows from the first that changed are written, in one edit.
    void setTable(const AttributedLongTable &table);
    // Whether a selection around the view (the whole message's) holds the table.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    // The size of a table's object in a document `width` wide: its lines, the margins, room for
    // the horizontal scroll bar and a pixel of outline on each side.
    static QSizeF objectSize(const QTextFormat &format, qreal width);
    // Where the view sits inside its object's rectangle, within the outline.
    static constexpr int Outline = 2;
    static constexpr int DocumentMargin = 4;

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void applyColors();

    QStringList m_rows;
    QTextCharFormat m_header;
    QTextCharFormat m_body;
    QList<qreal> m_tabStops;
    bool m_highlighted = false;
};

// Sizes a document's long table objects and draws their outline; the table's LongTableText is
// laid over the object by the view that shows the document.
class LongTableObjectHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit LongTableObjectHandler(QObject *parent = nullptr);
    // Registers a handler, owned by the document, with the document's layout.
    static void install(QTextDocument *document);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;
};
