#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;
class QWindow;

// A repeating timer for an animation of a widget: it runs only while the widget is visible and
// its window is on screen (exposed and not minimized), so a hidden, minimized or unmapped window
// wakes nobody. Its timeout() is the animation's step.
class OnScreenTimer : public QObject
{
    Q_OBJECT

public:
    OnScreenTimer(int intervalMs, QWidget *widget);

    bool isActive() const { return m_timer.isActive(); }
    // Looks again; the widget calls it from its show and hide events.
    void update();

Q_SIGNALS:
    void timeout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object, QPointer<QObject> &slot);

    QWidget *m_widget;
    QTimer m_timer;
    QPointer<QObject> m_watchedWindow;
    QPointer<QObject> m_watchedHandle;
};
