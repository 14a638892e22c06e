/*
 * Shows one screen's frozen picture dimmed and ends a left-button drag in captureRequested() or
 * cancelRequested(). The constructor used fixes whether paintEvent() draws with QPainter or hands
 * the work to the FrozenScreen. The mouse handlers store the press and current points in view
 * coordinates; visibleHole() derives the clear rectangle from them, toWidget() flips it for
 * painting, and the release maps the selection to desktop space. The points outlive the release,
 * so the hole stays drawn until restart() clears them.
 */
#include "app/screenshot/ScreenshotOverlayView.h"

#include "app/screenshot/ScreenSpace.h"
#include "platform/FrozenScreen.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Smaller drags show only the dimming; smaller releases cancel.
constexpr qreal kMinimumHole = 2.0;
constexpr qreal kMinimumSelection = 5.0;
constexpr qreal kBorderWidth = 1.5;

// Rounds the edges, not the size, so neighbouring rectangles still meet at a fractional ratio.
// QRect's second corner is inclusive, hence the minus one: x 10, width 5 at ratio 1.5 has edges 15
// and 23 and covers pixels 15 to 22.
QRect toPixels(const QRectF &rect, qreal ratio)
{
    const QPointF topLeft = rect.topLeft() * ratio;
    const QPointF bottomRight = rect.bottomRight() * ratio;
    return QRect(QPoint(qRound(topLeft.x()), qRound(topLeft.y())),
                 QPoint(qRound(bottomRight.x()), qRound(bottomRight.y())) - QPoint(1, 1));
}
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

ScreenshotOverlayView::ScreenshotOverlayView(const QRectF &screenFrame, std::unique_ptr<FrozenScreen> frozen,
                                             QWidget *parent)
    : QWidget(parent)
    , m_screenFrame(screenFrame)
    , m_serverFrozen(std::move(frozen))
    , m_drawsOnServer(true)
{
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    // Drawn by the X server into a window of its own; Qt's back buffer never holds the picture.
    setAttribute(Qt::WA_NativeWindow);
    // Goes together with paintEngine() returning null: Qt then leaves the drawing on this window
    // to paintOnServer().
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ScreenshotOverlayView::~ScreenshotOverlayView() = default;

// m_drawsOnServer stays as constructed, so a server view given a pixmap here would keep painting
// from m_serverFrozen.
void ScreenshotOverlayView::restart(const QRectF &screenFrame, const QPixmap &frozen)
{
    m_screenFrame = screenFrame;
    m_frozen = frozen;
    resetDrag();
}

void ScreenshotOverlayView::restart(const QRectF &screenFrame, std::unique_ptr<FrozenScreen> frozen)
{
    m_screenFrame = screenFrame;
    m_serverFrozen = std::move(frozen);
    resetDrag();
}

// Until the next restart() a memory view would paint plain black for the picture, and a server
// view nothing at all.
void ScreenshotOverlayView::dropPicture()
{
    m_frozen = QPixmap();
    m_serverFrozen.reset();
}

void ScreenshotOverlayView::resetDrag()
{
    m_startPoint.reset();
    m_currentPoint.reset();
    m_isDragging = false;
    update();
}

QPaintEngine *ScreenshotOverlayView::paintEngine() const
{
    return m_drawsOnServer ? nullptr : QWidget::paintEngine();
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
    if (m_drawsOnServer) {
        paintOnServer(event->region());
        Q_EMIT painted();
        return;
    }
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
            // The picture is drawn again undimmed inside the hole, with the source given in the
            // pixmap's own pixels: 2880 pixels over 1440 points make sx 2, so a hole at x 100
            // reads from 200.
            const qreal sx = m_frozen.width() / bounds.width();
            const qreal sy = m_frozen.height() / bounds.height();
            painter.drawPixmap(area, m_frozen,
                               QRectF(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy));
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, kBorderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area);
    }
    painter.end();
    Q_EMIT painted();
}

void ScreenshotOverlayView::paintOnServer(const QRegion &region)
{
    if (!m_serverFrozen)
        return;
    const qreal ratio = devicePixelRatioF();
    QRegion pixels;
    for (const QRect &rect : region)
        pixels += toPixels(QRectF(rect), ratio);
    const std::optional<QRectF> hole = visibleHole();
    const QRect holePixels = hole ? toPixels(toWidget(*hole), ratio) : QRect();
    // The border is at least one pixel wide and rounded generously: ratio 1 gives 2, ratio 2 gives
    // 4.
    m_serverFrozen->paint(winId(), pixels, holePixels, qMax(1, qRound(kBorderWidth * ratio + 0.5)));
}

QRegion ScreenshotOverlayView::holeArea() const
{
    const std::optional<QRectF> hole = visibleHole();
    if (!hole)
        return {};
    // Grown to whole points, then by 2 to make room for the border around the edge: x from 10.4 to
    // 20.6 becomes 10 to 21, then 8 to 23.
    return toWidget(*hole).toAlignedRect().adjusted(-2, -2, 2, 2);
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
    if (!m_drawsOnServer) {
        m_currentPoint = viewPoint(event);
        update();
        return;
    }
    // Only what the old and the new hole cover is drawn again.
    const QRegion before = holeArea();
    // holeArea() reads m_currentPoint, so the old area has to be taken before this line; otherwise
    // the old border could stay on screen.
    m_currentPoint = viewPoint(event);
    update(before + holeArea());
}

void ScreenshotOverlayView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_isDragging || !m_startPoint)
        return;
    m_isDragging = false;
    // From the press and the release, not the last drag position.
    const QRectF selection = ScreenSpace::rectBetween(*m_startPoint, viewPoint(event));
    // Both sides must exceed 5, so a plain click or a 5 by 200 strip cancels.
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

// View rectangles are placed by their lower edge, widget ones by their upper, so the height is
// subtracted too: y 100, height 50 in a view 900 high gives a top of 750.
QRectF ScreenshotOverlayView::toWidget(const QRectF &viewRect) const
{
    return {viewRect.x(), height() - viewRect.y() - viewRect.height(), viewRect.width(), viewRect.height()};
}
