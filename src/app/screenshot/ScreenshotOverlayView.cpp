#include "app/screenshot/ScreenshotOverlayView.h"

#include "app/screenshot/ScreenSpace.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Smaller drags show only the dimming; smaller releases cancel.
constexpr qreal kMinimumHole = 2.0;
constexpr qreal kMinimumSelection = 5.0;
}

ScreenshotOverlayView::ScreenshotOverlayView(const QRectF &screenFrame, const QPixmap &frozen, QWidget *parent)
    : QWidget(parent)
    , m_screenFrame(screenFrame)
    , m_frozen(frozen)
{
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

std::optional<QRectF> ScreenshotOverlayView::visibleHole() const
{
    if (!m_startPoint || !m_currentPoint)
        return std::nullopt;
    const QRectF rect = ScreenSpace::rectBetween(*m_startPoint, *m_currentPoint);
    if (rect.width() > kMinimumHole && rect.height() > kMinimumHole)
        return rect;
    return std::nullopt;
}

void ScreenshotOverlayView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    if (m_frozen.isNull())
        painter.fillRect(event->rect(), Qt::black);
    else
        painter.drawPixmap(bounds, m_frozen, QRectF(QPointF(), m_frozen.size()));
    painter.fillRect(event->rect(), QColor::fromRgbF(0, 0, 0, 0.3));
    if (const std::optional<QRectF> hole = visibleHole()) {
        const QRectF area = toWidget(*hole);
        if (!m_frozen.isNull()) {
            const qreal sx = m_frozen.width() / bounds.width();
            const qreal sy = m_frozen.height() / bounds.height();
            painter.drawPixmap(area, m_frozen, QRectF(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy));
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area);
    }
    painter.end();
    Q_EMIT painted();
}

void ScreenshotOverlayView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_startPoint = m_currentPoint = viewPoint(event);
    m_isDragging = true;
}

void ScreenshotOverlayView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_isDragging)
        return;
    m_currentPoint = viewPoint(event);
    update();
}

void ScreenshotOverlayView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_isDragging || !m_startPoint)
        return;
    m_isDragging = false;
    // From the press and the release, not the last drag position.
    const QRectF selection = ScreenSpace::rectBetween(*m_startPoint, viewPoint(event));
    if (selection.width() > kMinimumSelection && selection.height() > kMinimumSelection)
        Q_EMIT captureRequested(ScreenSpace::toGlobal(selection, m_screenFrame));
    else
        Q_EMIT cancelRequested();
}

void ScreenshotOverlayView::keyPressEvent(QKeyEvent *event)
{
    // Every key is taken; only Escape does something.
    event->accept();
    if (event->key() == Qt::Key_Escape)
        Q_EMIT cancelRequested();
}

QPointF ScreenshotOverlayView::viewPoint(const QMouseEvent *event) const
{
    return ScreenSpace::viewPoint(event->position(), height());
}

QRectF ScreenshotOverlayView::toWidget(const QRectF &viewRect) const
{
    return {viewRect.x(), height() - viewRect.y() - viewRect.height(), viewRect.width(), viewRect.height()};
}
