#pragma once

#include "panel/text/FrameCoalescer.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AlternativeRow;
class AlternativeRowList;
class ContentLabel;
class LiveGrammarState;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class RenderedMarkdown;
class ResultCardBackground;
class SelectableResultText;
class Spinner;
class SymbolIcon;
class UnifiedPanelState;

// The Refine tab: the original, a spinner until something usable arrives, the corrected text,
// the labelled alternatives and the explanation. Whether a double click replaces or copies is
// the state's `canReplace` (a stored correction shown again is not replaceable). Replacing goes
// through the panel state; copying is the host's, through `copyRequested`. The panel's title is
// kept in step on `panelState`, whichever window hosts the view.
class GrammarContent : public QWidget
{
    Q_OBJECT

public:
    GrammarContent(LiveGrammarState &state, UnifiedPanelState *panelState, QWidget *parent = nullptr);

    static QString titleText(const LiveGrammarState &state);
    // Equal under Unicode canonical equivalence.
    static bool sameText(const QString &a, const QString &b);

    // Applies a render waiting for the next frame.
    void flush();

    SelectableResultText *originalText() const { return m_original; }
    Spinner *spinner() const { return m_spinner; }
    QWidget *correctedSection() const { return m_correctedSection; }
    ContentLabel *correctedLabel() const { return m_correctedLabel; }
    ResultCardBackground *correctedCard() const { return m_correctedCard; }
    SelectableResultText *correctedText() const { return m_corrected; }
    SymbolIcon *correctedIcon() const { return m_correctedIcon; }
    QWidget *alternativesSection() const { return m_alternativesSection; }
    ContentLabel *alternativesLabel() const { return m_alternativesLabel; }
    QList<AlternativeRow *> alternativeRows() const;
    QWidget *explanationSection() const { return m_explanationSection; }
    ContentLabel *explanationLabel() const { return m_explanationLabel; }
    RenderedMarkdown *explanation() const { return m_explanation; }
    std::optional<QUuid> hoveredAlternativeId() const;

Q_SIGNALS:
    void copyRequested(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void updateTitle();
    void correctedAction();
    void replaceOrCopy(const QString &text, bool replace);

    LiveGrammarState &m_state;
    QPointer<UnifiedPanelState> m_panelState;
    FrameCoalescer m_coalescer;
    QScrollArea *m_scroll = nullptr;
    SelectableResultText *m_original;
    QWidget *m_spinnerRow;
    Spinner *m_spinner;
    QWidget *m_correctedSection;
    ContentLabel *m_correctedLabel;
    ResultCardBackground *m_correctedCard;
    SelectableResultText *m_corrected;
    SymbolIcon *m_correctedIcon;
    QWidget *m_alternativesSection;
    ContentLabel *m_alternativesLabel;
    AlternativeRowList *m_rows;
    QWidget *m_explanationSection;
    ContentLabel *m_explanationLabel;
    RenderedMarkdown *m_explanation;
};
