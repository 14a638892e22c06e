/*
 * Computes sizes and positions for the panel and the selection chip from the arguments alone,
 * keeping no state and asking no screen. A new panel gets its content size first, then a frame
 * beside an anchor. Later text-size steps and word meanings start from the frame as it stands, so
 * a panel the user has moved is adjusted where it is.
 */
#include "panel/window/PanelGeometry.h"

#include "panel/text/TextHelpers.h"

#include <QFontMetricsF>

#include <algorithm>

namespace PanelGeometry {

QRectF toDesktopSpace(const QRectF &qtRect, qreal flipY)
{
    // The lower edge in Qt becomes y: with flipY 1080, a rectangle at y 100 and 50 high gets y
    // 930, and its top edge is 980.
    return QRectF(qtRect.x(), flipY - (qtRect.y() + qtRect.height()), qtRect.width(), qtRect.height());
}

QRectF toQtSpace(const QRectF &desktopRect, qreal flipY)
{
    return toDesktopSpace(desktopRect, flipY);
}

QPointF toDesktopSpace(const QPointF &qtPoint, qreal flipY)
{
    return QPointF(qtPoint.x(), flipY - qtPoint.y());
}

QSizeF initialContentSize(int fontSize, bool scalesWithFont, std::optional<qreal> requestedWidth)
{
    // Negative below the base size: at size 10, d is -3 and the content is 581 by 472.
    const int d = scalesWithFont ? fontSize - baseFontSize : 0;
    // A missing request counts as 0, so the base width wins. At size 13 a request of 300 gives 620
    // and one of 1200 gives 1000.
    const qreal width =
        std::max(baseContentWidth + widthPerFontStep * d, std::min(widestFittedWidth, requestedWidth.value_or(0)));
    return QSizeF(width, baseContentHeight + heightPerFontStep * d);
}

qreal preferredWidth(const QString &text, const QFontMetricsF &metrics)
{
    const QStringList lines = TextHelpers::mergeDanglingSymbolLines(text).split(QLatin1Char('\n'));
    qreal widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // Empty text still gives the margin, 68; initialContentSize then raises it to the base width.
    return widest + fittedTextMargin;
}

QRectF mouseAnchor(const QPointF &pointer)
{
    // No width, and centred on the pointer's height: a pointer at y 500 gives 488 to 512, so a
    // panel below it starts 20 under the pointer.
    return QRectF(pointer.x(), pointer.y() - mouseAnchorHeight / 2, 0, mouseAnchorHeight);
}

QRectF placedFrame(const QSizeF &panelSize, const QRectF &visible, const QRectF &anchor, bool anchorFromSelection)
{
    // Cut to the visible size first; otherwise the limits in the clamps below could cross.
    const qreal width = std::min(panelSize.width(), visible.width());
    const qreal height = std::min(panelSize.height(), visible.height());
    const qreal visibleMaxY = visible.y() + visible.height();
    // Below the anchor if it fits, else above, else at the visible bottom. With visible y 0 to
    // 1040, a height of 548 and an anchor at 400, 20 high, below gives -156, so the panel goes
    // above, at 428 to 976.
    qreal y = anchor.y() - height - anchorGap;
    if (y < visible.y()) {
        y = anchor.y() + anchor.height() + anchorGap;
        if (y + height > visibleMaxY)
            y = visible.y();
    }
    // A selection lines up with the panel's left edge; a pointer gets the panel centred on it.
    qreal x = anchorFromSelection ? anchor.x() : anchor.x() - width / 2;
    x = std::max(visible.x(), std::min(visible.x() + visible.width() - width, x));
    // Still needed after the choice above, for an anchor that itself lies outside the visible
    // frame.
    y = std::max(visible.y(), std::min(visibleMaxY - height, y));
    return QRectF(x, y, width, height);
}

bool isOutsidePress(const QRectF &frame, const QPointF &point)
{
    // The test is symmetric in y, so either coordinate space works as long as frame and point
    // share it. A point exactly on the grown edge counts as inside.
    const QRectF grown = frame.adjusted(-outsideClickSlop, -outsideClickSlop, outsideClickSlop, outsideClickSlop);
    return point.x() < grown.left() || point.x() > grown.right() || point.y() < grown.top()
        || point.y() > grown.bottom();
}

std::optional<int> fontZoomStep(Qt::KeyboardModifiers modifiers, int key)
{
    // Drops the keypad flag among others, so Ctrl with the keypad's plus or minus works too.
    const Qt::KeyboardModifiers considered =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (considered == Qt::ControlModifier) {
        if (key == Qt::Key_Equal || key == Qt::Key_Plus)
            return 1;
        if (key == Qt::Key_Minus)
            return -1;
    } else if (considered == (Qt::ControlModifier | Qt::ShiftModifier)) {
        // Shift with "=" is "+" on most layouts; some report the unshifted key.
        if (key == Qt::Key_Plus || key == Qt::Key_Equal)
            return 1;
    }
    return std::nullopt;
}

std::optional<int> zoomedFontSize(int fontSize, int step)
{
    const int size = fontSize + step;
    // Refused rather than clamped, so at the limit the caller neither stores a size nor resizes
    // the panel.
    if (size < minimumFontSize || size > maximumFontSize)
        return std::nullopt;
    return size;
}

QRectF resizedForFontStep(const QRectF &frame, const QSizeF &minimumFrame, const QRectF &visible, int step)
{
    // The visible width is applied last, so it wins over the minimum on a small screen.
    const qreal width =
        std::min(std::max(frame.width() + widthPerFontStep * step, minimumFrame.width()), visible.width());
    const qreal height =
        std::min(std::max(frame.height() + heightPerFontStep * step, minimumFrame.height()), visible.height());
    qreal x = frame.x();
    // Holds the top edge: y 300 with height 548 becomes y 284 with 564, the top still at 848.
    qreal y = frame.y() + frame.height() - height;
    x = std::min(visible.x() + visible.width() - width, std::max(x, visible.x()));
    y = std::min(visible.y() + visible.height() - height, std::max(y, visible.y()));
    return QRectF(x, y, width, height);
}

QRectF grownForWordMeaning(const QRectF &frame, const QRectF &visible)
{
    if (frame.height() >= wordMeaningHeightGoal)
        return frame;
    // A frame 548 high asks for 172 more; one 448 high needs 272 but gets 220.
    qreal extra = std::min(wordMeaningHeightGoal - frame.height(), wordMeaningGrowthCap);
    QRectF grown = frame;
    const qreal room = frame.y() - visible.y();
    const qreal down = std::min(room, extra);
    if (down > 0) {
        // moveTop shifts the whole rectangle towards the screen's bottom; the added height then
        // puts the upper edge back where it was.
        grown.moveTop(grown.y() - down);
        grown.setHeight(grown.height() + down);
    }
    // A frame already reaching below the visible area has negative room, which must not increase
    // what is left to grow upwards.
    if (down >= 0)
        extra -= down;
    if (extra > 0) {
        const qreal up = std::min(visible.y() + visible.height() - (grown.y() + grown.height()), extra);
        if (up > 0)
            grown.setHeight(grown.height() + up);
    }
    return grown;
}

QPointF chipOrigin(const QRectF &anchor, const QSizeF &chipSize, const QRectF &visible)
{
    const qreal w = chipSize.width();
    const qreal h = chipSize.height();
    qreal x = std::max(anchor.center().x() - w / 2, visible.x());
    x = std::min(x, visible.x() + visible.width() - w);
    // In this space above means a larger y: an anchor at 500, 20 high, puts the chip at 521.
    // Should that cross the top, a chip 30 high goes to 469.
    qreal y = anchor.y() + anchor.height() + 1;
    if (y + h > visible.y() + visible.height())
        y = std::max(anchor.y() - h - 1, visible.y());
    return QPointF(x, y);
}

} // namespace PanelGeometry
