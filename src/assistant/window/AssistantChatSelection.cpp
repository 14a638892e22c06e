/*
 * Turns raw left-button events into clicks and range drags over the list. An application-wide
 * filter narrows them to mouse events in the list's window and passes them to handle(), which
 * remembers the press in m_start until the release and marks a drag with m_dragging. While no
 * press is remembered, moves and releases pass through.
 */
#include "assistant/window/AssistantChatSelection.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

AssistantChatSelection::AssistantChatSelection(QWidget *list, QObject *parent)
    : QObject(parent)
    , m_list(list)
{
    qApp->installEventFilter(this);
}

AssistantChatSelection::~AssistantChatSelection()
{
    qApp->removeEventFilter(this);
}

void AssistantChatSelection::reset()
{
    m_start.reset();
    m_dragging = false;
}

bool AssistantChatSelection::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        break;
    default:
        return false;
    }
    // A mouse event climbs to the parents when a child ignores it; look at it once, where it
    // is first delivered, and only in the list's window.
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver || !m_list || receiver->window() != m_list->window())
        return false;
    return handle(static_cast<QMouseEvent *>(event));
}

bool AssistantChatSelection::handle(QMouseEvent *event)
{
    if (!m_list || !m_list->window() || !m_enabled || !m_list->isVisible() || QApplication::activeModalWidget())
        return false;
    const QPointF p = m_list->mapFromGlobal(event->globalPosition());
    // The visible part of the list: inside its scroll area's viewport when it has one.
    QRectF visible = QRectF(m_list->rect());
    // Scrolled down by 200 in a viewport 300 high, the list shows y 200 to 500 in its own
    // coordinates.
    if (QWidget *viewport = m_list->parentWidget())
        visible &= QRectF(QPointF(m_list->mapFrom(viewport, QPoint(0, 0))), QSizeF(viewport->size()));

    if (event->type() == QEvent::MouseButtonPress) {
        if (event->button() != Qt::LeftButton)
            return false;
        reset();
        if (!visible.contains(p))
            return false;
        // m_start stays empty here, so the moves and the release that follow pass through too and
        // the row gets the whole click.
        if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        m_start = p;
        return true;
    }
    if (!m_start)
        return false;
    const QPointF start = *m_start;
    if (event->type() == QEvent::MouseButtonRelease) {
        if (event->button() != Qt::LeftButton)
            return false;
        m_start.reset();
        if (!m_dragging) {
            if (visible.contains(p))
                Q_EMIT clicked(start.y());
            return true;
        }
    } else {
        if (!(event->buttons() & Qt::LeftButton))
            return false;
        // Movement of 4 on both axes is still a click; 5 on either starts the drag, which then
        // goes on even if the pointer comes back.
        if (!m_dragging && qAbs(p.x() - start.x()) < dragThreshold && qAbs(p.y() - start.y()) < dragThreshold)
            return true;
    }
    m_dragging = true;
    // The release that ends a drag comes here too and reports the final position. With a visible
    // bottom of 500, a pointer at 650 counts as 500.
    Q_EMIT dragged(start.y(), qBound(visible.top(), p.y(), visible.bottom()));
    return true;
}
