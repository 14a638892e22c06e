/*
 * Shows one stored history item by turning it into a finished state object and handing that to the
 * content view of its kind. The constructor chooses between the refine and the translation branch
 * once, and the pointers of the branch not taken stay null. A copy request from the content view
 * and a click on the back button leave as this widget's own signals, so the owner does the copying
 * and closing.
 */
#include "mainwindow/HistoryDetailView.h"

#include "core/WindowFonts.h"
#include "mainwindow/MainWindowStyle.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/content/GrammarContent.h"
#include "panel/content/TranslationContent.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace MainWindowStyle;

HistoryDetailView::HistoryDetailView(const HistoryItem &item, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
{
    // The result-panel font size does not reach the history: its text stays at 13.
    WindowFonts::set(this, WindowFonts{});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());

    // A null grammar() is read as a translation, and the other branch dereferences translation()
    // unchecked, so the item must hold one of the two.
    if (const GrammarResult *grammar = item.grammar()) {
        // The state comes first because the content view's constructor takes it by reference. Both
        // are children of this widget and go with it.
        m_grammar = grammarState(*grammar, this);
        m_grammarContent = new GrammarContent(*m_grammar, nullptr, this);
        connect(m_grammarContent, &GrammarContent::copyRequested, this, &HistoryDetailView::copyRequested);
        layout->addWidget(m_grammarContent, 1);
    } else {
        m_translation = translationState(*item.translation(), this);
        // A clicked word starts no lookup here: the lookup state stays as made, and the window
        // does not grow for the meaning card.
        m_wordLookup = new LiveWordLookupState(this);
        m_translationContent = new TranslationContent(*m_translation, *m_wordLookup, nullptr,
                                                      TranslationContent::Host::HistoryDetail, this);
        connect(m_translationContent, &TranslationContent::copyRequested, this, &HistoryDetailView::copyRequested);
        // Nothing will ever fill the meaning card, so it does not stay open saying it is looking up.
        connect(m_translationContent, &TranslationContent::wordLookupRequested, m_translationContent,
                &TranslationContent::clearLookup);
        layout->addWidget(m_translationContent, 1);
    }
}

QString HistoryDetailView::titleText(const HistoryItem &item)
{
    // Static and free of widgets, so a title can be had without building the view. The refine case
    // uses the same comparison as HistoryRow::summaryText, so a row saying "No issues found" opens
    // under "Looks good!".
    if (const TranslationResult *translation = item.translation())
        return tr("%1 → %2").arg(translation->sourceLanguage, translation->targetLanguage);
    const GrammarResult *grammar = item.grammar();
    return GrammarContent::sameText(grammar->correctedText, grammar->originalText) ? tr("Looks good!") : tr("Refined");
}

LiveGrammarState *HistoryDetailView::grammarState(const GrammarResult &result, QObject *parent)
{
    // The parent owns the returned state.
    auto *state = new LiveGrammarState(parent);
    state->showStored(result);
    return state;
}

LiveTranslationState *HistoryDetailView::translationState(const TranslationResult &result, QObject *parent)
{
    auto *state = new LiveTranslationState(parent);
    state->showStored(result);
    return state;
}

QString HistoryDetailView::shownTitle() const
{
    return m_title->text();
}

QWidget *HistoryDetailView::makeHeader()
{
    // Also sets m_title, which shownTitle reads without a check, so the constructor has to call
    // this. It reads m_item, which the initializer list has filled by then.
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(6);

    auto *back = new QToolButton(header);
    back->setObjectName(QStringLiteral("historyBack"));
    back->setText(tr("History"));
    // The colour and pixel ratio are fixed into the pixmap here; a later palette or screen change
    // does not redraw it.
    back->setIcon(QIcon(tintedIcon(QStringLiteral("chevron.left"), blue(), 13, devicePixelRatioF())));
    back->setIconSize(QSize(13, 13));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setFont(styleFont(TextStyle::Subheadline));
    back->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(blue().name()));
    connect(back, &QToolButton::clicked, this, &HistoryDetailView::closeRequested);

    m_title = new ToneLabel(titleText(m_item), ToneLabel::Tone::Primary, header);
    m_title->setFont(styleFont(TextStyle::Headline));
    // The language names come from the stored record, and a label left to detect the format could
    // render markup in them.
    m_title->setTextFormat(Qt::PlainText);

    row->addWidget(back);
    row->addStretch(1);
    row->addWidget(m_title);
    return header;
}
