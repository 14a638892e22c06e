/*
 * Draws a ring with a turning arc on it. A timer steps the angle and asks for a repaint, and the
 * show and hide handlers have that timer look again at whether it should run.
 */
#include "panel/content/Spinner.h"

#include "panel/text/OnScreenTimer.h"
#include "panel/text/PanelStyle.h"

#include <QPainter>

Spinner::Spinner(Size size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_timer(new OnScreenTimer(50, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_timer, &OnScreenTimer::timeout, this, [this] {
        // Twelve steps make a full turn; the modulo keeps the angle between 0 and 330.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

bool Spinner::isSpinning() const
{
    return m_timer->isActive();
}

QSize Spinner::sizeHint() const
{
    return {int(m_size), int(m_size)};
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = int(m_size);
    // Small gives a pen of 2 and a box 12 wide; the stroke reaches 1 beyond the box and stays
    // within the 16.
    const qreal pen = side / 8.0;
    const QRectF box((width() - side) / 2 + pen, (height() - side) / 2 + pen, side - 2 * pen, side - 2 * pen);
    painter.setPen(QPen(PanelStyle::separatorColor(), pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(PanelStyle::secondaryLabelColor(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negative start turns the
    // 100-degree arc clockwise.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->update();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->update();
}
