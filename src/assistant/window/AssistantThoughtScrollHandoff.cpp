/*
 * Filters wheel events for the whole application and decides, for those aimed at the box or a
 * widget inside it, who scrolls. eventFilter picks the events out, and handoff weighs the vertical
 * delta against the room the box has left: it lets the box scroll by itself, sends the event on to
 * the nearest enclosing scroll area, or splits a precise delta between the two. Returning true
 * from the filter is what keeps the box from scrolling as well.
 */
#include "assistant/window/AssistantThoughtScrollHandoff.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

AssistantThoughtScrollHandoff::AssistantThoughtScrollHandoff(QAbstractScrollArea *box, QObject *parent)
    : QObject(parent)
    , m_box(box)
{
    qApp->installEventFilter(this);
}

AssistantThoughtScrollHandoff::~AssistantThoughtScrollHandoff()
{
    qApp->removeEventFilter(this);
}

QAbstractScrollArea *AssistantThoughtScrollHandoff::outer() const
{
    for (QWidget *w = m_box ? m_box->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
    }
    return nullptr;
}

bool AssistantThoughtScrollHandoff::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel || !m_box)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only events aimed into the box; ones that climbed out of it belong to others.
    if (!widget || (widget != m_box && !m_box->isAncestorOf(widget)))
        return false;
    return handoff(static_cast<QWheelEvent *>(event));
}

bool AssistantThoughtScrollHandoff::handoff(QWheelEvent *event)
{
    if (!m_box || !m_box->isVisible())
        return false;
    QAbstractScrollArea *transcript = outer();
    if (!transcript)
        return false;
    const QPointF local = m_box->viewport()->mapFromGlobal(event->globalPosition());
    if (!m_box->viewport()->rect().contains(local.toPoint()))
        return false;
    const bool precise = !event->pixelDelta().isNull();
    const QPoint delta = precise ? event->pixelDelta() : event->angleDelta();
    // A mostly sideways delta is left to the usual delivery; a tie such as 10 by 10 counts as
    // vertical.
    if (delta.y() == 0 || qAbs(delta.y()) < qAbs(delta.x()))
        return false;

    QScrollBar *inner = m_box->verticalScrollBar();
    // A positive delta moves the content towards its top.
    const bool up = delta.y() > 0;
    const int room = up ? inner->value() - inner->minimum() : inner->maximum() - inner->value();
    if (room < 1) {
        // The box is at its edge, or has no range at all. The copy passes through eventFilter
        // again on its way, but its target lies outside the box, so it is let through and does not
        // loop.
        QWheelEvent forwarded(transcript->viewport()->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                              event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(),
                              event->phase(), event->inverted(), event->source());
        QCoreApplication::sendEvent(transcript->viewport(), &forwarded);
        return true;
    }
    if (precise) {
        const int wanted = qAbs(delta.y());
        if (wanted > room) {
            inner->setValue(up ? inner->minimum() : inner->maximum());
            QScrollBar *bar = transcript->verticalScrollBar();
            // With 50 wanted and 30 left, the box goes to its edge and the transcript moves the
            // other 20.
            const int rest = wanted - room;
            // As the user's own scroll, so the transcript's following sees it.
            bar->setSliderPosition(bar->value() + (up ? -rest : rest));
            bar->triggerAction(QAbstractSlider::SliderMove);
            return true;
        }
    }
    return false;
}
