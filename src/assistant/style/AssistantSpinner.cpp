#include "assistant/style/AssistantSpinner.h"

#include "assistant/style/AssistantTile.h"

#include <QPainter>

AssistantSpinner::AssistantSpinner(int side, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void AssistantSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AssistantLabelColors::secondary(this), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF arc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.drawArc(arc, -m_angle * 16, 270 * 16);
}

void AssistantSpinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void AssistantSpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
