#pragma once

#include "core/AssistantContext.h"
#include "panel/text/FrameCoalescer.h"
#include "panel/text/ResultWordHit.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AlternativeRow;
class AlternativeRowList;
class ContentLabel;
class LiveTranslationState;
class LiveWordLookupState;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class RenderedMarkdown;
class ResultCardBackground;
class SectionLabel;
class SelectableResultText;
class SelectableWordDefinition;
class SpeakButton;
class Spinner;
class SymbolIcon;
class UnifiedPanelState;
class WordMeaningPanel;

// The Translate tab: the original, then either the list of alternative translations with an
// explanation (rich form) or one translation card or dictionary-style definition (single
// form), and the word meaning card of a clicked word. English texts offer reading aloud, with
// the spoken word highlighted; reading stops when the view leaves the screen.
//
// The live panel hosts it with the panel state: replacing, word lookups and questions for the
// assistant go out through it. The history detail hosts it around a stored translation: nothing
// is replaced or asked, and a clicked word is only reported (`wordLookupRequested`). Copying is
// always the host's (`copyRequested`). Either way the panel's title is kept on `panelState`.
class TranslationContent : public QWidget
{
    Q_OBJECT

public:
    enum class Host { Panel, HistoryDetail };

    struct Lookup
    {
        AssistantContext::SelectionSource source;
        TextHelpers::TextRange range;
        bool operator==(const Lookup &) const = default;
    };

    // A window with less free room than this below the result grows for a word meaning.
    static constexpr int WordMeaningRoom = 160;

    TranslationContent(LiveTranslationState &state, LiveWordLookupState &wordLookupState, UnifiedPanelState *panelState,
                       Host host, QWidget *parent = nullptr);
    ~TranslationContent() override;

    static QString titleText(const LiveTranslationState &state);
    // Whether a window of these measured heights grows for the word meaning card.
    static bool needsRoomForWordMeaning(int viewportHeight, int contentHeight);

    void handleWordTap(const std::optional<ResultWordHit> &hit, const QString &text,
                       AssistantContext::SelectionSource side);
    void openWordMeaning(const QString &word, const QString &text);
    void clearLookup();
    void flush();

    // Whether a language's text is read aloud: its name contains "English", in any case.
    static bool speaksEnglish(const QString &language);
    // The original offers reading aloud: a word definition always, else an English source; both
    // only while read aloud is available.
    bool canSpeakOriginal() const;
    // The finished translation card offers it when the target is English.
    bool canSpeakTranslation() const;

    // The read-aloud buttons of the original and of the translation card, in slots that take no
    // room while the button is not offered.
    QWidget *originalSpeakerSlot() const { return m_originalSpeakerSlot; }
    QWidget *translationSpeakerSlot() const { return m_translationSpeakerSlot; }
    SpeakButton *originalSpeaker() const { return m_originalSpeaker; }
    SpeakButton *translationSpeaker() const { return m_translationSpeaker; }

    bool showsWordMeaning() const { return m_showWordMeaning; }
    std::optional<Lookup> highlightedLookup() const { return m_highlightedLookup; }
    std::optional<QUuid> hoveredAlternativeId() const;
    QScrollArea *scrollArea() const { return m_scroll; }
    SectionLabel *originalLabel() const { return m_originalLabel; }
    SelectableResultText *originalText() const { return m_originalText; }
    QWidget *richSection() const { return m_richSection; }
    QWidget *richSpinnerCard() const { return m_richSpinnerCard; }
    ContentLabel *richHint() const { return m_richHint; }
    QList<AlternativeRow *> alternativeRows() const;
    QWidget *partialCard() const { return m_partialCard; }
    SelectableResultText *partialText() const { return m_partialText; }
    QWidget *richLoadingRow() const { return m_richLoadingRow; }
    QWidget *explanationBlock() const { return m_explanationBlock; }
    RenderedMarkdown *explanation() const { return m_explanation; }
    QWidget *singleSection() const { return m_singleSection; }
    QWidget *translationHeader() const { return m_translationHeader; }
    SectionLabel *translationLabel() const { return m_translationLabel; }
    QWidget *singleSpinnerCard() const { return m_singleSpinnerCard; }
    ContentLabel *singleSpinnerLabel() const { return m_singleSpinnerLabel; }
    QWidget *definitionCard() const { return m_definitionCard; }
    SelectableWordDefinition *definition() const { return m_definition; }
    QWidget *definitionLoadingRow() const { return m_definitionLoadingRow; }
    ResultCardBackground *translationCard() const { return m_translationCard; }
    SelectableResultText *translationText() const { return m_translationText; }
    SymbolIcon *translationIcon() const { return m_translationIcon; }
    Spinner *translationSpinner() const { return m_translationSpinner; }
    WordMeaningPanel *wordMeaningPanel() const { return m_wordMeaning; }

Q_SIGNALS:
    void copyRequested(const QString &text);
    void wordLookupRequested(const QString &word, const QString &sentence);
    // The word meaning card needs more room than the window has.
    void growForWordMeaningRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();
    void renderOriginal();
    void renderRich();
    void renderSingle();
    void renderSpeakers();
    void renderSpokenWord();
    void updateTitle();
    void clearHighlight();
    void copyOrReplace();
    void replace(const QString &text);
    void copy(const QString &text);
    bool offersAsk(const QString &text) const;
    void askAssistant(const QString &selection, const QString &question, const QString &text,
                      AssistantContext::SelectionSource side);
    void scrollToWordMeaning();
    int contentHeight() const;
    std::optional<TextHelpers::TextRange> lookupRange(AssistantContext::SelectionSource side) const;
    bool originalClickable() const;
    bool translationClickable() const;

    LiveTranslationState &m_state;
    LiveWordLookupState &m_wordLookupState;
    QPointer<UnifiedPanelState> m_panelState;
    Host m_host;
    FrameCoalescer m_coalescer;

    bool m_showWordMeaning = false;
    std::optional<Lookup> m_highlightedLookup;

    QScrollArea *m_scroll = nullptr;
    QHBoxLayout *m_originalHeader;
    SectionLabel *m_originalLabel = nullptr;
    QString m_originalLabelKey;
    QWidget *m_originalSpeakerSlot;
    SpeakButton *m_originalSpeaker;
    SelectableResultText *m_originalText;

    QWidget *m_richSection;
    QWidget *m_richSpinnerCard;
    ContentLabel *m_richHint;
    AlternativeRowList *m_rows;
    QWidget *m_partialCard;
    SelectableResultText *m_partialText;
    QWidget *m_richLoadingRow;
    QWidget *m_explanationBlock;
    RenderedMarkdown *m_explanation;

    QWidget *m_singleSection;
    QWidget *m_translationHeader;
    QHBoxLayout *m_translationHeaderLayout;
    SectionLabel *m_translationLabel = nullptr;
    QString m_translationLabelKey;
    QWidget *m_translationSpeakerSlot;
    SpeakButton *m_translationSpeaker;
    QWidget *m_singleSpinnerCard;
    ContentLabel *m_singleSpinnerLabel;
    QWidget *m_definitionCard;
    SelectableWordDefinition *m_definition;
    QWidget *m_definitionLoadingRow;
    ResultCardBackground *m_translationCard;
    SelectableResultText *m_translationText;
    SymbolIcon *m_translationIcon;
    Spinner *m_translationSpinner;

    WordMeaningPanel *m_wordMeaning;
};
