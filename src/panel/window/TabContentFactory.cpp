/*
 * Builds the content widget for one tab and connects its signals to the view, which is also its
 * parent. The sub-states are dereferenced unchecked, so the state must already have them.
 */
#include "panel/window/TabContentFactory.h"

#include "panel/UnifiedPanelState.h"
#include "panel/content/GrammarContent.h"
#include "panel/content/TranslationContent.h"
#include "panel/window/ResultPanelController.h"
#include "panel/window/UnifiedPanelView.h"

QWidget *makeTabContent(PanelTab tab, UnifiedPanelState &state, UnifiedPanelView &view)
{
    if (tab == PanelTab::Grammar) {
        auto *content = new GrammarContent(*state.grammarState(), &state, &view);
        QObject::connect(content, &GrammarContent::copyRequested, &view, &UnifiedPanelView::requestCopy);
        return content;
    }
    // Every tab value other than Grammar ends up here.
    auto *content = new TranslationContent(*state.translationState(), *state.wordLookupState(), &state,
                                           TranslationContent::Host::Panel, &view);
    QObject::connect(content, &TranslationContent::copyRequested, &view, &UnifiedPanelView::requestCopy);
    // With the view as context object, the connection ends when either the content or the view is
    // destroyed.
    QObject::connect(content, &TranslationContent::growForWordMeaningRequested, &view,
                     [] { ResultPanelController::shared().growForWordMeaning(); });
    return content;
}
