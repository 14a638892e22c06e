#pragma once

#include "core/ResultRecords.h"

#include <QWidget>

#include <optional>

class BodySizeFollower;
class ContentLabel;
class ResultCardBackground;
class SelectableResultText;
class SpeakButton;
class SymbolIcon;

// One labelled alternative as a card: a coloured chip, the expression in the heavier weight
// with its note below, an optional speaker button, and copy and replace icons that show
// while the row is hovered. A double click on the card or the expression is the row action:
// replace when replacing is allowed, else copy. The owner keeps the hover state.
class AlternativeRow : public QWidget
{
    Q_OBJECT

public:
    AlternativeRow(const GrammarAlternative &alternative, bool canReplace, std::optional<int> listIndex,
                   QWidget *parent = nullptr);

    // The line breaks of the expression follow the text that was sent for translation.
    void setSourceText(const std::optional<QString> &sourceText);
    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }
    // Whether a selection in the expression offers asking the assistant.
    void setOffersAsk(bool offers);
    void setHighlightedWord(std::optional<int> index);
    // The text the speaker reads aloud; none: no speaker, and no room taken.
    void setSpeakText(const std::optional<QString> &text);
    std::optional<QString> speakText() const { return m_speakText; }
    // The speaker, once one has been offered (hidden again while none is).
    SpeakButton *speaker() const { return m_speaker; }

    const GrammarAlternative &alternative() const { return m_alternative; }
    bool canReplace() const { return m_canReplace; }
    // The chip colour's palette entry for a list position; gray without one.
    static QColor chipColor(std::optional<int> listIndex);

    ResultCardBackground *card() const { return m_card; }
    SelectableResultText *expressionText() const { return m_expression; }
    ContentLabel *chip() const { return m_chip; }
    ContentLabel *noteLabel() const { return m_note; }
    SymbolIcon *copyIcon() const { return m_copyIcon; }
    SymbolIcon *replaceIcon() const { return m_replaceIcon; }
    int chipFrameWidth() const;
    // The chip frame's width the label needs: the common width, or more where a word of the label
    // is wider than that leaves room for (a word is never cut). A list gives its rows the widest.
    int neededChipFrameWidth() const { return m_neededChipFrameWidth; }
    void setChipFrameWidth(int width);

Q_SIGNALS:
    void replaceRequested(const QString &expression);
    void copyRequested(const QString &expression);
    void hoverChanged(bool entered);
    void textSelected();
    void askRequested(const QString &selection, const QString &note);
    void neededChipFrameWidthChanged();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rowAction();
    void applyBodySize();
    void applyHover();

    GrammarAlternative m_alternative;
    bool m_canReplace;
    std::optional<int> m_listIndex;
    bool m_hovered = false;
    BodySizeFollower *m_bodySize;
    ResultCardBackground *m_card;
    QWidget *m_chipFrame;
    int m_neededChipFrameWidth = 0;
    ContentLabel *m_chip;
    SelectableResultText *m_expression;
    ContentLabel *m_note = nullptr;
    QWidget *m_speakerSlot;
    SpeakButton *m_speaker = nullptr;
    std::optional<QString> m_speakText;
    SymbolIcon *m_copyIcon;
    SymbolIcon *m_replaceIcon = nullptr;
};
