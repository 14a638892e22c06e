/*
 * Paints a rounded fill and outline behind a row of child widgets and dims the button while it is
 * down. The down state comes from QAbstractButton, whose pressed and released signals both lead to
 * applyOpacity(). Palette colours are looked up at paint time, so a palette change needs just a
 * repaint.
 */
#include "assistant/style/AssistantButtonStyle.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

AssistantButton::AssistantButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::pressed, this, &AssistantButton::applyOpacity);
    connect(this, &QAbstractButton::released, this, &AssistantButton::applyOpacity);
}

void AssistantButton::addToFace(QWidget *widget, int stretch, Qt::Alignment alignment)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(widget, stretch, alignment);
}

QSize AssistantButton::sizeHint() const
{
    return m_layout->sizeHint().expandedTo(minimumSize());
}

QSize AssistantButton::minimumSizeHint() const
{
    return m_layout->minimumSize();
}

void AssistantButton::applyOpacity()
{
    if (!isDown()) {
        // Setting null deletes the effect the widget held, so the next press has to make a new
        // one.
        setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(AssistantButtonStyle::pressedOpacity);
    setGraphicsEffect(effect);
}

void AssistantButton::paintEvent(QPaintEvent *)
{
    if (!m_fill && !m_outline)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel comes off each side so that the one-pixel outline stays inside the widget: at
    // 100 by 30 the box is 99 by 29, and a capsule's radius is 14.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_capsule ? box.height() / 2 : m_radius;
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    if (m_fill)
        painter.fillPath(path, AssistantPalette::color(*m_fill, this));
    if (m_outline) {
        painter.setPen(QPen(AssistantPalette::color(*m_outline, this), 1));
        painter.drawPath(path);
    }
}

void AssistantButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QAbstractButton::changeEvent(event);
}
