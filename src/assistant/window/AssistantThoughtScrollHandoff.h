#pragma once

#include <QObject>
#include <QPointer>

class QAbstractScrollArea;
class QWheelEvent;

// Hands wheel scrolling over the reasoning box on to the transcript around it at the box's
// edges: a wheel notch the box cannot take scrolls the transcript, and a precise (touchpad)
// delta that carries the box past its edge moves the transcript by the remainder.
class AssistantThoughtScrollHandoff : public QObject
{
    Q_OBJECT

public:
    // Watches the application's wheel events over `box` while it lives.
    explicit AssistantThoughtScrollHandoff(QAbstractScrollArea *box, QObject *parent = nullptr);
    ~AssistantThoughtScrollHandoff() override;

    // True when the event was dealt with here and must reach no widget.
    bool handoff(QWheelEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractScrollArea *outer() const;

    QPointer<QAbstractScrollArea> m_box;
};
