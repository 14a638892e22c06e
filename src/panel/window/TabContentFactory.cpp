#include "panel/window/TabContentFactory.h"

#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/text/SelectableResultText.h"
#include "panel/window/UnifiedPanelView.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The tab's result as plain selectable text; "Ask AI" on a selection goes to the state.
class PlaceholderTabContent : public QScrollArea
{
public:
    PlaceholderTabContent(PanelTab tab, UnifiedPanelState &state, QWidget *parent)
        : QScrollArea(parent)
        , m_tab(tab)
        , m_state(&state)
        , m_text(new SelectableResultText)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(20, 16, 20, 16);
        layout->addWidget(m_text);
        layout->addStretch(1);
        setWidget(page);
        m_text->setOffersAsk(true);
        connect(m_text, &SelectableResultText::askRequested, this, [this](const QString &selection, const QString &note) {
            if (!m_state)
                return;
            const bool grammar = m_tab == PanelTab::Grammar;
            AssistantContext context;
            context.original = grammar ? m_state->grammarState()->originalText() : m_state->translationState()->originalText();
            context.translation = grammar ? m_state->grammarState()->correctedText() : m_state->translationState()->translatedText();
            context.selection = selection;
            context.selectedFrom = AssistantContext::SelectionSource::Translation;
            m_state->requestAskAssistant(context, note);
        });
        if (tab == PanelTab::Grammar) {
            connect(state.grammarState(), &LiveGrammarState::correctedTextChanged, this, &PlaceholderTabContent::refresh);
            connect(state.grammarState(), &LiveGrammarState::originalTextChanged, this, &PlaceholderTabContent::refresh);
        } else {
            connect(state.translationState(), &LiveTranslationState::translatedTextChanged, this, &PlaceholderTabContent::refresh);
            connect(state.translationState(), &LiveTranslationState::originalTextChanged, this, &PlaceholderTabContent::refresh);
        }
        refresh();
    }

private:
    void refresh()
    {
        if (!m_state)
            return;
        QString text;
        if (m_tab == PanelTab::Grammar) {
            text = m_state->grammarState()->correctedText();
            if (text.isEmpty())
                text = m_state->grammarState()->originalText();
        } else {
            text = m_state->translationState()->translatedText();
            if (text.isEmpty())
                text = m_state->translationState()->originalText();
        }
        m_text->setText(text);
    }

    PanelTab m_tab;
    QPointer<UnifiedPanelState> m_state;
    SelectableResultText *m_text;
};

} // namespace

QWidget *makeTabContent(PanelTab tab, UnifiedPanelState &state, UnifiedPanelView &view)
{
    return new PlaceholderTabContent(tab, state, &view);
}
