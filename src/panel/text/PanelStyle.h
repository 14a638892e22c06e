#pragma once

#include <QColor>
#include <QFont>

// Stand-ins for the platform's semantic colours and system fonts, taken from the
// application palette so light and dark themes both read well.
namespace PanelStyle {

// The system font `size` logical pixels high (rounded to whole pixels), with `weight`. Sizes are
// pixels like the paddings and widths around the text, so both grow together at any dpi.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// nominal × bodySize ÷ 13, in floating point.
qreal scaled(qreal nominal, int bodySize);

QColor labelColor();
QColor secondaryLabelColor();
QColor tertiaryLabelColor();
QColor separatorColor();
// `over` composited onto the opaque `under`: the same pixels without the rasteriser's blending path.
QColor opaqueOver(const QColor &over, const QColor &under);
QColor controlBackgroundColor();
QColor controlAccentColor(qreal alpha = 1.0);

} // namespace PanelStyle
