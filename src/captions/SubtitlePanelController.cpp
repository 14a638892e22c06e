/*
 * Turns requests to show, hide or fill the panel into steps posted to the controller's own thread.
 * The steps hold copies of their texts, so callers may let go of theirs at once. A call made on
 * the main thread is posted too, so its effect is not yet visible when it returns.
 */
#include "captions/SubtitlePanelController.h"

#include "platform/SharedInstance.h"

SubtitlePanelController &SubtitlePanelController::shared()
{
    return SharedInstance<SubtitlePanelController>::get();
}

void SubtitlePanelController::show()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A panel still up from a start that failed keeps its texts; the old error line would
            // otherwise hide the captions of this start.
            if (m_panelShown) {
                m_state.setErrorMessage(std::nullopt);
                return;
            }
            // Cleared before the signal, so the panel opens without the texts of an earlier
            // session.
            m_state.reset();
            m_panelShown = true;
            Q_EMIT panelShownChanged(true);
        },
        Qt::QueuedConnection);
}

void SubtitlePanelController::hide()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested when the step runs: after show() and hide() in a row, it sees the flag that
            // show() has just set.
            if (!m_panelShown)
                return;
            m_panelShown = false;
            Q_EMIT panelShownChanged(false);
        },
        Qt::QueuedConnection);
}

void SubtitlePanelController::updateOriginal(const QString &text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { m_state.setLiveOriginal(text); }, Qt::QueuedConnection);
}

void SubtitlePanelController::updateTranslated(const QString &text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { m_state.setLiveTranslated(text); }, Qt::QueuedConnection);
}

void SubtitlePanelController::showError(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { m_state.setErrorMessage(message); }, Qt::QueuedConnection);
}
