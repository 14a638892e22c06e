/*
 * Turns a window's close event into a hide plus a posted notification, through an event filter the
 * window owns as its child.
 */
#include "app/MainWindowCloseInterceptor.h"

#include "core/Notifications.h"

#include <QCloseEvent>

MainWindowCloseInterceptor::MainWindowCloseInterceptor(QWidget *window)
    : QObject(window)
{
    window->installEventFilter(this);
}

void MainWindowCloseInterceptor::attach(QWidget *window)
{
    // The filter is parented to its window, so a direct child of this type means the window is
    // already attached.
    if (window->findChild<MainWindowCloseInterceptor *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new MainWindowCloseInterceptor(window);
}

bool MainWindowCloseInterceptor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto *window = static_cast<QWidget *>(watched);
    event->ignore();
    window->hide();
    Notifications::shared().post(Notifications::MainWindowDidClose, window);
    // True ends delivery, so the window's own closeEvent() does not run.
    return true;
}
