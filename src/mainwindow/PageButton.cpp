/*
 * Paints the whole button itself, a filled capsule with a centred white title, so the style's own
 * frame never appears and a press shows only as a darker fill.
 */
#include "mainwindow/PageButton.h"

#include "core/Observable.h"
#include "mainwindow/MainWindowStyle.h"

#include <QPainter>
#include <QPainterPath>

PageButton::PageButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
    , m_fill(MainWindowStyle::blue())
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(200, 40);
    setFont(MainWindowStyle::font(15, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
}

void PageButton::setFillColor(const QColor &color)
{
    if (assign(m_fill, color))
        update();
}

void PageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The radius is half the fixed height of 40, which makes both ends half circles; change the
    // two together.
    path.addRoundedRect(QRectF(rect()), 20, 20);
    painter.fillPath(path, isDown() ? m_fill.darker(115) : m_fill);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
