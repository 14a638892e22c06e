/*
 * Draws a three-quarter arc and turns it one step further at each timeout of its timer.
 */
#include "assistant/style/AssistantSpinner.h"

#include "assistant/style/AssistantTile.h"
#include "panel/text/OnScreenTimer.h"

#include <QPainter>

AssistantSpinner::AssistantSpinner(int side, QWidget *parent)
    : QWidget(parent)
    , m_timer(new OnScreenTimer(50, this))
{
    setFixedSize(side, side);
    connect(m_timer, &OnScreenTimer::timeout, this, [this] {
        // Twelve steps make a full turn: 330 + 30 wraps to 0.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

bool AssistantSpinner::isSpinning() const
{
    return m_timer->isActive();
}

void AssistantSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AssistantLabelColors::secondary(this), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF arc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // drawArc() counts in sixteenths of a degree, counter-clockwise; the minus sign makes the arc
    // turn clockwise, and a span of 270 degrees leaves a quarter open.
    painter.drawArc(arc, -m_angle * 16, 270 * 16);
}

void AssistantSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->update();
}

void AssistantSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->update();
}
