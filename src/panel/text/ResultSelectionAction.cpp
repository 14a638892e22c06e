#include "panel/text/ResultSelectionAction.h"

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

void ResultSelectionAction::showChip(QTextEdit *view, Kind kind, Action action)
{
    if (s_current && s_current != this)
        s_current->dismiss();
    QString selected = view ? view->textCursor().selectedText() : QString();
    selected.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    m_selection = selected.trimmed();
    m_view = view;
    m_kind = kind;
    m_action = std::move(action);
    s_current = this;
    if (!m_showing) {
        m_showing = true;
        Q_EMIT showingChanged(true);
    }
}

void ResultSelectionAction::dismiss()
{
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
    const Action action = m_action;
    const QString selection = m_selection;
    dismiss();
    if (action)
        action(selection, note);
}
