/*
 * Fills a widget with one palette colour and derives label colours from a widget's palette. The
 * tile keeps its role, not a colour, and resolves it at each paint, so no stored colour can go
 * stale.
 */
#include "assistant/style/AssistantTile.h"

#include <QPainter>
#include <QPainterPath>

QColor AssistantLabelColors::label(const QWidget *widget)
{
    return widget->palette().color(QPalette::Text);
}

QColor AssistantLabelColors::secondary(const QWidget *widget)
{
    QColor color = label(widget);
    // Replaces the alpha of the palette's colour rather than scaling it, so what lies behind shows
    // through.
    color.setAlphaF(0.55);
    return color;
}

AssistantTile::AssistantTile(AssistantPalette::Role role, qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_role(role)
    , m_radius(radius)
{
}

void AssistantTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor fill = AssistantPalette::color(m_role, this);
    if (m_radius <= 0) {
        painter.fillRect(rect(), fill);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, fill);
}
