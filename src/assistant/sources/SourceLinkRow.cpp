/*
 * Draws a link row and turns a left press and release on it into one activated() signal carrying
 * its URL. Hover and press are separate flags: the enter and leave handlers keep the first and
 * repaint for the fill, while setPressed() keeps the second in step with an opacity effect that
 * dims the row with its children.
 */
#include "assistant/sources/SourceLinkRow.h"

#include "panel/text/AssistantPalette.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SourceLinkRow::SourceLinkRow(const QUrl &url, const QString &tooltip, QWidget *parent)
    : QWidget(parent)
    , m_url(url)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setSpacing(9);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setProperty("url", url);
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    effect->setEnabled(false);
    setGraphicsEffect(effect);
}

void SourceLinkRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void SourceLinkRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void SourceLinkRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        setPressed(true);
}

void SourceLinkRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    setPressed(false);
    // Letting go outside the row ends the press without activating it.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT activated(m_url);
}

void SourceLinkRow::setPressed(bool pressed)
{
    m_pressed = pressed;
    // The cast holds as long as the effect installed by the constructor stays the widget's
    // graphics effect.
    auto *effect = static_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    effect->setOpacity(pressed ? 0.66 : 1.0);
    effect->setEnabled(pressed);
}

void SourceLinkRow::paintEvent(QPaintEvent *)
{
    if (!m_hovered)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, AssistantPalette::selectionFill(this));
}
