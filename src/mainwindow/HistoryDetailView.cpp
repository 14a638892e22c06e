#include "mainwindow/HistoryDetailView.h"

#include "core/WindowFonts.h"
#include "mainwindow/HistoryRow.h"
#include "mainwindow/MainWindowStyle.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/SectionLabel.h"
#include "panel/text/SelectableResultText.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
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

    QWidget *content = nullptr;
    if (const GrammarResult *grammar = item.grammar()) {
        m_grammar = grammarState(*grammar, this);
        content = makeGrammarContent(m_grammar);
    } else {
        m_translation = translationState(*item.translation(), this);
        // Looking up a word of a stored translation starts nothing: the state stays as made.
        m_wordLookup = new LiveWordLookupState(this);
        content = makeTranslationContent(m_translation);
    }
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

QString HistoryDetailView::titleText(const HistoryItem &item)
{
    if (const TranslationResult *translation = item.translation())
        return tr("%1 → %2").arg(translation->sourceLanguage, translation->targetLanguage);
    return HistoryRow::hasNoChanges(*item.grammar()) ? tr("Looks good!") : tr("Refined");
}

LiveGrammarState *HistoryDetailView::grammarState(const GrammarResult &result, QObject *parent)
{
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
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(6);

    auto *back = new QToolButton(header);
    back->setObjectName(QStringLiteral("historyBack"));
    back->setText(tr("History"));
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
    m_title->setTextFormat(Qt::PlainText);

    row->addWidget(back);
    row->addStretch(1);
    row->addWidget(m_title);
    return header;
}

void HistoryDetailView::addSection(QVBoxLayout *layout, const QString &caption, const QString &text, bool copyable)
{
    auto *top = new QHBoxLayout;
    top->addWidget(new SectionLabel(caption));
    top->addStretch(1);
    if (copyable) {
        auto *copy = new QPushButton(tr("Copy"));
        copy->setFont(styleFont(TextStyle::Caption));
        copy->setCursor(Qt::PointingHandCursor);
        connect(copy, &QPushButton::clicked, this, [this, text] { Q_EMIT copyRequested(text); });
        top->addWidget(copy);
    }
    layout->addLayout(top);
    auto *body = new SelectableResultText;
    body->setText(text);
    layout->addWidget(body);
}

QWidget *HistoryDetailView::makeGrammarContent(LiveGrammarState *state)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    addSection(layout, tr("Original"), state->originalText(), false);
    addSection(layout, tr("Refined"), state->correctedText(), true);
    for (const GrammarAlternative &alternative : state->alternatives()) {
        if (alternative.expression == state->correctedText())
            continue;
        addSection(layout, alternative.label, alternative.expression, true);
        if (!alternative.note.isEmpty()) {
            auto *note = new ToneLabel(alternative.note, ToneLabel::Tone::Secondary, content);
            note->setFont(styleFont(TextStyle::Caption));
            note->setWordWrap(true);
            layout->addWidget(note);
        }
    }
    if (!state->explanationMarkdown().isEmpty()) {
        layout->addWidget(new SectionLabel(tr("Explanation")));
        auto *explanation = new RenderedMarkdown;
        explanation->setMarkdown(state->explanationMarkdown());
        layout->addWidget(explanation);
    }
    layout->addStretch(1);
    return content;
}

QWidget *HistoryDetailView::makeTranslationContent(LiveTranslationState *state)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    addSection(layout, state->sourceLanguage().isEmpty() ? tr("Original") : state->sourceLanguage(), state->originalText(), false);
    addSection(layout, state->targetLanguage().isEmpty() ? tr("Translation") : state->targetLanguage(), state->translatedText(), true);
    layout->addStretch(1);
    return content;
}
