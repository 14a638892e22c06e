#pragma once

#include "app/actions/RefineRequestTask.h"
#include "app/actions/TranslateRequestTask.h"
#include "core/AssistantContext.h"
#include "panel/PanelTab.h"
#include "platform/ActiveWindow.h"

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

class ResultPanelPresenter;
class SelectionCapture;
class UnifiedPanelState;

// The text actions of the shell: from a captured selection to a result panel with a running
// request, the panel's requests (replace, tab switch, word lookup, ask the assistant), and the
// request bookkeeping (one refine and one translate at a time, the processing status).
// Main thread only.
class TextActions : public QObject
{
    Q_OBJECT
public:
    TextActions(SelectionCapture *capture, ResultPanelPresenter *presenter, QObject *parent = nullptr);
    ~TextActions() override;

    static constexpr int MenuActivationDelayMs = 150; // the source window is active again
    static constexpr int PasteDelayMs = 200; // the panel is gone before the paste

    ResultPanelPresenter *presenter() const { return m_presenter; }
    QString lastCapturedText() const { return m_lastCapturedText; }
    bool lastCanReplace() const { return m_lastCanReplace; }
    RefineRequestTask *grammarTask() const { return m_grammarTask; }
    TranslateRequestTask *translationTask() const { return m_translationTask; }

public Q_SLOTS:
    // Gets the panel ready ahead of the first shortcut, once the application runs.
    void prepare();
    // The window the user works in, remembered before our own menu or panel takes the focus.
    void rememberSourceWindow();
    // The menu road: brings the remembered window back, then captures and runs the tab's action.
    void captureSelection(PanelTab tab);
    // The shortcut road: captures at once (the user's window still has the focus).
    void captureFromShortcut(PanelTab tab);
    // Shows the panel for the text and starts the tab's request.
    void handleCapturedText(PanelTab tab, const QString &text, bool canReplace, bool fromScreenshot);
    // Text recognised in a screen area: continues as Translate, without replacement, with the
    // panel placed at the area and as wide as the text. No text shows an error instead.
    void translateRecognizedText(const QString &text, const QRectF &area);
    // Recognition of a screen area failed: an error panel with the reason.
    void screenshotRecognitionFailed(const QString &description, const QRectF &area);
    // A shortcut pressed while an unpinned panel shows: selects the tab and runs it if needed.
    void switchToTab(PanelTab tab);
    // Runs the tab's action on the last captured text unless the tab holds its result already.
    void switchPanelMode(PanelTab tab);

    // The panel's requests.
    void replaceSelection(const QString &text);
    void handlePanelTabSwitch(PanelTab tab);
    void lookUpWord(const QString &word, const QString &sentence);
    void askAssistant(const AssistantContext &context, const QString &question);

    // The requests; each cancels the running one of its kind.
    void startGrammarCheck(const QString &text);
    void startTranslate(const QString &text);
    void startWordDefinition(const QString &word);
    void startTranslation(const QString &text);

Q_SIGNALS:
    // The main window should show the assistant tab.
    void assistantTabRequested();
    // Whether a panel shows and whether it is pinned, for the global shortcuts.
    void panelStatusChanged(bool visible, bool pinned);

private:
    void beginCapture(PanelTab tab);
    void onBoundsReady(int requestId, const QRectF &rect, bool fromAccessibility);
    void onCaptured(int requestId, const QString &text, bool canReplace);
    void onNothingCaptured(int requestId);
    void onCaptureStopped(int requestId, const QString &message);
    void onTooLarge(int requestId);
    void showCapture(const QString &text, bool canReplace);
    void connectPanelState(UnifiedPanelState *state);
    void reportPanelStatus();
    void track(TextRequestTask *task, const QString &statusMessage);
    void runTranslateTask(TranslateRequestTask::Kind kind, const QString &text, const QString &statusMessage);
    void showFailure(const QString &message);

    SelectionCapture *m_capture;
    ResultPanelPresenter *m_presenter;
    QString m_lastCapturedText;
    bool m_lastCanReplace = false;
    QPointer<RefineRequestTask> m_grammarTask;
    QPointer<TranslateRequestTask> m_translationTask;

    // The capture under way: its tab and the ids of its two steps.
    PanelTab m_captureTab = PanelTab::Grammar;
    int m_boundsRequest = 0;
    int m_captureRequest = 0;
    // A capture that came before its selection's bounds: text and whether it can be replaced.
    std::optional<QPair<QString, bool>> m_heldCapture;
    // A capture that stopped with a message before its selection's bounds came.
    std::optional<QString> m_heldStop;
    // A message for a capture that came before its selection's bounds.
    std::optional<QString> m_heldError;
    // Where the text came from, and where the text of the capture under way comes from.
    std::optional<WindowInfo> m_sourceWindow;
    std::optional<WindowInfo> m_capturingWindow;
    std::optional<WindowInfo> m_menuSourceWindow;

    int m_runningRequests = 0;
};
