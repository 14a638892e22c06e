#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <Qt>

#include <optional>

class QFontMetricsF;

// The result panel's geometry as pure functions. Rectangles here are in desktop space with the
// origin at the bottom left of the primary screen and y growing upwards: a QRectF's y() is its
// bottom edge (minY) and its bottom() is its top edge (maxY). toDesktopSpace/toQtSpace convert
// at the edge, so all the rules below read the way they are meant.
namespace PanelGeometry {

constexpr qreal baseContentWidth = 620;
constexpr qreal widthPerFontStep = 13;
constexpr qreal widestFittedWidth = 1000;
constexpr qreal baseContentHeight = 520;
constexpr qreal heightPerFontStep = 16;
constexpr qreal anchorGap = 8;
constexpr qreal mouseAnchorHeight = 24;
constexpr qreal fittedTextMargin = 56 + 12;
constexpr qreal minimumContentWidth = 580;
constexpr qreal minimumContentHeight = 420;
constexpr int outsideClickGraceMs = 150;
constexpr qreal outsideClickSlop = 5;
constexpr qreal wordMeaningHeightGoal = 720;
constexpr qreal wordMeaningGrowthCap = 220;
constexpr int baseFontSize = 13;
constexpr int minimumFontSize = 10;
constexpr int maximumFontSize = 26;

// Flips y about the primary screen's bottom edge (`flipY`, in Qt's coordinates); its own inverse.
QRectF toDesktopSpace(const QRectF &qtRect, qreal flipY);
QRectF toQtSpace(const QRectF &desktopRect, qreal flipY);
QPointF toDesktopSpace(const QPointF &qtPoint, qreal flipY);

// Content size of a new panel; a requested (fitted) width counts within the base width of the
// text size and the widest fitted width.
QSizeF initialContentSize(int fontSize, bool scalesWithFont, std::optional<qreal> requestedWidth);

// Width that shows the widest line of `text` measured with `metrics`, plus the text margins.
qreal preferredWidth(const QString &text, const QFontMetricsF &metrics);

// The rectangle that stands for the pointer when no selection bounds are known.
QRectF mouseAnchor(const QPointF &pointer);

// Frame of a new panel of `panelSize` beside `anchor` within the visible frame.
QRectF placedFrame(const QSizeF &panelSize, const QRectF &visible, const QRectF &anchor, bool anchorFromSelection);

// Whether a press at `point` lies outside `frame` grown by the slop on every side.
bool isOutsidePress(const QRectF &frame, const QPointF &point);

// +1 or -1 for a text-size key, nothing for any other key. Only Shift, Ctrl, Alt and Meta count.
std::optional<int> fontZoomStep(Qt::KeyboardModifiers modifiers, int key);
// The size after a step, or nothing when it would leave 10 to 26.
std::optional<int> zoomedFontSize(int fontSize, int step);

// Frame after a text-size step: the top edge stays, the size stays within the minimum and the
// visible frame, the frame within the visible frame.
QRectF resizedForFontStep(const QRectF &frame, const QSizeF &minimumFrame, const QRectF &visible, int step);

// Frame grown towards the word meaning height goal: downwards first, then upwards.
QRectF grownForWordMeaning(const QRectF &frame, const QRectF &visible);

// Origin of the selection chip of `chipSize`: centred on the selection's line and 1 above it,
// or 1 below it when it would cross the top of the visible frame; kept within the frame.
QPointF chipOrigin(const QRectF &anchor, const QSizeF &chipSize, const QRectF &visible);

} // namespace PanelGeometry
