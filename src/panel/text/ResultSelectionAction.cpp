/*
 * Keeps at most one selection on offer in the process, through a shared pointer that every action
 * checks. Showing replaces another action's offer, stores the text and then notifies the hub;
 * sending withdraws the offer before the text goes out.
 */
#include "panel/text/ResultSelectionAction.h"

#include "panel/text/PlainText.h"
#include "panel/text/ResultTextView.h"

#include <QTextCursor>
#include <QTextEdit>

namespace {
QPointer<ResultSelectionAction> s_current;
}

ResultSelectionAction::ResultSelectionAction(QObject *parent)
    : QObject(parent)
{
}

ResultSelectionAction::~ResultSelectionAction()
{
    if (s_current == this)
        s_current = nullptr;
}

ResultSelectionAction *ResultSelectionAction::current()
{
    return s_current && s_current->isShowing() ? s_current.data() : nullptr;
}

void ResultSelectionAction::showChip(QTextEdit *view, Kind kind)
{
    QString selection;
    if (const auto *result = qobject_cast<const ResultTextView *>(view))
        selection = result->selectedPlainText().trimmed();
    else if (view)
        selection = PlainText::handedOn(view->textCursor().selectedText()).trimmed();
    // A null view also ends here, and a chip already showing stays as it was.
    if (selection.isEmpty())
        return;
    if (s_current && s_current != this)
        s_current->dismiss();
    m_selection = selection;
    m_view = view;
    m_kind = kind;
    s_current = this;
    // Offering again while showing emits no `showingChanged`; only the hub's signal announces the
    // new selection.
    if (!m_showing) {
        m_showing = true;
        Q_EMIT showingChanged(true);
    }
    Q_EMIT ResultSelectionActionHub::instance().chipShown(this);
}

void ResultSelectionAction::dismiss()
{
    // Cleared before the signal, so a listener that shows another chip in response does not lose
    // its entry afterwards.
    if (s_current == this)
        s_current = nullptr;
    if (m_showing) {
        m_showing = false;
        Q_EMIT showingChanged(false);
    }
}

void ResultSelectionAction::send(const QString &note)
{
    if (!m_showing)
        return;
    // A listener may show another chip or send again; it sees this one already gone.
    const QString selection = m_selection;
    dismiss();
    Q_EMIT sent(selection, note);
}

ResultSelectionActionHub &ResultSelectionActionHub::instance()
{
    static ResultSelectionActionHub hub;
    return hub;
}
