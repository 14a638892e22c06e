/*
 * Builds a card with a header above two bodies, a row that says a word is being looked up and a
 * block with its definition, and keeps both in step with the lookup state. The widgets are made
 * once in the constructor; later updates change text and visibility. A change in the state goes
 * through m_coalescer, whose renderDue signal runs render(), and render() reads the state afresh
 * instead of taking the changed value. Several changes within one frame can therefore share a
 * render. Dismissing and asking are left to the host through signals.
 */
#include "panel/content/WordMeaningPanel.h"

#include "panel/LiveWordLookupState.h"
#include "panel/content/ContentLabel.h"
#include "panel/content/ContentScaffold.h"
#include "panel/content/ResultCardBackground.h"
#include "panel/content/SelectableWordDefinition.h"
#include "panel/content/Spinner.h"
#include "panel/content/SymbolIcon.h"
#include "panel/text/PanelStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

using Hue = SystemColors::Hue;

namespace {

// The close control: its symbol is re-tinted when the theme changes.
class CloseButton : public QToolButton
{
public:
    explicit CloseButton(QWidget *parent)
        : QToolButton(parent)
    {
        setAutoRaise(true);
        setCursor(Qt::ArrowCursor);
        setIconSize(QSize(14, 14));
        setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
        applyIcon();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QToolButton::changeEvent(event);
        // The colour is baked into the pixmap, so a new palette alone would leave the old tint;
        // the icon has to be drawn again.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
            applyIcon();
    }

private:
    void applyIcon()
    {
        setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("xmark.circle.fill"), PanelStyle::secondaryLabelColor(), 14,
                                         devicePixelRatioF())));
    }
};

} // namespace

// The state is kept by reference and read on later renders, so it must outlive the panel.
WordMeaningPanel::WordMeaningPanel(LiveWordLookupState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = nullptr;
    ResultCardBackground *card = ContentScaffold::makeCard(
        this, {Hue::ControlBackground, 1.0}, ResultCardBackground::Paint{Hue::Separator, 1.0}, 0, &column);
    outer->addWidget(card);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 6);
    m_header = new ContentLabel(tr("Word Lookup"), 13, QFont::DemiBold, ContentLabel::Tone::Secondary, card);
    m_close = new CloseButton(card);
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    connect(m_close, &QToolButton::clicked, this, &WordMeaningPanel::dismissRequested);
    header->addWidget(m_header);
    header->addStretch();
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(ContentScaffold::makeDivider(card));

    m_lookingUpRow = new QWidget(card);
    auto *lookingUpLayout = new QHBoxLayout(m_lookingUpRow);
    lookingUpLayout->setContentsMargins(12, 12, 12, 12);
    lookingUpLayout->setSpacing(8);
    m_lookingUp = new ContentLabel(QString(), 13, QFont::Normal, ContentLabel::Tone::Secondary, m_lookingUpRow);
    lookingUpLayout->addWidget(new Spinner(Spinner::Size::Small, m_lookingUpRow));
    lookingUpLayout->addWidget(m_lookingUp, 1);
    column->addWidget(m_lookingUpRow);

    m_definitionBlock = new QWidget(card);
    auto *definitionLayout = new QVBoxLayout(m_definitionBlock);
    definitionLayout->setContentsMargins(0, 0, 0, 0);
    definitionLayout->setSpacing(0);
    m_definition = new SelectableWordDefinition(m_definitionBlock);
    auto *definitionPadding = new QVBoxLayout;
    definitionPadding->setContentsMargins(12, 12, 12, 12);
    definitionPadding->addWidget(m_definition);
    definitionLayout->addLayout(definitionPadding);
    // As a child of the definition block this row is hidden with it, so it shows while a lookup is
    // still loading and part of the meaning has arrived. Before that the looking-up row stands
    // alone.
    m_loadingRow = new QWidget(m_definitionBlock);
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(12, 0, 12, 8);
    loadingLayout->setSpacing(6);
    m_loading = new ContentLabel(tr("Loading..."), 11, QFont::Normal, ContentLabel::Tone::Tertiary, m_loadingRow);
    loadingLayout->addWidget(new Spinner(Spinner::Size::Mini, m_loadingRow));
    loadingLayout->addWidget(m_loading, 1);
    definitionLayout->addWidget(m_loadingRow);
    column->addWidget(m_definitionBlock);
    connect(m_definition, &SelectableWordDefinition::textSelected, this, &WordMeaningPanel::textSelected);
    connect(m_definition, &SelectableWordDefinition::askRequested, this, &WordMeaningPanel::askRequested);

    // If word, sentence and meaning change in a row after a quiet frame, the first signal renders
    // at once and the next two become one render when the 16 ms frame ends. That last render reads
    // the final values and replaces the half-updated view.
    const auto request = [this] { m_coalescer.request(); };
    connect(&state, &LiveWordLookupState::wordChanged, this, request);
    connect(&state, &LiveWordLookupState::sentenceChanged, this, request);
    connect(&state, &LiveWordLookupState::meaningMarkdownChanged, this, request);
    connect(&state, &LiveWordLookupState::isLoadingChanged, this, request);
    connect(&state, &LiveWordLookupState::hasErrorChanged, this, request);
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &WordMeaningPanel::render);
    // Called directly, not through the coalescer: the rows match the state before the first
    // signal, and that signal still finds a quiet frame.
    render();
}

void WordMeaningPanel::setOffersAsk(bool offers)
{
    m_offersAsk = offers;
    render();
}

void WordMeaningPanel::flush()
{
    // The order matters: a pending render hands the newest markdown to the definition before the
    // definition itself is flushed.
    m_coalescer.flush();
    m_definition->flush();
}

void WordMeaningPanel::render()
{
    const QString meaning = m_state.meaningMarkdown();
    m_lookingUp->setText(tr("Looking up \"%1\"...").arg(m_state.word()));
    // The two bodies exclude each other by whether there is a meaning, not by isLoading, so the
    // first streamed text swaps them.
    m_lookingUpRow->setVisible(meaning.isEmpty());
    m_definitionBlock->setVisible(!meaning.isEmpty());
    m_definition->setOriginal(m_state.sentence());
    m_definition->setMarkdown(meaning);
    // A failure message is no passage to ask about.
    m_definition->setOffersAsk(m_offersAsk && !m_state.hasError());
    m_loadingRow->setVisible(m_state.isLoading());
}
