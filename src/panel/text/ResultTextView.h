#pragma once

#include "panel/text/AttributedContent.h"
#include "panel/text/ResultSelectionAction.h"
#include "panel/text/ResultWordHit.h"

#include <QElapsedTimer>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

// Read-only, selectable result text that knows which word lies under the pointer.
// A single click reports the word, a mouse selection reports itself and, where the owner offers
// it, shows the selection chip. With `waitsForDoubleClick` a double click is the owner's: it is
// reported instead of selecting a word, and a single click is reported only once the
// double-click interval has passed, so one gesture never reports both.
class ResultTextView : public QTextEdit
{
    Q_OBJECT
    Q_PROPERTY(bool waitsForDoubleClick READ waitsForDoubleClick WRITE setWaitsForDoubleClick)
    Q_PROPERTY(bool offersSelectionAction READ offersSelectionAction WRITE setOffersSelectionAction)
    Q_PROPERTY(ResultSelectionAction::Kind selectionKind READ selectionKind WRITE setSelectionKind)

public:
    explicit ResultTextView(QWidget *parent = nullptr);
    ~ResultTextView() override;

    bool waitsForDoubleClick() const { return m_waitsForDoubleClick; }
    void setWaitsForDoubleClick(bool waits) { m_waitsForDoubleClick = waits; }
    // Whether a mouse selection shows the chip; without it the text is only selectable.
    bool offersSelectionAction() const { return m_offersSelectionAction; }
    void setOffersSelectionAction(bool offers) { m_offersSelectionAction = offers; }
    ResultSelectionAction::Kind selectionKind() const { return m_selectionKind; }
    void setSelectionKind(ResultSelectionAction::Kind kind) { m_selectionKind = kind; }

    ResultSelectionAction *selectionAction() const { return m_selectionAction; }

    // Shows `content`, keeping or clearing the selection: equal content changes nothing; a
    // change of attributes only, or (with `keepsSelectionOnAppend`) a text that grows from the
    // old one, keeps it where it still fits; anything else clears it and closes the chip.
    // `sameBlocks`: leading blocks known to equal the shown ones (see AttributedDocumentWriter).
    void applyContent(const AttributedContent &content, bool keepsSelectionOnAppend, qsizetype sameBlocks = 0);
    const AttributedContent &content() const { return m_writer.content(); }
    // The string of the shown content, as selections and ranges count it.
    QString string() const { return m_string; }

    std::optional<ResultWordHit> wordHit(const QPointF &point) const;
    // Height of the content laid out at `width`, on a private copy of the document.
    int measuredHeight(qreal width);

    // The selection as plain text, a long table in it as its rows.
    QString selectedPlainText() const;

    // Selected range of the view in UTF-16 units, as (location, length).
    TextHelpers::TextRange selectedRange() const;
    void setSelectedRange(const TextHelpers::TextRange &range);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A single click, with the word under it or none.
    void wordClicked(const std::optional<ResultWordHit> &hit);
    void doubleClicked();
    // A mouse selection ended non-empty.
    void textSelected();
    // The chip was sent: the selection as plain text, and the user's note.
    void selectionActionSent(const QString &selection, const QString &note);

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void handleMouseDown(QMouseEvent *event, int clickCount);
    void reportPendingClick();
    // Gives each long table of the content from block `first` on its view, and drops the rest.
    void updateLongTables(qsizetype first);
    // Lays each table's view over its object, and marks those the selection holds.
    void placeLongTables();
    void highlightLongTables();

    bool m_waitsForDoubleClick = false;
    bool m_offersSelectionAction = false;
    ResultSelectionAction::Kind m_selectionKind = ResultSelectionAction::Kind::Ask;
    AttributedDocumentWriter m_writer;
    QString m_string;
    // Where each block's text starts in m_string: a change rebuilds the string from there.
    std::vector<qsizetype> m_blockStarts;
    ResultSelectionAction *m_selectionAction;
    QTimer m_pendingClick;
    std::optional<ResultWordHit> m_pendingHit;
    QString m_pressString;
    QString m_pressAnchor;
    int m_clickCount = 0;
    bool m_consumedPress = false;
    QElapsedTimer m_lastPress;
    QPointF m_lastPressPos;

    // A long table is one object in the document with its own view laid over it: a plain text
    // view lays out only the rows it shows.
    struct LongTable
    {
        qsizetype block = 0;
        class LongTableText *view = nullptr;
    };
    std::vector<LongTable> m_longTables;
    bool m_writing = false;

    std::unique_ptr<QTextDocument> m_measurementText;
    std::unique_ptr<AttributedDocumentWriter> m_measurementWriter;
    bool m_measurementStale = true;
    int m_lastHeight = -1;
};
