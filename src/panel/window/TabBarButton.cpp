/*
 * Draws a tab button by hand from its icon name, title and selected flag. A click doesn't alter
 * that flag here: the owner listens for clicked and calls setSelected, which schedules a repaint
 * when the value is new.
 */
#include "panel/window/TabBarButton.h"

#include "core/Observable.h"
#include "panel/text/PanelStyle.h"
#include "panel/window/PanelIcons.h"

#include <QPainter>

namespace {
const QColor selectedBlue(0x00, 0x7a, 0xff);
}

TabBarButton::TabBarButton(const QString &title, const QString &icon, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TabBarButton::setSelected(bool selected)
{
    if (assign(m_selected, selected))
        update();
}

QSize TabBarButton::sizeHint() const
{
    return QSize(80, 44);
}

void TabBarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor foreground = m_selected ? selectedBlue : PanelStyle::secondaryLabelColor();
    if (m_selected) {
        QColor ground = selectedBlue;
        // Only this copy is made faint; the icon and title keep the full-strength foreground.
        ground.setAlphaF(0.08f);
        painter.fillRect(rect(), ground);
    }
    const QFont titleFont = PanelStyle::systemFont(11);
    const QFontMetrics metrics(titleFont);
    const int iconSize = 16;
    const int spacing = 3;
    const int total = iconSize + spacing + metrics.height();
    // Icon, gap and title are centred as one block: with a title height of 14 in a button 44 high,
    // total is 33 and top is 5, so the title starts at 24.
    const int top = (height() - total) / 2;
    painter.drawPixmap((width() - iconSize) / 2, top,
                       PanelIcons::pixmap(m_icon, iconSize, devicePixelRatioF(), foreground));
    painter.setFont(titleFont);
    painter.setPen(foreground);
    painter.drawText(QRect(0, top + iconSize + spacing, width(), metrics.height()), Qt::AlignCenter, text());
}
