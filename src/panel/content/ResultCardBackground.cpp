/*
 * Paints a rounded card behind its child widgets and reports left double clicks on it. The setters
 * store a paint and ask for a repaint; the paint handler turns hues into colours and then either
 * copies a ready image or draws the shape directly. The ready images sit in one list shared by all
 * cards and kept without a lock, so painting has to stay on the GUI thread.
 */
#include "panel/content/ResultCardBackground.h"

#include "core/Observable.h"
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <list>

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

namespace {

void drawCard(QPainter &painter, const QSize &size, const QColor &fill, const std::optional<QColor> &stroke)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side puts the one-pixel outline on whole pixels: at a width of
    // 100 the path runs from 0.5 to 99.5 and the pen covers 0 to 100. Without it the outer half
    // would be cut off.
    const QRectF box = QRectF(QPointF(), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, fill);
    if (stroke) {
        painter.setPen(QPen(*stroke, 1));
        painter.drawPath(shape);
    }
}

// Cards drawn once per size and colours. Its antialiased outline costs a fifth of a millisecond
// at each paint, and the card of a short text has the same size capture after capture. Small
// cards only, and a few: a handful of kilobytes each.
struct DrawnCard
{
    QSize size;
    qreal ratio;
    // Resolved colours, not hues: after a theme change the key differs and the old image is not
    // used.
    QRgb fill;
    std::optional<QRgb> stroke;
    QImage image;
};
constexpr int keptCards = 2;
constexpr qint64 largestKeptCard = 640 * 48;

// Returns null when the caller has to draw by itself. The pointer leads into the list and holds
// only until a later call drops that entry, so use it at once.
const QImage *drawnCard(const QSize &size, qreal ratio, const QColor &fill, const std::optional<QColor> &stroke)
{
    // The limit counts device pixels, 640 * 48 = 30720. A card of 320 by 40 is kept at ratio 1
    // (12800) but not at ratio 2 (51200).
    if (qint64(size.width()) * size.height() * ratio * ratio > largestKeptCard || size.isEmpty())
        return nullptr;
    static std::list<DrawnCard> kept;
    const std::optional<QRgb> strokeRgb = stroke ? std::optional<QRgb>(stroke->rgba()) : std::nullopt;
    for (auto card = kept.begin(); card != kept.end(); ++card) {
        if (card->size == size && card->ratio == ratio && card->fill == fill.rgba() && card->stroke == strokeRgb) {
            // Moves the hit to the front without copying it, so the last entry is the one unused
            // for longest and the one dropped below.
            kept.splice(kept.begin(), kept, card);
            return &kept.front().image;
        }
    }
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawCard(painter, size, fill, stroke);
    // The painter must let go of the image before it is moved into the list.
    painter.end();
    kept.push_front(DrawnCard{size, ratio, fill.rgba(), strokeRgb, std::move(image)});
    if (kept.size() > keptCards)
        kept.pop_back();
    return &kept.front().image;
}

} // namespace

void ResultCardBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor fill = SystemColors::color(m_fill.hue, m_fill.alpha);
    const std::optional<QColor> stroke =
        m_stroke ? std::optional<QColor>(SystemColors::color(m_stroke->hue, m_stroke->alpha)) : std::nullopt;
    if (const QImage *card = drawnCard(size(), devicePixelRatioF(), fill, stroke))
        painter.drawImage(QPointF(), *card);
    else
        drawCard(painter, size(), fill, stroke);
}

void ResultCardBackground::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Other double clicks take QWidget's normal path, on which a parent can still receive them.
    if (!m_hasDoubleClickAction || event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    Q_EMIT doubleClicked();
}
