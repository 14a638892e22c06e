/*
 * Builds the widgets of both translation forms once and afterwards only shows, hides and refills
 * them from `LiveTranslationState`. The content signals of the state go to `m_coalescer`, whose
 * `renderDue` runs `render()`: the original first, then the rich or the single form, then the
 * read-aloud parts, which also refresh alone when the service reports a change. A word click runs
 * through `handleWordTap` and `openWordMeaning`, which share two pieces of state: the highlighted
 * range and the flag that keeps the meaning card open. They are separate so that the highlight can
 * go while the card stays. Requests leave through the panel state when the live panel is the host,
 * and as signals otherwise.
 */
#include "panel/content/TranslationContent.h"

#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/AlternativeRow.h"
#include "panel/content/AlternativeRowList.h"
#include "panel/content/ContentLabel.h"
#include "panel/content/ContentScaffold.h"
#include "panel/content/ResultCardBackground.h"
#include "panel/content/SelectableWordDefinition.h"
#include "panel/content/Spinner.h"
#include "panel/content/SymbolIcon.h"
#include "panel/content/WordMeaningPanel.h"
#include "panel/text/BodySizeFollower.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/PlainText.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/SectionLabel.h"
#include "panel/text/SelectableResultText.h"
#include "panel/text/TextHelpers.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/SpeakButton.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using Hue = SystemColors::Hue;
using Paint = ResultCardBackground::Paint;
using Source = AssistantContext::SelectionSource;

namespace {

// The neutral frame shared by the original card and the definition card; the translation card is
// tinted blue instead.
constexpr Paint framedFill{Hue::ControlBackground, 1.0};
constexpr Paint framedStroke{Hue::Separator, 0.5};

// `label` must not be null: it receives the label, which starts empty. The rich form sets its text
// once, while the single form sets it on each render because the wording depends on whether a word
// is being looked up.
QWidget *makeSpinnerCard(QWidget *parent, ContentLabel **label)
{
    QVBoxLayout *layout = nullptr;
    ResultCardBackground *card = ContentScaffold::makeCard(parent, Paint{Hue::Blue, 0.06}, std::nullopt, 12, &layout);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new Spinner(Spinner::Size::Small, card));
    *label = new ContentLabel(QString(), 13, QFont::Normal, ContentLabel::Tone::Secondary, card);
    row->addWidget(*label, 1);
    layout->addLayout(row);
    return card;
}

// The caller gives the padding because the surroundings differ: the rich section needs none, while
// the definition card has no padding of its own and passes 14 at the sides and 10 below.
QWidget *makeLoadingRow(QWidget *parent, const QMargins &padding)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(padding);
    layout->setSpacing(6);
    layout->addWidget(new Spinner(Spinner::Size::Mini, row));
    layout->addWidget(new ContentLabel(QObject::tr("Loading..."), 11, QFont::Normal, ContentLabel::Tone::Tertiary, row),
                      1);
    return row;
}

// Starts hidden; `renderSpeakers` decides when it shows. The visibility is switched on the slot,
// not on the button inside it.
QWidget *makeSlot(QWidget *parent)
{
    auto *slot = new QWidget(parent);
    auto *layout = new QHBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    slot->hide();
    return slot;
}

// Without a service nothing is being read; making one while the process winds down would be wrong.
void stopReadingAloud()
{
    if (SharedInstance<ReadAloudService>::exists())
        ReadAloudService::shared().stop();
}

// Needs a slot from `makeSlot`, since the button is added to the layout that function installs.
SpeakButton *makeSpeaker(QWidget *slot, const QString &text)
{
    auto *button = new SpeakButton(text, slot);
    slot->layout()->addWidget(button);
    return button;
}

} // namespace

// Both state objects are kept by reference and must outlive this widget. The panel state may be
// null or go away earlier, so it is checked at each direct use. The order of the sections here is
// their order on screen.
TranslationContent::TranslationContent(LiveTranslationState &state, LiveWordLookupState &wordLookupState,
                                       UnifiedPanelState *panelState, Host host, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_wordLookupState(wordLookupState)
    , m_panelState(panelState)
    , m_host(host)
{
    // Sets `m_scroll`, so it has to come before the scroll area's widget is read on the next line.
    QVBoxLayout *column = ContentScaffold::makeScrollColumn(this, &m_scroll, 16, 16);
    QWidget *body = m_scroll->widget();

    // Original.
    QVBoxLayout *originalLayout = nullptr;
    QWidget *originalSection = ContentScaffold::makeSection(body, 6, &originalLayout);
    // Holds only the stretch and the speaker slot for now. `renderOriginal` inserts the label at
    // index 0, which puts the label at the left and the speaker at the right.
    m_originalHeader = new QHBoxLayout;
    m_originalHeader->setContentsMargins(0, 0, 0, 0);
    m_originalHeader->addStretch();
    m_originalSpeakerSlot = makeSlot(originalSection);
    m_originalSpeaker = makeSpeaker(m_originalSpeakerSlot, state.originalText());
    m_originalHeader->addWidget(m_originalSpeakerSlot);
    originalLayout->addLayout(m_originalHeader);
    QVBoxLayout *originalCardLayout = nullptr;
    ResultCardBackground *originalCard =
        ContentScaffold::makeCard(originalSection, framedFill, framedStroke, 12, &originalCardLayout);
    m_originalText = new SelectableResultText(originalCard);
    originalCardLayout->addWidget(m_originalText);
    originalLayout->addWidget(originalCard);
    column->addWidget(originalSection);
    // Clickability is tested at the click, not when connecting, because the text and its language
    // change during the life of the view. An empty hit is passed on too and closes an open
    // meaning.
    connect(m_originalText, &SelectableResultText::wordClicked, this, [this](const std::optional<ResultWordHit> &hit) {
        if (originalClickable())
            handleWordTap(hit, m_state.originalText(), Source::Original);
    });
    // Selecting text drops the highlighted word but leaves its meaning card open.
    connect(m_originalText, &SelectableResultText::textSelected, this, &TranslationContent::clearHighlight);
    connect(m_originalText, &SelectableResultText::askRequested, this,
            [this](const QString &selection, const QString &note) {
                askAssistant(selection, note, m_state.translatedText(), Source::Original);
            });

    // Rich form.
    QVBoxLayout *richLayout = nullptr;
    m_richSection = ContentScaffold::makeSection(body, 8, &richLayout);
    ContentLabel *richSpinnerLabel = nullptr;
    m_richSpinnerCard = makeSpinnerCard(m_richSection, &richSpinnerLabel);
    richSpinnerLabel->setText(tr("Translating..."));
    richLayout->addWidget(m_richSpinnerCard);
    m_richHint = new ContentLabel(QString(), 10, QFont::Bold, ContentLabel::Tone::Secondary, m_richSection);
    richLayout->addWidget(m_richHint);
    m_rows = new AlternativeRowList(m_richSection);
    richLayout->addWidget(m_rows);
    connect(m_rows, &AlternativeRowList::replaceRequested, this, &TranslationContent::replace);
    connect(m_rows, &AlternativeRowList::copyRequested, this, &TranslationContent::copy);
    connect(m_rows, &AlternativeRowList::textSelected, this, &TranslationContent::clearHighlight);
    // Each row sends its own expression as the translation, so the assistant is asked about the
    // alternative the user selected in and not about the state's translated text.
    connect(m_rows, &AlternativeRowList::askRequested, this,
            [this](const QString &selection, const QString &note, const QString &expression) {
                askAssistant(selection, note, expression, Source::Translation);
            });
    QVBoxLayout *partialLayout = nullptr;
    m_partialCard = ContentScaffold::makeCard(m_richSection, Paint{Hue::Green, 0.05}, std::nullopt, 10, &partialLayout);
    m_partialText = new SelectableResultText(m_partialCard);
    m_partialText->setBold(true);
    partialLayout->addWidget(m_partialText);
    richLayout->addWidget(m_partialCard);
    m_richLoadingRow = makeLoadingRow(m_richSection, {});
    richLayout->addWidget(m_richLoadingRow);
    QVBoxLayout *explanationLayout = nullptr;
    m_explanationBlock = ContentScaffold::makeSection(m_richSection, 8, &explanationLayout);
    explanationLayout->addWidget(ContentScaffold::makeDivider(m_explanationBlock));
    explanationLayout->addWidget(
        new ContentLabel(tr("Explanation"), 10, QFont::Bold, ContentLabel::Tone::Secondary, m_explanationBlock));
    m_explanation = new RenderedMarkdown(m_explanationBlock);
    ContentScaffold::followBodyFont(m_explanation);
    explanationLayout->addWidget(m_explanation);
    richLayout->addWidget(m_explanationBlock);
    column->addWidget(m_richSection);

    // Single form.
    QVBoxLayout *singleLayout = nullptr;
    m_singleSection = ContentScaffold::makeSection(body, 6, &singleLayout);
    m_translationHeader = new QWidget(m_singleSection);
    m_translationHeaderLayout = new QHBoxLayout(m_translationHeader);
    m_translationHeaderLayout->setContentsMargins(0, 0, 0, 0);
    m_translationHeaderLayout->addStretch();
    m_translationSpeakerSlot = makeSlot(m_translationHeader);
    m_translationSpeaker = makeSpeaker(m_translationSpeakerSlot, state.translatedText());
    m_translationHeaderLayout->addWidget(m_translationSpeakerSlot);
    singleLayout->addWidget(m_translationHeader);
    m_singleSpinnerCard = makeSpinnerCard(m_singleSection, &m_singleSpinnerLabel);
    singleLayout->addWidget(m_singleSpinnerCard);

    QVBoxLayout *definitionLayout = nullptr;
    m_definitionCard = ContentScaffold::makeCard(m_singleSection, framedFill, framedStroke, 0, &definitionLayout);
    m_definition = new SelectableWordDefinition(m_definitionCard);
    // The card itself has padding 0 so that the text and the loading row can have different
    // margins: 14 all round for the text, and no top margin for the row that follows it.
    auto *definitionPadding = new QVBoxLayout;
    definitionPadding->setContentsMargins(14, 14, 14, 14);
    definitionPadding->addWidget(m_definition);
    definitionLayout->addLayout(definitionPadding);
    m_definitionLoadingRow = makeLoadingRow(m_definitionCard, {14, 0, 14, 10});
    definitionLayout->addWidget(m_definitionLoadingRow);
    singleLayout->addWidget(m_definitionCard);
    connect(m_definition, &SelectableWordDefinition::textSelected, this, &TranslationContent::clearHighlight);
    connect(m_definition, &SelectableWordDefinition::askRequested, this,
            [this](const AssistantContext &context, const QString &note) {
                // Tested at each request: the QPointer turns null once the panel state is
                // destroyed, and the history detail may not have one. The definition supplies the
                // finished context, so `askAssistant` is not involved.
                if (m_panelState)
                    m_panelState->requestAskAssistant(context, note);
            });

    // Put together here rather than with `makeCard`, which hands out a vertical layout, because
    // the text and its marker stand side by side.
    m_translationCard = new ResultCardBackground(Paint{Hue::Blue, 0.08}, m_singleSection);
    m_translationCard->setStroke(Paint{Hue::Blue, 0.15});
    auto *translationRow = new QHBoxLayout(m_translationCard);
    translationRow->setContentsMargins(12, 12, 12, 12);
    translationRow->setSpacing(8);
    m_translationText = new SelectableResultText(m_translationCard);
    translationRow->addWidget(m_translationText, 1, Qt::AlignTop);
    auto *marker = new QVBoxLayout;
    marker->setContentsMargins(0, 2, 0, 0);
    m_translationIcon = new SymbolIcon(QStringLiteral("arrow.turn.down.left"), 14, m_translationCard);
    // Lets a double click on the icon fall through to the card beneath, where it copies or
    // replaces like a double click on the card's free area.
    m_translationIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_translationSpinner = new Spinner(Spinner::Size::Mini, m_translationCard);
    marker->addWidget(m_translationIcon);
    marker->addWidget(m_translationSpinner);
    translationRow->addLayout(marker);
    translationRow->setAlignment(marker, Qt::AlignTop);
    singleLayout->addWidget(m_translationCard);
    connect(m_translationCard, &ResultCardBackground::doubleClicked, this, &TranslationContent::copyOrReplace);
    // The text reports its own double clicks, so completeness is tested here; for the card,
    // `renderSingle` switches the action with `setHasDoubleClickAction`. Without the test an
    // unfinished translation could be copied or put in place of the original.
    connect(m_translationText, &SelectableResultText::doubleClicked, this, [this] {
        if (m_state.isComplete())
            copyOrReplace();
    });
    connect(m_translationText, &SelectableResultText::wordClicked, this,
            [this](const std::optional<ResultWordHit> &hit) {
                if (translationClickable())
                    handleWordTap(hit, m_state.translatedText(), Source::Translation);
            });
    connect(m_translationText, &SelectableResultText::textSelected, this, &TranslationContent::clearHighlight);
    connect(m_translationText, &SelectableResultText::askRequested, this,
            [this](const QString &selection, const QString &note) {
                askAssistant(selection, note, m_state.translatedText(), Source::Translation);
            });
    column->addWidget(m_singleSection);

    // Word meaning.
    m_wordMeaning = new WordMeaningPanel(wordLookupState, body);
    m_wordMeaning->setObjectName(QStringLiteral("word_meaning"));
    m_wordMeaning->setOffersAsk(host == Host::Panel);
    m_wordMeaning->hide();
    connect(m_wordMeaning, &WordMeaningPanel::dismissRequested, this, &TranslationContent::clearLookup);
    connect(m_wordMeaning, &WordMeaningPanel::textSelected, this, &TranslationContent::clearHighlight);
    connect(m_wordMeaning, &WordMeaningPanel::askRequested, this,
            [this](const AssistantContext &context, const QString &note) {
                if (m_panelState)
                    m_panelState->requestAskAssistant(context, note);
            });
    column->addWidget(m_wordMeaning);

    column->addWidget(ContentScaffold::makeBottomMarker(body, QStringLiteral("translation_bottom")));
    column->addStretch();

    // The list is deduced as a single pointer-to-member type, so a signal added to it must have
    // the same signature as the others. A property that `render()` reads needs its signal here, or
    // its change stays unseen until something else causes a render.
    const auto request = [this] { m_coalescer.request(); };
    for (auto signal :
         {&LiveTranslationState::originalTextChanged, &LiveTranslationState::translatedTextChanged,
          &LiveTranslationState::sourceLanguageChanged, &LiveTranslationState::targetLanguageChanged,
          &LiveTranslationState::isCompleteChanged, &LiveTranslationState::canReplaceChanged,
          &LiveTranslationState::isWordDefinitionChanged, &LiveTranslationState::isSourceNativeChanged,
          &LiveTranslationState::isRichModeChanged, &LiveTranslationState::alternativesChanged,
          &LiveTranslationState::partialTranslationChanged, &LiveTranslationState::explanationMarkdownChanged})
        connect(&state, signal, this, request);
    // The title does not wait for the coalescer; it is set directly when these signals arrive, and
    // again in `showEvent`.
    connect(&state, &LiveTranslationState::isCompleteChanged, this, &TranslationContent::updateTitle);
    connect(&state, &LiveTranslationState::translatedTextChanged, this, &TranslationContent::updateTitle);
    // A new capture closes the meaning of a word of the old one.
    connect(&state, &LiveTranslationState::originalTextChanged, this, &TranslationContent::clearLookup);
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &TranslationContent::render);

    // A key saved or removed, or another learning language, shows or hides the speakers at once.
    ReadAloudService &readAloud = ReadAloudService::shared();
    // These three refresh only the speakers or the spoken word, so the highlight can move from
    // word to word without a full render.
    connect(&readAloud, &ReadAloudService::availabilityChanged, this, &TranslationContent::renderSpeakers);
    connect(&readAloud, &ReadAloudService::activeTextChanged, this, &TranslationContent::renderSpokenWord);
    connect(&readAloud, &ReadAloudService::highlightedWordChanged, this, &TranslationContent::renderSpokenWord);
    // Fills the widgets from what the state already holds, as a stored translation may never send
    // a change signal. It has to come last, since it touches widgets from each section above.
    render();
}

// Needed besides `hideEvent`: once this destructor has finished, hiding by the base class no
// longer reaches the override. A view that is not visible leaves the service alone, so it does not
// cut off what another view is reading.
TranslationContent::~TranslationContent()
{
    // Taken off the screen by its host (a tab switch, another history record).
    if (isVisible())
        stopReadingAloud();
}

// Unfinished states come first, because the languages and the word are shown only for a finished
// result. Finished, English to German gives "🌐 English → German", and a looked-up " run " gives "📖
// run".
QString TranslationContent::titleText(const LiveTranslationState &state)
{
    if (!state.isComplete())
        return state.isWordDefinition() ? tr("Looking up...") : tr("Translating...");
    if (state.isWordDefinition())
        return QStringLiteral("📖 ") + state.originalText().trimmed();
    return QStringLiteral("🌐 ") + state.sourceLanguage() + QStringLiteral(" → ") + state.targetLanguage();
}

QList<AlternativeRow *> TranslationContent::alternativeRows() const
{
    return m_rows->rows();
}

std::optional<QUuid> TranslationContent::hoveredAlternativeId() const
{
    return m_rows->hoveredAlternativeId();
}

// With a viewport of 400, content of 300 leaves 100, less than 160, so the window grows; content
// of 240 leaves exactly 160 and it does not. Content taller than the viewport gives a negative
// rest and grows too. A viewport height of 0 means there is no usable measurement, and the answer
// is no.
bool TranslationContent::needsRoomForWordMeaning(int viewportHeight, int contentHeight)
{
    return viewportHeight > 0 && viewportHeight - contentHeight < WordMeaningRoom;
}

bool TranslationContent::speaksEnglish(const QString &language)
{
    return language.contains(QLatin1String("English"), Qt::CaseInsensitive);
}

bool TranslationContent::canSpeakOriginal() const
{
    return ReadAloudService::shared().isAvailable()
        && (m_state.isWordDefinition() || speaksEnglish(m_state.sourceLanguage()));
}

// Says nothing about word definitions; `renderSpeakers` excludes those before showing the button.
bool TranslationContent::canSpeakTranslation() const
{
    return m_state.isComplete() && !m_state.translatedText().isEmpty() && ReadAloudService::shared().isAvailable()
        && speaksEnglish(m_state.targetLanguage());
}

// The coalescer goes first: a pending render hands the current texts to the widgets, which then
// flush them. The rows are also read only after it, since that render may change the list.
void TranslationContent::flush()
{
    m_coalescer.flush();
    for (SelectableResultText *text : {m_originalText, m_partialText, m_translationText})
        text->flush();
    for (AlternativeRow *row : m_rows->rows())
        row->expressionText()->flush();
    m_explanation->flush();
    m_definition->flush();
    m_wordMeaning->flush();
}

// Sets the title each time the view appears, as the state may have nothing to report at that
// moment.
void TranslationContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTitle();
}

// `spontaneous()` is true for events from the window system, such as minimising, and false when
// the application itself hides the widget.
void TranslationContent::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The panel closing or its window hidden; a minimised window is still open.
    if (!event->spontaneous())
        stopReadingAloud();
}

void TranslationContent::updateTitle()
{
    ContentScaffold::updatePanelTitle(m_panelState, titleText(m_state));
}

// `isSourceNative` picks the side whose words can be looked up: this one when the source is not
// native, the translation when it is, so the two are never clickable together. The original can be
// clicked while the translation is still running; the translation must be complete because its
// text still changes until then.
bool TranslationContent::originalClickable() const
{
    return !m_state.isSourceNative() && TextHelpers::isMostlyLatin(m_state.originalText());
}

bool TranslationContent::translationClickable() const
{
    return m_state.isComplete() && m_state.isSourceNative() && TextHelpers::isMostlyLatin(m_state.translatedText());
}

// `text` is the translation that would go along with the question. While it is empty or unfinished
// there is nothing complete to ask about. Word definitions are refused here because `renderSingle`
// decides for them separately.
bool TranslationContent::offersAsk(const QString &text) const
{
    return m_host == Host::Panel && m_panelState && m_state.isComplete() && !m_state.isWordDefinition()
        && !text.isEmpty();
}

// Gives the side without the highlight no range. As both texts are set from this on rendering, a
// word picked in one text removes the mark from the other.
std::optional<TextHelpers::TextRange> TranslationContent::lookupRange(Source side) const
{
    if (m_highlightedLookup && m_highlightedLookup->source == side)
        return m_highlightedLookup->range;
    return std::nullopt;
}

// A word definition overrides rich mode and uses the single form. The speakers and the spoken word
// come last because `renderRich` may have just changed the rows they go through.
void TranslationContent::render()
{
    renderOriginal();
    const bool rich = m_state.isRichMode() && !m_state.isWordDefinition();
    m_richSection->setVisible(rich);
    m_singleSection->setVisible(!rich);
    if (rich)
        renderRich();
    else
        renderSingle();
    m_wordMeaning->setVisible(m_showWordMeaning);
    renderSpeakers();
    renderSpokenWord();
}

void TranslationContent::renderSpeakers()
{
    m_originalSpeaker->setText(m_state.originalText());
    m_originalSpeakerSlot->setVisible(canSpeakOriginal());
    m_translationSpeaker->setText(m_state.translatedText());
    m_translationSpeakerSlot->setVisible(!m_state.isWordDefinition() && canSpeakTranslation());
    // Unlike the translation card, the rows do not wait for completion: an alternative already
    // listed can be read aloud while others are still arriving.
    const bool speakRows = ReadAloudService::shared().isAvailable() && speaksEnglish(m_state.targetLanguage());
    for (AlternativeRow *row : m_rows->rows())
        row->setSpeakText(speakRows ? std::optional(row->alternative().expression) : std::nullopt);
}

void TranslationContent::renderSpokenWord()
{
    const ReadAloudService &readAloud = ReadAloudService::shared();
    // The index is looked up with the raw text, the same string `renderSpeakers` gives the
    // speaker, and not with the shortened or rearranged form on display. Passing the displayed
    // form would ask about a string the speaker never got.
    m_originalText->setHighlightedWord(readAloud.highlightedWordIndex(m_state.originalText()));
    m_translationText->setHighlightedWord(readAloud.highlightedWordIndex(m_state.translatedText()));
    for (AlternativeRow *row : m_rows->rows())
        row->setHighlightedWord(readAloud.highlightedWordIndex(row->alternative().expression));
}

void TranslationContent::renderOriginal()
{
    const QString original = TextHelpers::shownPart(m_state.originalText());
    const bool complete = m_state.isComplete();
    const QString label = complete ? tr("ORIGINAL (%1)").arg(m_state.sourceLanguage().toUpper()) : tr("ORIGINAL");
    const bool hint =
        complete && !m_state.isSourceNative() && !m_state.isWordDefinition() && TextHelpers::isMostlyLatin(original);
    // Names the label as it would be built, for example "ORIGINAL0" while translating and
    // "ORIGINAL (ENGLISH)1" once finished with the hint. The label is rebuilt only when this
    // differs, so renders during streaming leave it in place. Anything new that affects the label
    // must go into the key.
    const QString key = label + (hint ? u'1' : u'0');
    if (key != m_originalLabelKey) {
        // On the first pass this is null and the delete does nothing. Later, deleting the old
        // label also takes it out of the layout, which leaves index 0 free for the new one.
        delete m_originalLabel;
        m_originalLabel =
            new SectionLabel(label, hint ? std::optional(tr("Tap a word to look up its definition")) : std::nullopt,
                             m_originalSpeakerSlot->parentWidget());
        m_originalHeader->insertWidget(0, m_originalLabel);
        m_originalLabelKey = key;
    }
    m_originalText->setText(originalClickable() ? TextHelpers::mergeDanglingSymbolLines(original) : original);
    m_originalText->setLookupRange(lookupRange(Source::Original));
    // Depends on the translated text, though it is set on the original, because a question about
    // the original sends the translation along with it.
    m_originalText->setOffersAsk(offersAsk(m_state.translatedText()));
}

// Goes through three phases. With no alternatives and not complete, only the spinner card shows
// waiting. With alternatives but not complete, the rows, the loading row and any partial text show
// together. Once complete, the spinner, the partial card and the loading row are gone. The
// explanation depends only on its own text and may appear in any phase.
void TranslationContent::renderRich()
{
    const bool complete = m_state.isComplete();
    const bool hasAlternatives = !m_state.alternatives().isEmpty();
    m_richSpinnerCard->setVisible(!hasAlternatives && !complete);
    m_richHint->setVisible(hasAlternatives);
    m_richHint->setText(m_state.canReplace() ? tr("Double-click to replace") : tr("Double-click to copy"));
    m_rows->sync(m_state.alternatives(), m_state.canReplace());
    // Has to follow `sync`, so that rows it has just made get their source text and ask setting as
    // well.
    for (AlternativeRow *row : m_rows->rows()) {
        row->setSourceText(m_state.originalText());
        row->setOffersAsk(offersAsk(row->alternative().expression));
    }
    const QString partial = m_state.partialTranslation();
    // A partial text that arrives before the first alternative stays hidden behind the spinner
    // card.
    m_partialCard->setVisible(hasAlternatives && !complete && !partial.isEmpty());
    m_partialText->setText(TextHelpers::paragraphize(partial, m_state.originalText()));
    m_richLoadingRow->setVisible(hasAlternatives && !complete);
    const QString explanation = m_state.explanationMarkdown();
    m_explanationBlock->setVisible(!explanation.isEmpty());
    m_explanation->setMarkdown(explanation);
}

void TranslationContent::renderSingle()
{
    const bool complete = m_state.isComplete();
    const bool wordDefinition = m_state.isWordDefinition();
    const bool canReplace = m_state.canReplace();
    const QString translated = m_state.translatedText();

    m_translationHeader->setVisible(!wordDefinition);
    const QString label = complete ? tr("TRANSLATION (%1)").arg(m_state.targetLanguage().toUpper()) : tr("TRANSLATION");
    // No hint before completion, because a double click does nothing until then.
    const std::optional<QString> hint = complete
        ? std::optional(canReplace ? tr("Double-click to replace") : tr("Double-click to copy"))
        : std::nullopt;
    // The line break keeps label and hint apart, as in "TRANSLATION (GERMAN)" followed by
    // "Double-click to copy". A change of `canReplace` alone therefore rebuilds the label, as its
    // hint must change with it. While unfinished the part after the break is empty.
    const QString key = label + u'\n' + hint.value_or(QString());
    if (key != m_translationLabelKey) {
        delete m_translationLabel;
        m_translationLabel = new SectionLabel(label, hint, m_translationHeader);
        m_translationHeaderLayout->insertWidget(0, m_translationLabel);
        m_translationLabelKey = key;
    }

    // Exactly one of three cards is visible: this one while the text is empty, otherwise the
    // definition or the translation card, depending on `wordDefinition`.
    m_singleSpinnerCard->setVisible(translated.isEmpty());
    m_singleSpinnerLabel->setText(wordDefinition ? tr("Looking up...") : tr("Translating..."));

    m_definitionCard->setVisible(!translated.isEmpty() && wordDefinition);
    // Only the form in use is filled. The hidden one keeps its former text, which is replaced in
    // the same render that shows its card again.
    if (wordDefinition) {
        m_definition->setOriginal(m_state.originalText());
        m_definition->setMarkdown(translated);
        // `offersAsk` cannot be used here, as it refuses word definitions. Completeness is not
        // required either.
        m_definition->setOffersAsk(m_host == Host::Panel && m_panelState);
        m_definitionLoadingRow->setVisible(!complete);
    }

    m_translationCard->setVisible(!translated.isEmpty() && !wordDefinition);
    if (!wordDefinition) {
        m_translationText->setText(TextHelpers::paragraphize(translated, m_state.originalText()));
        m_translationText->setLookupRange(lookupRange(Source::Translation));
        // Once complete a double click is the card's action, so a single click waits for it.
        m_translationText->setWaitsForDoubleClick(complete);
        m_translationText->setOffersAsk(offersAsk(translated));
        m_translationCard->setHasDoubleClickAction(complete);
        m_translationIcon->setVisible(complete);
        m_translationIcon->setSymbol(canReplace ? QStringLiteral("arrow.turn.down.left")
                                                : QStringLiteral("doc.on.doc"));
        m_translationIcon->setTone(canReplace ? SymbolIcon::Tone::Blue : SymbolIcon::Tone::Secondary);
        m_translationSpinner->setVisible(!complete);
    }
}

// `text` is the whole text the word was clicked in and travels along as its context. No hit means
// the click met no word, which closes the meaning.
void TranslationContent::handleWordTap(const std::optional<ResultWordHit> &hit, const QString &text, Source side)
{
    if (!hit) {
        clearLookup();
        return;
    }
    // Set before the call below, whose render passes this range to the text.
    m_highlightedLookup = Lookup{side, hit->range};
    openWordMeaning(hit->word, text);
}

void TranslationContent::openWordMeaning(const QString &word, const QString &text)
{
    // The heights as last laid out, before the card takes its room.
    const int viewportHeight = m_scroll->viewport()->height();
    const int measuredContent = contentHeight();
    // Read before the flag is set. Clicking a second word while the card is open gives false, so
    // the view does not scroll again.
    const bool opening = !m_showWordMeaning;
    m_showWordMeaning = true;
    // Renders at once instead of through the coalescer, so the card is already shown when the
    // lookup is requested.
    render();
    if (m_host == Host::Panel && m_panelState)
        m_panelState->requestWordLookup(word, text);
    // Sent for both hosts; in the history detail it is the only notice of the click.
    Q_EMIT wordLookupRequested(word, text);
    if (needsRoomForWordMeaning(viewportHeight, measuredContent))
        Q_EMIT growForWordMeaningRequested();
    // The delay leaves time for the layout, and for a window that grows, to settle before the
    // card's position is read. With `this` as context the call is dropped if the view is destroyed
    // first.
    if (opening)
        QTimer::singleShot(200, this, &TranslationContent::scrollToWordMeaning);
}

// Renders before resetting the lookup state, so the card is hidden before its contents are
// cleared. May be called with nothing open, as happens on each change of the original text.
void TranslationContent::clearLookup()
{
    m_highlightedLookup.reset();
    m_showWordMeaning = false;
    render();
    m_wordLookupState.reset();
}

// The early return keeps selections from asking for a render when no word is marked. The flag for
// the meaning card is left untouched.
void TranslationContent::clearHighlight()
{
    if (!m_highlightedLookup)
        return;
    m_highlightedLookup.reset();
    m_coalescer.request();
}

// Wrapped text gets taller as the width shrinks, so a layout with such content is measured at the
// current viewport width; the plain size hint would assume another width.
int TranslationContent::contentHeight() const
{
    QLayout *layout = m_scroll->widget()->layout();
    const int width = m_scroll->viewport()->width();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

// The card may have been closed during the delay, in which case there is nothing to scroll to.
void TranslationContent::scrollToWordMeaning()
{
    if (!m_showWordMeaning)
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // No start value is set, so the movement begins at the bar's current position. The animation
    // deletes itself when it ends.
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The bar cannot go past its maximum: with the card at 900 and a maximum of 700 the target is
    // 700, which is the bottom of the content.
    animation->setEndValue(qMin(m_wordMeaning->y(), bar->maximum()));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TranslationContent::copyOrReplace()
{
    if (m_state.canReplace())
        replace(m_state.translatedText());
    else
        copy(m_state.translatedText());
}

// Falls back to copying when there is no live panel to replace through, so a double click still
// has a result.
void TranslationContent::replace(const QString &text)
{
    if (m_host == Host::Panel && m_panelState)
        m_panelState->requestReplace(text);
    else
        copy(text);
}

// Copies from the rows, the translation card and the fallback above meet here, so they get the
// same plain-text treatment. The clipboard itself is left to the receiver of the signal.
void TranslationContent::copy(const QString &text)
{
    Q_EMIT copyRequested(PlainText::handedOn(text));
}

// `text` stands for the translation in the context and may be a single alternative. The original
// is sent whole, and `side` tells which of the two the selection came from. Outside the live panel
// the request is dropped silently.
void TranslationContent::askAssistant(const QString &selection, const QString &question, const QString &text,
                                      Source side)
{
    if (m_host != Host::Panel || !m_panelState)
        return;
    AssistantContext context;
    context.original = m_state.originalText();
    context.translation = text;
    context.selection = PlainText::handedOn(selection);
    context.selectedFrom = side;
    m_panelState->requestAskAssistant(context, question);
}
