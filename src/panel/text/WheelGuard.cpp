/*
 * Filters wheel events away from an unfocused widget through a child object that also marks the
 * widget as guarded, so a second install adds nothing.
 */
#include "panel/text/WheelGuard.h"

#include <QEvent>
#include <QWidget>

WheelGuard::WheelGuard(QWidget *picker)
    : QObject(picker)
{
    setObjectName(QStringLiteral("WheelGuard"));
}

void WheelGuard::install(QWidget *picker)
{
    if (isGuarded(picker))
        return;
    // StrongFocus leaves out wheel focus, so turning the wheel cannot itself gain the focus that
    // lets it through.
    picker->setFocusPolicy(Qt::StrongFocus);
    picker->installEventFilter(new WheelGuard(picker));
}

bool WheelGuard::isGuarded(const QWidget *picker)
{
    return picker->findChild<WheelGuard *>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && !static_cast<QWidget *>(watched)->hasFocus()) {
        // Ignored and consumed: the application hands the wheel on to the parents.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
