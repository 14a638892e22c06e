/*
 * Paints a rounded bubble and moves it between a place near the parent's bottom edge and one just
 * below it. setPresent records the wanted state, then either jumps there or runs a slide of the
 * position and a fade of the opacity effect side by side. When the slide ends, the recorded state
 * decides whether the widget is hidden. Places are computed from the parent's size at each call,
 * so a parent is required.
 */
#include "panel/window/CopiedToast.h"

#include "panel/text/PanelStyle.h"
#include "panel/window/PanelIcons.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace {
constexpr int animationMs = 250;
constexpr int iconSize = 14;
constexpr int spacing = 6;

QFont toastFont()
{
    return PanelStyle::systemFont(13, QFont::Medium);
}
}

CopiedToast::CopiedToast(QWidget *parent)
    : QWidget(parent)
    , m_opacity(new QGraphicsOpacityEffect(this))
    , m_slide(new QPropertyAnimation(this, "pos", this))
    , m_fade(new QPropertyAnimation(m_opacity, "opacity", this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGraphicsEffect(m_opacity);
    for (QPropertyAnimation *animation : {m_slide, m_fade}) {
        animation->setDuration(animationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    connect(m_slide, &QPropertyAnimation::finished, this, [this] {
        if (!m_present)
            hide();
    });
    resize(sizeHint());
    hide();
}

QSize CopiedToast::sizeHint() const
{
    const QFontMetrics metrics(toastFont());
    return QSize(16 + iconSize + spacing + metrics.horizontalAdvance(tr("Copied")) + 16,
                 8 + qMax(iconSize, metrics.height()) + 8);
}

QPoint CopiedToast::restingPosition() const
{
    const QWidget *host = parentWidget();
    // In a parent of 400 by 300, a toast of 100 by 32 rests at (150, 216).
    return QPoint((host->width() - width()) / 2, host->height() - bottomPadding - height());
}

void CopiedToast::setPresent(bool present, bool animated)
{
    m_present = present;
    resize(sizeHint());
    const QPoint resting = restingPosition();
    const QPoint offstage(resting.x(), parentWidget()->height());
    // Stopped before pos() and the opacity are read below, so a toast dismissed halfway in leaves
    // from where it is. Stopping early emits no finished signal, so nothing is hidden here.
    m_slide->stop();
    m_fade->stop();
    if (present) {
        raise();
        show();
    }
    if (!animated) {
        move(resting);
        m_opacity->setOpacity(1.0);
        setVisible(present);
        return;
    }
    m_slide->setStartValue(present ? offstage : pos());
    m_slide->setEndValue(present ? resting : offstage);
    m_fade->setStartValue(present ? 0.0 : m_opacity->opacity());
    m_fade->setEndValue(present ? 1.0 : 0.0);
    m_slide->start();
    m_fade->start();
}

void CopiedToast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards keeps the one-pixel outline inside the widget instead of clipped at its
    // edge.
    const QRectF bubble = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(bubble, qMin(20.0, bubble.height() / 2), qMin(20.0, bubble.height() / 2));
    QColor ground = palette().color(QPalette::Window);
    ground.setAlphaF(0.92f);
    painter.fillPath(path, ground);
    painter.setPen(PanelStyle::separatorColor());
    painter.drawPath(path);
    const int y = (height() - iconSize) / 2;
    painter.drawPixmap(16, y,
                       PanelIcons::pixmap(QStringLiteral("checkmark.circle.fill"), iconSize, devicePixelRatioF()));
    painter.setFont(toastFont());
    painter.setPen(PanelStyle::labelColor());
    painter.drawText(QRect(16 + iconSize + spacing, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     tr("Copied"));
}
