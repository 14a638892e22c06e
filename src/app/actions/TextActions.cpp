/*
 * Turns a selection or recognised text into a result panel with a running request, and serves that
 * panel's requests. A capture starts two reads, the selection's bounds and its text, which may
 * answer in either order; whatever comes before the bounds is held until onBoundsReady() has set
 * the anchor. Both roads meet in handleCapturedText(), which shows the panel before it starts the
 * request, because the tasks write into the state of the panel shown last. Request ids tell a
 * current answer from a superseded one, with 0 meaning that none is awaited.
 */
#include "app/actions/TextActions.h"

#include "app/ShellLog.h"

#include "app/actions/RefineRequestTask.h"
#include "app/actions/ResultPanelPresenter.h"
#include "app/actions/TranslateRequestTask.h"
#include "app/actions/WordLookupTask.h"
#include "app/capture/SelectionCapture.h"
#include "assistant/engine/AssistantModel.h"
#include "core/AppState.h"
#include "core/GeminiService.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"
#include "platform/SelectionLimit.h"

#include <QTimer>

#include <utility>

TextActions::TextActions(SelectionCapture *capture, ResultPanelPresenter *presenter, QObject *parent)
    : QObject(parent)
    , m_capture(capture)
    , m_presenter(presenter)
{
    connect(m_capture, &SelectionCapture::selectionBoundsReady, this, &TextActions::onBoundsReady);
    connect(m_capture, &SelectionCapture::selectionCaptured, this, &TextActions::onCaptured);
    connect(m_capture, &SelectionCapture::captureFoundNothing, this, &TextActions::onNothingCaptured);
    connect(m_capture, &SelectionCapture::captureStopped, this, &TextActions::onCaptureStopped);
    connect(m_capture, &SelectionCapture::replacementPasted, this, [this](bool sent) {
        if (!sent)
            m_presenter->showError(tr("The correction could not be pasted into the window the text came from. "
                                      "It is on the clipboard."));
    });
    connect(m_capture, &SelectionCapture::selectionTooLarge, this, &TextActions::onTooLarge);
    connect(m_presenter, &ResultPanelPresenter::visibilityChanged, this, &TextActions::reportPanelStatus);
}

// Cancelling in the destructor's body, while the members still exist, lets the ended() handler
// from track() run, so the running count and the processing status are still brought up to date.
TextActions::~TextActions()
{
    // Requests outlive nothing of ours: they end with us, silently.
    if (m_grammarTask)
        m_grammarTask->cancel();
    if (m_translationTask)
        m_translationTask->cancel();
}

void TextActions::prepare()
{
    m_presenter->prepare();
    m_capture->prepare();
}

void TextActions::rememberSourceWindow()
{
    m_menuSourceWindow = m_capture->activeWindow();
}

// The remembered window is taken out as it is used, so a later capture without a new
// rememberSourceWindow() does not bring an old window forward.
void TextActions::captureSelection(PanelTab tab)
{
    // Our menu may have taken the focus: give it back to the window the user works in.
    if (const auto window = std::exchange(m_menuSourceWindow, std::nullopt))
        m_capture->activateWindow(window->id);
    // beginCapture() reads the active window itself, so it has to wait until the focus is back;
    // the 150 ms pass also when no window was remembered.
    QTimer::singleShot(MenuActivationDelayMs, this, [this, tab] { beginCapture(tab); });
}

void TextActions::captureFromShortcut(PanelTab tab)
{
    beginCapture(tab);
}

// Overwriting both ids is what retires an older capture: its late answers no longer match and are
// dropped by the handlers.
void TextActions::beginCapture(PanelTab tab)
{
    // A newer capture supersedes one still under way. Where the selection is and what it says
    // are asked at once; the panel shows when both are known.
    m_captureTab = tab;
    // Without these resets the new bounds would release the text or message of the older capture.
    m_heldCapture.reset();
    m_heldStop.reset();
    m_heldError.reset();
    m_capturingWindow = m_capture->activeWindow();
    m_boundsRequest = m_capture->requestSelectionBounds(m_capturingWindow);
    m_captureRequest = m_capture->captureSelectedText(m_capturingWindow);
    // While the selection is read, the window manager maps the panel, unseen until it is placed.
    // Once the reads are on their way: they wait for other programs, this is our own work.
    const int request = m_captureRequest;
    QMetaObject::invokeMethod(
        this,
        [this, tab, request] {
            // By the time this runs the capture may have been answered, which sets the id to 0, or
            // superseded by a newer one; in both cases this panel is no longer wanted.
            if (request == m_captureRequest)
                m_presenter->readyPanel(tab);
        },
        Qt::QueuedConnection);
}

void TextActions::onBoundsReady(int requestId, const QRectF &rect, bool fromAccessibility)
{
    if (requestId != m_boundsRequest)
        return;
    m_boundsRequest = 0;
    m_presenter->setAnchor(rect, fromAccessibility);
    // At most one of the three is held: each outcome of a capture clears m_captureRequest, so a
    // second one fails its id check. With nothing held, only the anchor is set.
    if (const auto held = std::exchange(m_heldCapture, std::nullopt))
        showCapture(held->first, held->second);
    else if (const auto held = std::exchange(m_heldStop, std::nullopt))
        m_presenter->showError(*held);
    else if (const auto error = std::exchange(m_heldError, std::nullopt))
        showFailure(*error);
}

void TextActions::onCaptured(int requestId, const QString &text, bool canReplace)
{
    if (requestId != m_captureRequest)
        return;
    m_captureRequest = 0;
    if (text.isEmpty()) {
        m_presenter->withdrawReadyPanel();
        return;
    }
    // A non-zero id means the bounds are still on their way. If the text takes 40 ms and the
    // bounds 90 ms, the text waits here and onBoundsReady() shows it; the other way round it is
    // shown at once.
    if (m_boundsRequest) {
        m_heldCapture = {text, canReplace};
        return;
    }
    showCapture(text, canReplace);
}

void TextActions::showCapture(const QString &text, bool canReplace)
{
    // Set only now, not when the capture starts: until the new text is shown, a panel still open
    // must paste into the window its own text came from.
    m_sourceWindow = m_capturingWindow;
    handleCapturedText(m_captureTab, text, canReplace, false);
}

void TextActions::onCaptureStopped(int requestId, const QString &message)
{
    if (requestId != m_captureRequest)
        return;
    m_captureRequest = 0;
    qCDebug(lcShell).noquote() << "[Corvane] The capture stopped:" << message;
    m_presenter->withdrawReadyPanel();
    // Shown where the selection is, as a capture's panel would be.
    if (m_boundsRequest) {
        m_heldStop = message;
        return;
    }
    m_presenter->showError(message);
}

void TextActions::onNothingCaptured(int requestId)
{
    if (requestId != m_captureRequest)
        return;
    m_captureRequest = 0;
    // No panel, and nothing was seen of one.
    m_presenter->withdrawReadyPanel();
}

void TextActions::onTooLarge(int requestId)
{
    if (requestId != m_captureRequest)
        return;
    m_captureRequest = 0;
    // Nothing is sent: the user learns why, and that a shorter selection will do.
    const QString message = tr("The selected text is too long. Corvane takes at most %L1 characters at a time: "
                               "select a shorter part and try again.")
                                .arg(SelectionLimit::MaxCharacters);
    if (m_boundsRequest)
        m_heldError = message;
    else
        showFailure(message);
}

void TextActions::handleCapturedText(PanelTab tab, const QString &text, bool canReplace, bool fromScreenshot)
{
    GeminiService::shared().checkIn();
    m_lastCapturedText = text;
    m_lastCanReplace = canReplace;
    qCDebug(lcShell, "[Corvane] Result panel opens on %s %s Replace",
            tab == PanelTab::Translate ? "Translate" : "Refine", canReplace ? "with" : "without");
    // The panel must exist before the request starts, since the task takes its live state from
    // panelState(). fromScreenshot is handed on as fitWidthToText.
    UnifiedPanelState *state = m_presenter->showPanel(tab, text, canReplace, false, fromScreenshot);
    connectPanelState(state);
    reportPanelStatus();
    if (tab == PanelTab::Translate)
        startTranslate(text);
    else
        startGrammarCheck(text);
}

void TextActions::translateRecognizedText(const QString &text, const QRectF &area)
{
    m_presenter->setAnchor(area, true);
    if (text.isEmpty()) {
        m_presenter->showError(tr("No text recognized in the selected area."));
        return;
    }
    handleCapturedText(PanelTab::Translate, text, false, true);
}

void TextActions::screenshotRecognitionFailed(const QString &description, const QRectF &area)
{
    m_presenter->setAnchor(area, true);
    m_presenter->showError(tr("OCR failed: ") + description);
}

// Qt::UniqueConnection recognises a repeated connection only for member functions, so the slots
// here must not become lambdas.
void TextActions::connectPanelState(UnifiedPanelState *state)
{
    if (!state)
        return;
    // A pinned panel keeps its state across captures: connect once.
    connect(state, &UnifiedPanelState::replaceRequested, this, &TextActions::replaceSelection, Qt::UniqueConnection);
    connect(state, &UnifiedPanelState::tabSwitchRequested, this, &TextActions::handlePanelTabSwitch,
            Qt::UniqueConnection);
    connect(state, &UnifiedPanelState::wordLookupRequested, this, &TextActions::lookUpWord, Qt::UniqueConnection);
    connect(state, &UnifiedPanelState::askAssistantRequested, this, &TextActions::askAssistant, Qt::UniqueConnection);
    connect(state, &UnifiedPanelState::isPinnedChanged, this, &TextActions::reportPanelStatus, Qt::UniqueConnection);
}

void TextActions::reportPanelStatus()
{
    const UnifiedPanelState *state = m_presenter->panelState();
    Q_EMIT panelStatusChanged(m_presenter->isVisible(), state && state->isPinned());
}

void TextActions::switchToTab(PanelTab tab)
{
    if (UnifiedPanelState *state = m_presenter->panelState())
        state->setSelectedTab(tab);
    switchPanelMode(tab);
}

void TextActions::handlePanelTabSwitch(PanelTab tab)
{
    switchPanelMode(tab);
}

// A tab is left alone when its state holds the last captured text and is complete or has some
// output already. After a capture on Translate, the first switch to Refine finds no correction for
// the text and starts the check; switching back once translated text has arrived starts nothing.
// reset() comes first, so the request writes into a state that carries its text.
void TextActions::switchPanelMode(PanelTab tab)
{
    UnifiedPanelState *state = m_presenter->panelState();
    if (m_lastCapturedText.isEmpty() || !state)
        return;
    if (tab == PanelTab::Grammar) {
        LiveGrammarState *grammar = state->grammarState();
        const bool stale = grammar->originalText() != m_lastCapturedText;
        if (stale || (!grammar->isComplete() && grammar->correctedText().isEmpty())) {
            grammar->reset(m_lastCapturedText, m_lastCanReplace);
            startGrammarCheck(m_lastCapturedText);
        }
        return;
    }
    LiveTranslationState *translation = state->translationState();
    const bool stale = translation->originalText() != m_lastCapturedText;
    if (stale || (!translation->isComplete() && translation->translatedText().isEmpty())) {
        translation->reset(m_lastCapturedText, m_lastCanReplace);
        startTranslate(m_lastCapturedText);
    }
}

void TextActions::replaceSelection(const QString &text)
{
    m_presenter->dismiss();
    // The panel took the focus: the paste must go to the window the text came from.
    if (m_sourceWindow)
        m_capture->activateWindow(m_sourceWindow->id);
    // The text is copied into the timer's call, as the panel that sent it is already closed by
    // then; the wait lets the focus return before the paste.
    QTimer::singleShot(PasteDelayMs, this, [this, text] { m_capture->pasteReplacement(text); });
}

void TextActions::askAssistant(const AssistantContext &context, const QString &question)
{
    AssistantModel::shared().ask(context, question);
    const UnifiedPanelState *state = m_presenter->panelState();
    if (!state || !state->isPinned())
        m_presenter->dismiss();
    Q_EMIT assistantTabRequested();
}

void TextActions::showFailure(const QString &message)
{
    m_presenter->showError(message);
}

// Call this before start(), so that no ended() can be missed: the count goes up here and down only
// there. If a lookup runs while a translation is replaced, the count goes 2, 1, 2 and the
// processing status never drops.
void TextActions::track(TextRequestTask *task, const QString &statusMessage)
{
    AppState &app = AppState::shared();
    ++m_runningRequests;
    app.setProcessing(true);
    app.setStatusMessage(statusMessage);
    const QString action = task->payload().value(QStringLiteral("action")).toString();
    qCDebug(lcShell, "[Corvane] Request started: %s", qPrintable(action));
    connect(task, &TextRequestTask::ended, this, [this, action](TextRequestTask::Outcome outcome) {
        // Indexed by the value of Outcome, so the order must follow the enum's.
        static const char *const outcomes[] = {"succeeded", "failed", "cancelled"};
        qCDebug(lcShell, "[Corvane] Request ended: %s %s", qPrintable(action), outcomes[int(outcome)]);
        --m_runningRequests;
        AppState &app = AppState::shared();
        if (m_runningRequests == 0) {
            app.setProcessing(false);
            // The last task to end sets the message. A cancellation leaves "Error occurred" in
            // place, since it says nothing about the failure before it, and otherwise replaces the
            // progress text with "Ready".
            if (outcome != TextRequestTask::Outcome::Cancelled)
                app.setStatusMessage(outcome == TextRequestTask::Outcome::Failed ? tr("Error occurred") : tr("Ready"));
            else if (app.statusMessage() != tr("Error occurred"))
                app.setStatusMessage(tr("Ready"));
        }
    });
    // A task is done with once it has ended; its handle then reads as none.
    connect(task, &TextRequestTask::ended, task, &QObject::deleteLater);
}

void TextActions::startGrammarCheck(const QString &text)
{
    // The old task may have ended and only await deletion; cancel() then emits no second ended(),
    // so the running count stays right.
    if (m_grammarTask)
        m_grammarTask->cancel();
    UnifiedPanelState *state = m_presenter->panelState();
    auto *task = new RefineRequestTask(text, state ? state->grammarState() : nullptr, this);
    connect(task, &TextRequestTask::failed, this,
            [this](const GeminiError &error) { showFailure(error.description()); });
    m_grammarTask = task;
    track(task, tr("Refining..."));
    task->start();
}

void TextActions::startTranslate(const QString &text)
{
    if (m_translationTask)
        m_translationTask->cancel();
    const QString trimmed = text.trimmed();
    // The trimmed text decides the kind: " don't " is looked up as the word don't, while "good
    // morning" has a space inside and is translated. The translation gets the untrimmed text,
    // because TranslateRequestTask compares its text with the state's original text and would take
    // a difference for a newer capture.
    if (TranslateRequestTask::isSingleWord(trimmed))
        startWordDefinition(trimmed);
    else
        startTranslation(text);
}

void TextActions::startWordDefinition(const QString &word)
{
    runTranslateTask(TranslateRequestTask::Kind::WordDefinition, word, tr("Looking up..."));
}

void TextActions::startTranslation(const QString &text)
{
    runTranslateTask(TranslateRequestTask::Kind::Translation, text, tr("Translating..."));
}

void TextActions::runTranslateTask(TranslateRequestTask::Kind kind, const QString &text, const QString &statusMessage)
{
    UnifiedPanelState *state = m_presenter->panelState();
    auto *task = new TranslateRequestTask(kind, text, state ? state->translationState() : nullptr, this);
    connect(task, &TextRequestTask::failed, this,
            [this](const GeminiError &error) { showFailure(error.description()); });
    m_translationTask = task;
    track(task, statusMessage);
    task->start();
}

void TextActions::lookUpWord(const QString &word, const QString &sentence)
{
    // The panel that asked, which need not be the one shown last.
    auto *state = qobject_cast<UnifiedPanelState *>(sender());
    if (!state)
        state = m_presenter->panelState();
    if (!state)
        return;
    LiveWordLookupState *lookup = state->wordLookupState();
    if (!lookup->start(word, sentence))
        return;
    auto *task = new WordLookupTask(word, sentence, lookup, this);
    track(task, tr("Looking up..."));
    task->start();
    // call() is none before start(), so it is handed over only now. Cancelling that call cancels
    // the task as well, which is how a newer lookup ends this one; no handle is kept here.
    lookup->setCurrentTask(task->call());
}
