/*
 * Listens to the view's events through a filter and takes the size from the window fonts until
 * setExplicit() turns that off for good; both ways end in apply(), which signals the size when
 * assign() reports a change.
 */
#include "panel/text/BodySizeFollower.h"

#include "core/Observable.h"
#include <QEvent>
#include <QWidget>

BodySizeFollower::BodySizeFollower(QWidget *view)
    : QObject(view)
    , m_view(view)
{
    view->installEventFilter(this);
}

void BodySizeFollower::setExplicit(int bodySize)
{
    m_explicit = true;
    apply(bodySize);
}

bool BodySizeFollower::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_view && !m_explicit
        && (type == QEvent::Show || type == QEvent::ParentChange || type == WindowFonts::changeEventType())) {
        apply(WindowFonts::of(m_view).bodySize);
    }
    return QObject::eventFilter(watched, event);
}

void BodySizeFollower::apply(int bodySize)
{
    if (assign(m_bodySize, bodySize))
        Q_EMIT bodySizeChanged(bodySize);
}
