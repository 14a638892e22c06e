/*
 * Filters the mouse events of a text view's viewport, shows a hand over links and emits
 * linkActivated when a left press and its release meet the same link. The press stores its
 * position and anchor, and the release compares against them.
 */
#include "assistant/window/AssistantLinkWatcher.h"

#include <QMouseEvent>
#include <QTextEdit>

AssistantLinkWatcher::AssistantLinkWatcher(QTextEdit *view)
    : QObject(view)
    , m_view(view)
{
    view->viewport()->installEventFilter(this);
    // Without tracking, moves arrive only while a button is held and the cursor would not follow
    // the links.
    view->viewport()->setMouseTracking(true);
}

bool AssistantLinkWatcher::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const bool onLink = !m_view->anchorAt(mouse->position().toPoint()).isEmpty();
        m_view->viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_press = mouse->position().toPoint();
        // A press of another button empties the anchor, so its release activates nothing.
        m_anchor = mouse->button() == Qt::LeftButton ? m_view->anchorAt(m_press) : QString();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QString anchor = m_anchor;
        m_anchor.clear();
        if (mouse->button() != Qt::LeftButton || anchor.isEmpty() || m_view->textCursor().hasSelection())
            break;
        // The distance is the sum of both axes: a move of 3 and 1 still counts as a click, 3 and 2
        // does not.
        if ((mouse->position().toPoint() - m_press).manhattanLength() > 4)
            break;
        if (m_view->anchorAt(mouse->position().toPoint()) == anchor)
            Q_EMIT linkActivated(QUrl(anchor));
        break;
    }
    default:
        break;
    }
    // The events are only observed; the view still handles them for its own selection and
    // scrolling.
    return false;
}
