#pragma once

#include "panel/text/AttributedContent.h"
#include "panel/text/InlineMarkdown.h"

#include <QTextDocument>
#include <QWidget>

// Selectable text of one line's inline Markdown, white space kept; long words break inside
// so they never widen the panel. Only web links open. Much lighter than a text edit, since an
// explanation holds one per line and streaming creates them often.
class InlineLabel : public QWidget
{
    Q_OBJECT

public:
    InlineLabel(const QString &markdown, const QFont &font, QWidget *parent = nullptr);
    InlineLabel(const InlineText &runs, const QFont &font, QWidget *parent = nullptr);

    void setRuns(const InlineText &runs);
    const AttributedContent &content() const { return m_writer.content(); }
    QString text() const { return m_writer.content().string(); }
    QString selectedText() const;
    void setSelection(int anchor, int position);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int positionAt(const QPointF &point) const;
    QString anchorAt(const QPointF &point) const;

    mutable QTextDocument m_document;
    // Heights for the last widths asked; a layout asks again and again while text streams.
    mutable QList<QPair<int, int>> m_heights;
    mutable int m_idealWidth = -1;
    AttributedDocumentWriter m_writer;
    QFont m_font;
    int m_anchor = 0;
    int m_position = 0;
    bool m_selecting = false;
};
