// Shows the result panel with placeholder results, for trying it by hand on a desktop:
//   corvane_panel_demo [--translate | --error]
// It opens beside the pointer; the text streams in word by word. Escape or a click elsewhere
// closes it (unless pinned) and ends the demo.
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/window/ResultPanelController.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {
const QString original = QStringLiteral("Their going too the store tomorow, and they wants to buy some apple.");
const QString corrected = QStringLiteral("They're going to the store tomorrow, and they want to buy some apples.");
const QString translated = QStringLiteral("Sie gehen morgen in den Laden und wollen ein paar Äpfel kaufen.");

// Streams `text` into the current state a word at a time, as a reply would arrive.
void stream(PanelTab tab, const QString &text)
{
    auto *timer = new QTimer(&ResultPanelController::shared());
    auto words = std::make_shared<QStringList>(text.split(QLatin1Char(' ')));
    auto shown = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, words, shown, tab] {
        // Looked up on each tick instead of being captured, so the callback holds no pointer to a
        // state from an earlier moment.
        UnifiedPanelState *state = ResultPanelController::shared().panelState();
        if (words->isEmpty()) {
            // The timer is deleted later, not directly, because this code runs inside its own
            // timeout signal.
            timer->deleteLater();
            state->setPanelTitle(tab == PanelTab::Grammar ? QStringLiteral("Refined")
                                                          : QStringLiteral("English → German"));
            state->translationState()->setIsComplete(true);
            state->grammarState()->setIsComplete(true);
            return;
        }
        *shown += (shown->isEmpty() ? QString() : QStringLiteral(" ")) + words->takeFirst();
        // The state receives the whole text so far, not just the new word: first "They're", then
        // "They're going".
        if (tab == PanelTab::Grammar)
            state->grammarState()->setCorrectedText(*shown);
        else
            state->translationState()->setTranslatedText(*shown);
    });
    ResultPanelController::shared().panelState()->setPanelTitle(
        tab == PanelTab::Grammar ? QStringLiteral("Refining...") : QStringLiteral("Translating..."));
    timer->start(80);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    ResultPanelController &panel = ResultPanelController::shared();
    // Quits only when the controller has no panel left, so a close signal sent while one still
    // exists keeps the demo running.
    QObject::connect(&panel, &ResultPanelController::panelDidClose, &app, [] {
        if (!ResultPanelController::shared().panel())
            QCoreApplication::quit();
    });
    QObject::connect(&panel, &ResultPanelController::replaceRequested, &app, [](const QString &text) {
        std::printf("replace with: %s\n", qPrintable(text));
        ResultPanelController::shared().dismiss();
    });
    // Each switch to a tab streams that tab's text from the first word, just as the first display
    // does below.
    QObject::connect(&panel, &ResultPanelController::tabSwitchRequested, &app,
                     [](PanelTab tab) { stream(tab, tab == PanelTab::Grammar ? corrected : translated); });
    QObject::connect(&panel, &ResultPanelController::askAssistantRequested, &app,
                     [](const AssistantContext &context, const QString &question) {
                         // A context without a selection prints as empty quotes.
                         std::printf("ask about \"%s\": %s\n", qPrintable(context.selection.value_or(QString())),
                                     qPrintable(question));
                     });

    // The error option is tested first, so it wins when both options are given. Without options
    // the demo opens on the grammar tab.
    if (arguments.contains(QLatin1String("--error"))) {
        panel.showError(QStringLiteral("API error (503): The model is overloaded. Please try again later."));
    } else {
        const PanelTab tab = arguments.contains(QLatin1String("--translate")) ? PanelTab::Translate : PanelTab::Grammar;
        panel.showPanel(tab, original, true, false, false);
        // Comes after showPanel because stream() writes the title into the controller's panel
        // state straight away.
        stream(tab, tab == PanelTab::Grammar ? corrected : translated);
    }
    const int result = app.exec();
    // The shared objects are released while the QApplication still exists, since widgets must not
    // outlive it.
    SharedInstances::resetAll();
    return result;
}
