#pragma once

#include <QColor>

// The platform's named system colours, in their light or dark variant as the application
// palette reads. Resolved at paint time so a theme change shows at the next paint.
namespace SystemColors {

enum class Hue {
    Blue,
    Green,
    Red,
    Purple,
    Orange,
    Teal,
    Indigo,
    Gray,
    ControlBackground,
    Separator,
};

// A system colour or palette stand-in at `alpha` opacity.
QColor color(Hue hue, qreal alpha = 1.0);
bool isDarkPalette();

} // namespace SystemColors
