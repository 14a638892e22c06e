/*
 * Runs a repeating timer while a widget can be seen. update() checks the widget and its window,
 * starts or stops m_timer, and keeps event filters on the top-level widget and its native window,
 * whose events lead back to update(). The constructor does not start the timer, so update() has to
 * be called once first.
 */
#include "panel/text/OnScreenTimer.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

OnScreenTimer::OnScreenTimer(int intervalMs, QWidget *widget)
    : QObject(widget)
    , m_widget(widget)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &OnScreenTimer::timeout);
}

void OnScreenTimer::watch(QObject *object, QPointer<QObject> &slot)
{
    if (slot == object)
        return;
    // The QPointer turns null when its object is destroyed, so the filter is not removed from a
    // dead object.
    if (slot)
        slot->removeEventFilter(this);
    slot = object;
    if (object)
        object->installEventFilter(this);
}

void OnScreenTimer::update()
{
    QWidget *window = m_widget->window();
    QWindow *handle = window->windowHandle();
    // The top level tells of minimizing, its native window of being mapped and unmapped.
    watch(m_widget->isVisible() ? window : nullptr, m_watchedWindow);
    watch(m_widget->isVisible() ? handle : nullptr, m_watchedHandle);
    const bool onScreen = m_widget->isVisible() && handle && handle->isExposed() && !window->isMinimized();
    // Starting an active QTimer restarts its interval, so frequent events would keep pushing the
    // next step back.
    if (onScreen && !m_timer.isActive())
        m_timer.start();
    else if (!onScreen)
        m_timer.stop();
}

bool OnScreenTimer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::Hide:
        // Exposure is recorded before the event arrives; the other events follow the change.
        update();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
