/*
 * Builds the column's widgets once, then fills, shows or hides them from a live state object.
 * Field changes go to the coalescer, whose `renderDue` leads to render(); that reads every field
 * it needs afresh, so it does not matter which change asked for it. User actions run the other
 * way: the corrected card and the alternative rows both end in replaceOrCopy(), which hands the
 * text to the panel state or emits `copyRequested`. The state is held by reference and must
 * outlive the view, while the panel state sits in a QPointer and may be null or go first.
 */
#include "panel/content/GrammarContent.h"

#include "panel/LiveGrammarState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/AlternativeRow.h"
#include "panel/content/AlternativeRowList.h"
#include "panel/content/ContentLabel.h"
#include "panel/content/ContentScaffold.h"
#include "panel/content/ResultCardBackground.h"
#include "panel/content/Spinner.h"
#include "panel/content/SymbolIcon.h"
#include "panel/text/BodySizeFollower.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/PlainText.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/SelectableResultText.h"
#include "panel/text/TextHelpers.h"

#include <QHBoxLayout>

#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

using Hue = SystemColors::Hue;
using Paint = ResultCardBackground::Paint;

namespace {

// The text may be empty: the headings of the corrected text and the alternatives get their words
// in render(), because those depend on `canReplace`.
ContentLabel *sectionLabel(const QString &text, QWidget *parent)
{
    return new ContentLabel(text, 10, QFont::Bold, ContentLabel::Tone::Secondary, parent);
}

} // namespace

// Adds the sections in the order they appear on screen, connects the state only when all widgets
// exist, and ends with a direct render(). That last call makes the view right for a state that
// already holds its texts and may not change again, such as a finished correction.
GrammarContent::GrammarContent(LiveGrammarState &state, UnifiedPanelState *panelState, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_panelState(panelState)
{
    // Has to come first: the call sets `m_scroll`, and the next line takes the content widget from
    // it.
    QVBoxLayout *column = ContentScaffold::makeScrollColumn(this, &m_scroll, 16, 16);
    QWidget *body = m_scroll->widget();

    QVBoxLayout *originalLayout = nullptr;
    QWidget *originalSection = ContentScaffold::makeSection(body, 4, &originalLayout);
    originalLayout->addWidget(sectionLabel(tr("Original"), originalSection));
    QVBoxLayout *originalCardLayout = nullptr;
    ResultCardBackground *originalCard = ContentScaffold::makeCard(originalSection, Paint{Hue::Red, 0.05},
                                                                   Paint{Hue::Red, 0.2}, 10, &originalCardLayout);
    m_original = new SelectableResultText(originalCard);
    originalCardLayout->addWidget(m_original);
    originalLayout->addWidget(originalCard);
    column->addWidget(originalSection);

    // The row is a widget of its own so that hiding it also takes away its margins of 8 above and
    // below. The stretches on both sides keep the spinner in the middle.
    m_spinnerRow = new QWidget(body);
    auto *spinnerLayout = new QHBoxLayout(m_spinnerRow);
    spinnerLayout->setContentsMargins(0, 8, 0, 8);
    m_spinner = new Spinner(Spinner::Size::Small, m_spinnerRow);
    spinnerLayout->addStretch();
    spinnerLayout->addWidget(m_spinner);
    spinnerLayout->addStretch();
    column->addWidget(m_spinnerRow);

    QVBoxLayout *correctedLayout = nullptr;
    m_correctedSection = ContentScaffold::makeSection(body, 4, &correctedLayout);
    m_correctedLabel = sectionLabel(QString(), m_correctedSection);
    correctedLayout->addWidget(m_correctedLabel);
    // makeCard() gives a card with a vertical layout; this one needs text and icon side by side,
    // so it gets its own row layout with the same padding of 10.
    m_correctedCard = new ResultCardBackground(Paint{Hue::Green, 0.05}, m_correctedSection);
    m_correctedCard->setStroke(Paint{Hue::Green, 0.3});
    m_correctedCard->setHasDoubleClickAction(true);
    auto *correctedRow = new QHBoxLayout(m_correctedCard);
    correctedRow->setContentsMargins(10, 10, 10, 10);
    correctedRow->setSpacing(8);
    m_corrected = new SelectableResultText(m_correctedCard);
    m_corrected->setWaitsForDoubleClick(true);
    m_correctedIcon = new SymbolIcon(QStringLiteral("arrow.turn.down.left"), 13, m_correctedCard);
    // SymbolIcon accepts double clicks and emits a signal of its own, which is not connected here.
    // Letting the mouse through sends a double click on the icon to the card beneath.
    m_correctedIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    correctedRow->addWidget(m_corrected, 1);
    correctedRow->addWidget(m_correctedIcon, 0, Qt::AlignVCenter);
    correctedLayout->addWidget(m_correctedCard);
    column->addWidget(m_correctedSection);
    // A double click lands either on the text or on the rest of the card, so both signals lead to
    // the same slot.
    connect(m_correctedCard, &ResultCardBackground::doubleClicked, this, &GrammarContent::correctedAction);
    connect(m_corrected, &SelectableResultText::doubleClicked, this, &GrammarContent::correctedAction);
    auto *iconSize = new BodySizeFollower(m_correctedIcon);
    connect(iconSize, &BodySizeFollower::bodySizeChanged, m_correctedIcon,
            [this](int bodySize) { m_correctedIcon->setSymbolSize(qRound(PanelStyle::scaled(13, bodySize))); });

    QVBoxLayout *alternativesLayout = nullptr;
    m_alternativesSection = ContentScaffold::makeSection(body, 8, &alternativesLayout);
    m_alternativesLabel = sectionLabel(QString(), m_alternativesSection);
    alternativesLayout->addWidget(m_alternativesLabel);
    m_rows = new AlternativeRowList(m_alternativesSection);
    alternativesLayout->addWidget(m_rows);
    // The signal itself says whether to replace or to copy, so the flag is fixed in these two
    // handlers; correctedAction() has to ask the state instead.
    connect(m_rows, &AlternativeRowList::replaceRequested, this,
            [this](const QString &text) { replaceOrCopy(text, true); });
    connect(m_rows, &AlternativeRowList::copyRequested, this,
            [this](const QString &text) { replaceOrCopy(text, false); });
    column->addWidget(m_alternativesSection);

    QVBoxLayout *explanationLayout = nullptr;
    m_explanationSection = ContentScaffold::makeSection(body, 16, &explanationLayout);
    // The divider belongs to the section, so no stray line remains when there is no explanation.
    // The outer spacing of 16 separates divider and block, the inner 8 heading and text.
    explanationLayout->addWidget(ContentScaffold::makeDivider(m_explanationSection));
    QVBoxLayout *explanationBlock = nullptr;
    QWidget *block = ContentScaffold::makeSection(m_explanationSection, 8, &explanationBlock);
    m_explanationLabel = sectionLabel(tr("Explanation"), block);
    m_explanation = new RenderedMarkdown(block);
    ContentScaffold::followBodyFont(m_explanation);
    explanationBlock->addWidget(m_explanationLabel);
    explanationBlock->addWidget(m_explanation);
    explanationLayout->addWidget(block);
    column->addWidget(m_explanationSection);

    column->addWidget(ContentScaffold::makeBottomMarker(body, QStringLiteral("grammar_bottom")));
    // Takes up the spare height, so that short content stays at the top and is not spread over the
    // column.
    column->addStretch();

    // Every field change asks for one render a frame; the title follows at once.
    const auto request = [this] { m_coalescer.request(); };
    connect(&state, &LiveGrammarState::originalTextChanged, this, request);
    connect(&state, &LiveGrammarState::correctedTextChanged, this, request);
    connect(&state, &LiveGrammarState::explanationMarkdownChanged, this, request);
    connect(&state, &LiveGrammarState::alternativesChanged, this, request);
    connect(&state, &LiveGrammarState::isCompleteChanged, this, request);
    connect(&state, &LiveGrammarState::canReplaceChanged, this, request);
    connect(&state, &LiveGrammarState::isCompleteChanged, this, &GrammarContent::updateTitle);
    connect(&state, &LiveGrammarState::alternativesChanged, this, &GrammarContent::updateTitle);
    connect(&state, &LiveGrammarState::correctedTextChanged, this, &GrammarContent::updateTitle);
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &GrammarContent::render);
    render();
}

// The order of the tests matters. A first alternative ends "Refining..." even before the state is
// complete: with the original "Hi", no corrected text yet and one alternative, the first test
// fails, sameText("", "Hi") is false and the title is "Refined". Complete with equal texts gives
// "Looks good!".
QString GrammarContent::titleText(const LiveGrammarState &state)
{
    if (!state.isComplete() && state.alternatives().isEmpty())
        return tr("Refining...");
    if (sameText(state.correctedText(), state.originalText()))
        return tr("✅ Looks good!");
    return tr("✨ Refined");
}

// For example "é" as the single unit U+00E9 and as "e" plus U+0301 differ unit by unit, but pass
// the length and ASCII checks and become equal in form D.
bool GrammarContent::sameText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // Normal forms differ only where a text has more than ASCII, and by a few units a character:
    // the costly comparison (it grows with the text, and runs at each render) only where it can
    // find them the same.
    const auto ascii = [](const QString &text) {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    };
    const qsizetype shorter = qMin(a.size(), b.size());
    const qsizetype longer = qMax(a.size(), b.size());
    // The factor leaves room for the growth by decomposition: U+1F82 is one unit composed and four
    // decomposed, and 4 > 4 * 1 is false, so that pair still gets normalised. An empty text
    // against any other gives a shorter length of 0 and ends here. Both texts must be ASCII for
    // the second test, as a non-ASCII character can equal an ASCII one: the Kelvin sign U+212A
    // decomposes to "K".
    if (longer > 4 * shorter || (ascii(a) && ascii(b)))
        return false;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// The view's own render has to run first, as it hands the new texts to the child views and brings
// the rows up to date. Flushed before it, the children would still work on the old content.
void GrammarContent::flush()
{
    m_coalescer.flush();
    m_original->flush();
    m_corrected->flush();
    m_explanation->flush();
    for (AlternativeRow *row : m_rows->rows())
        row->expressionText()->flush();
}

QList<AlternativeRow *> GrammarContent::alternativeRows() const
{
    return m_rows->rows();
}

std::optional<QUuid> GrammarContent::hoveredAlternativeId() const
{
    return m_rows->hoveredAlternativeId();
}

// The title belongs to the panel state, not to this view, so another view may have set it in the
// meantime; showing this one claims it back.
void GrammarContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTitle();
}

void GrammarContent::updateTitle()
{
    ContentScaffold::updatePanelTitle(m_panelState, titleText(m_state));
}

// Safe to repeat at any time, since it derives everything from the state and keeps nothing from
// the last run. Hidden sections get their texts too, so a section is up to date as soon as it
// shows.
void GrammarContent::render()
{
    const QString original = m_state.originalText();
    const QString corrected = m_state.correctedText();
    const bool canReplace = m_state.canReplace();
    const bool hasAlternatives = !m_state.alternatives().isEmpty();

    m_original->setText(TextHelpers::shownPart(original));
    // Any one of three things ends the waiting: completion, a first alternative or the first piece
    // of corrected text.
    m_spinnerRow->setVisible(!m_state.isComplete() && !hasAlternatives && corrected.isEmpty());

    // Compares with the full original, not with the shown part set above. A corrected text that
    // only repeats the original is hidden; once the state is complete, the title tells the user
    // that nothing had to change.
    const bool showCorrected = !corrected.isEmpty() && !sameText(corrected, original);
    m_correctedSection->setVisible(showCorrected);
    m_correctedLabel->setText(canReplace ? tr("Corrected · Double-click to replace")
                                         : tr("Corrected · Double-click to copy"));
    m_corrected->setText(corrected);
    m_correctedIcon->setSymbol(canReplace ? QStringLiteral("arrow.turn.down.left") : QStringLiteral("doc.on.doc"));
    m_correctedIcon->setTone(canReplace ? SymbolIcon::Tone::Blue : SymbolIcon::Tone::Secondary);

    m_alternativesSection->setVisible(hasAlternatives);
    m_alternativesLabel->setText(canReplace ? tr("Double-click to replace") : tr("Double-click to copy"));
    m_rows->sync(m_state.alternatives(), canReplace);

    const QString explanation = m_state.explanationMarkdown();
    m_explanationSection->setVisible(!explanation.isEmpty());
    m_explanation->setMarkdown(explanation);
}

// Serves the card and the text inside it. The text comes from the state and not from the widget.
void GrammarContent::correctedAction()
{
    // Read when the click happens: the text may have changed since the last render.
    replaceOrCopy(m_state.correctedText(), m_state.canReplace());
}

// A replacement needs a panel state; if there is none, or it has been destroyed, the text is
// offered for copying instead, so the double click still has an effect. Only the copy goes through
// handedOn() here; requestReplace() receives the text as it is.
void GrammarContent::replaceOrCopy(const QString &text, bool replace)
{
    if (replace && m_panelState)
        m_panelState->requestReplace(text);
    else
        Q_EMIT copyRequested(PlainText::handedOn(text));
}
