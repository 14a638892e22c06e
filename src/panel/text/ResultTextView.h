#pragma once

#include "panel/text/AttributedContent.h"
#include "panel/text/ResultSelectionAction.h"
#include "panel/text/ResultWordHit.h"

#include <QElapsedTimer>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Read-only, selectable result text that knows which word lies under the pointer.
// A single click reports the word (after the double-click interval when a double click means
// something), a double click reports itself, and a mouse selection offers the selection chip.
class ResultTextView : public QTextEdit
{
    Q_OBJECT

public:
    using WordClick = std::function<void(const std::optional<ResultWordHit> &)>;
    using Callback = std::function<void()>;

    explicit ResultTextView(QWidget *parent = nullptr);
    ~ResultTextView() override;

    WordClick onWordClick;
    Callback onDoubleClick;
    Callback onTextSelection;
    ResultSelectionAction::Kind selectionKind = ResultSelectionAction::Kind::Ask;
    ResultSelectionAction::Action onSelectionAction;

    ResultSelectionAction *selectionAction() const { return m_selectionAction; }

    // Shows `content`, keeping or clearing the selection: equal content changes nothing; a
    // change of attributes only, or (with `keepsSelectionOnAppend`) a text that grows from the
    // old one, keeps it where it still fits; anything else clears it and closes the chip.
    void applyContent(const AttributedContent &content, bool keepsSelectionOnAppend);
    const AttributedContent &content() const { return m_writer.content(); }
    // The string of the shown content, as selections and ranges count it.
    QString string() const { return m_string; }

    std::optional<ResultWordHit> wordHit(const QPointF &point) const;
    // Height of the content laid out at `width`, on a private copy of the document.
    int measuredHeight(qreal width);

    // Selected range of the view in UTF-16 units, as (location, length).
    TextHelpers::TextRange selectedRange() const;
    void setSelectedRange(const TextHelpers::TextRange &range);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void handleMouseDown(QMouseEvent *event, int clickCount);
    void reportPendingClick();

    AttributedDocumentWriter m_writer;
    QString m_string;
    ResultSelectionAction *m_selectionAction;
    QTimer m_pendingClick;
    std::optional<ResultWordHit> m_pendingHit;
    QString m_pressString;
    QString m_pressAnchor;
    int m_clickCount = 0;
    bool m_consumedPress = false;
    QElapsedTimer m_lastPress;
    QPointF m_lastPressPos;

    std::unique_ptr<QTextDocument> m_measurementText;
    std::unique_ptr<AttributedDocumentWriter> m_measurementWriter;
    bool m_measurementStale = true;
    int m_lastHeight = -1;
};
