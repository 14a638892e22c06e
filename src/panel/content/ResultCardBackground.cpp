#include "panel/content/ResultCardBackground.h"

#include "core/Observable.h"
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

ResultCardBackground::ResultCardBackground(Paint fill, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
{
}

void ResultCardBackground::setFill(Paint fill)
{
    if (assign(m_fill, fill))
        update();
}

void ResultCardBackground::setStroke(std::optional<Paint> stroke)
{
    if (assign(m_stroke, stroke))
        update();
}

void ResultCardBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, SystemColors::color(m_fill.hue, m_fill.alpha));
    if (m_stroke) {
        painter.setPen(QPen(SystemColors::color(m_stroke->hue, m_stroke->alpha), 1));
        painter.drawPath(shape);
    }
}

void ResultCardBackground::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_hasDoubleClickAction || event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    Q_EMIT doubleClicked();
}
