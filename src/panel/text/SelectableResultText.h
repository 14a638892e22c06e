#pragma once

#include "panel/text/BodySizeFollower.h"
#include "panel/text/FrameCoalescer.h"
#include "panel/text/SelectableAttributedResultText.h"

#include <optional>

// A plain result text (correction, translation, alternative) in the body font, with an
// optional highlighted word (read aloud) and looked-up range, selectable with word clicks.
// A selection offers the "Ask AI" chip when the owner offers asking (`setOffersAsk`).
class SelectableResultText : public QWidget
{
    Q_OBJECT

public:
    explicit SelectableResultText(QWidget *parent = nullptr);

    // The attributed string shown for these values.
    static AttributedContent attributedText(const QString &text, int bodySize, bool bold,
                                            std::optional<int> highlightedWord,
                                            std::optional<TextHelpers::TextRange> lookupRange);

    // An explicit size; without one the view follows the window fonts of its ancestors.
    void setBodySize(int bodySize);
    void setText(const QString &text);
    void setBold(bool bold);
    void setHighlightedWord(std::optional<int> index);
    void setLookupRange(std::optional<TextHelpers::TextRange> range);

    void setWaitsForDoubleClick(bool waits) { m_view->setWaitsForDoubleClick(waits); }
    void setOffersAsk(bool offers) { m_view->setOffersSelectionAction(offers); }

    QString text() const { return m_text; }
    std::optional<int> highlightedWord() const { return m_highlightedWord; }
    // Applies a change that is waiting for the next frame.
    void flush() { m_coalescer.flush(); }
    ResultTextView *textView() const { return m_view->textView(); }

Q_SIGNALS:
    void wordClicked(const std::optional<ResultWordHit> &hit);
    void doubleClicked();
    void textSelected();
    void askRequested(const QString &selection, const QString &note);

private:
    void render();

    SelectableAttributedResultText *m_view;
    FrameCoalescer m_coalescer;
    BodySizeFollower *m_bodySize;
    QString m_text;
    bool m_bold = false;
    std::optional<int> m_highlightedWord;
    std::optional<TextHelpers::TextRange> m_lookupRange;
};
