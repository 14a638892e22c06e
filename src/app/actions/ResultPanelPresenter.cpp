/*
 * Writes panel calls to the log instead of drawing a window, while still giving callers a real
 * UnifiedPanelState to fill. showPanel() makes a new state for each call, whereas showError() and
 * dismiss() only log and leave the current state in place.
 */
#include "app/actions/ResultPanelPresenter.h"
#include "app/ShellLog.h"

#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/UnifiedPanelState.h"

#include <QDebug>

void ConsoleResultPanel::setAnchor(const QRectF &rect, bool fromAccessibility)
{
    qCInfo(lcShell).noquote() << QStringLiteral("[Corvane] Result panel anchor: %1,%2 %3x%4 (%5)")
                             .arg(rect.x())
                             .arg(rect.y())
                             .arg(rect.width())
                             .arg(rect.height())
                             .arg(fromAccessibility ? QStringLiteral("selection") : QStringLiteral("pointer"));
}

UnifiedPanelState *ConsoleResultPanel::showPanel(PanelTab tab, const QString &originalText, bool canReplace,
                                                 bool isSourceNative, bool fitWidthToText)
{
    Q_UNUSED(fitWidthToText)
    // Requests keep their own state objects, so the old one may go once they are done with it.
    if (m_state)
        m_state->deleteLater();
    // This object owns the new state. The old one is deleted from the event loop, so pointers to
    // it stay valid until control returns there.
    m_state = new UnifiedPanelState(this);
    // Both tabs get the same text, whichever is selected.
    m_state->grammarState()->reset(originalText, canReplace);
    m_state->translationState()->reset(originalText, canReplace);
    m_state->translationState()->setIsSourceNative(isSourceNative);
    m_state->setSelectedTab(tab);
    // Logs the length, not the text; the cast matches %lld on every platform.
    qCInfo(lcShell, "[Corvane] Result panel: %s for %lld characters", tab == PanelTab::Grammar ? "Refine" : "Translate",
          static_cast<long long>(originalText.size()));
    return m_state;
}

void ConsoleResultPanel::showError(const QString &message)
{
    qCInfo(lcShell).noquote() << QStringLiteral("[Corvane] Result panel error: ") + message;
}

void ConsoleResultPanel::dismiss()
{
    qCInfo(lcShell, "[Corvane] Result panel closed");
}
