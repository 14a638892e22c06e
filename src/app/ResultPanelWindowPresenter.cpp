/*
 * Forwards the text actions' panel calls to the one shared ResultPanelController and turns its
 * show and close signals into visibilityChanged. No panel state is kept here: each call looks the
 * controller up and passes its arguments on unchanged. The constructor's connections also tie
 * speech and the loading of its key to the panel's life.
 */
#include "app/ResultPanelWindowPresenter.h"

#include "panel/window/ResultPanelController.h"
#include "readaloud/ReadAloudService.h"

#include <QTimer>

ResultPanelWindowPresenter::ResultPanelWindowPresenter(QObject *parent)
    : ResultPanelPresenter(parent)
{
    ResultPanelController &controller = ResultPanelController::shared();
    connect(&controller, &ResultPanelController::panelWillShow, this, [this] {
        // The speakers show once the key is known. The keyring is asked after the first panel is
        // painted: loading its module would compete with that paint for the processor.
        ReadAloudService &readAloud = ReadAloudService::shared();
        // The service is the timer's context object, so the call is dropped if the service goes
        // first, while the presenter's own end does not cancel it. Each show queues its own call:
        // two shows 100 ms apart give two loadKey() calls.
        QTimer::singleShot(KeyReadDelayMs, &readAloud, [&readAloud] { readAloud.loadKey(); });
        readAloud.stop();
        Q_EMIT visibilityChanged(true);
    });
    connect(&controller, &ResultPanelController::panelDidClose, this, [this] {
        ReadAloudService::shared().stop();
        Q_EMIT visibilityChanged(false);
    });
}

void ResultPanelWindowPresenter::setAnchor(const QRectF &rect, bool fromAccessibility)
{
    ResultPanelController::shared().setAnchor(rect, fromAccessibility);
}

UnifiedPanelState *ResultPanelWindowPresenter::showPanel(PanelTab tab, const QString &originalText, bool canReplace,
                                                         bool isSourceNative, bool fitWidthToText)
{
    ResultPanelController &controller = ResultPanelController::shared();
    controller.showPanel(tab, originalText, canReplace, isSourceNative, fitWidthToText);
    // Asked for only after the show, so the caller gets the state as the controller has set it up
    // for this text.
    return controller.panelState();
}

void ResultPanelWindowPresenter::showError(const QString &message)
{
    ResultPanelController::shared().showError(message);
}

void ResultPanelWindowPresenter::dismiss()
{
    ResultPanelController::shared().dismiss();
}

UnifiedPanelState *ResultPanelWindowPresenter::panelState() const
{
    return ResultPanelController::shared().panelState();
}

void ResultPanelWindowPresenter::prepare()
{
    ResultPanelController::shared().warmUp();
}

bool ResultPanelWindowPresenter::isVisible() const
{
    return ResultPanelController::shared().isPanelVisible();
}

void ResultPanelWindowPresenter::readyPanel(PanelTab tab)
{
    ResultPanelController::shared().readyPanel(tab);
}

void ResultPanelWindowPresenter::withdrawReadyPanel()
{
    ResultPanelController::shared().withdrawReadyPanel();
}
