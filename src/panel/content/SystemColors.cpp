/*
 * Turns a hue into a colour for the current light or dark theme. Nothing is remembered between
 * calls: the palette is read each time, so a caller that asks while painting follows a theme
 * change.
 */
#include "panel/content/SystemColors.h"

#include "panel/text/PanelStyle.h"

#include <QGuiApplication>
#include <QPalette>

namespace SystemColors {

// White text has lightness 1.0 and means dark; black has 0 and means light.
bool isDarkPalette()
{
    // Qt 6.4 has no colour-scheme hint; a light window text means a dark theme.
    return QGuiApplication::palette().color(QPalette::WindowText).lightnessF() > 0.5;
}

QColor color(Hue hue, qreal alpha)
{
    const bool dark = isDarkPalette();
    QColor result;
    switch (hue) {
    case Hue::Blue:
        result = dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
        break;
    case Hue::Green:
        result = dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
        break;
    case Hue::Red:
        result = dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
        break;
    case Hue::Purple:
        result = dark ? QColor(0xBF, 0x5A, 0xF2) : QColor(0xAF, 0x52, 0xDE);
        break;
    case Hue::Orange:
        result = dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
        break;
    case Hue::Teal:
        result = dark ? QColor(0x40, 0xC8, 0xE0) : QColor(0x30, 0xB0, 0xC7);
        break;
    case Hue::Indigo:
        result = dark ? QColor(0x5E, 0x5C, 0xE6) : QColor(0x58, 0x56, 0xD6);
        break;
    case Hue::Gray:
        result = QColor(0x8E, 0x8E, 0x93);
        break;
    case Hue::ControlBackground:
        result = PanelStyle::controlBackgroundColor();
        break;
    case Hue::Separator:
        result = PanelStyle::separatorColor();
        break;
    }
    // Multiplies instead of setting, so a style colour that is already translucent stays so: its
    // own 0.5 with an `alpha` of 0.2 gives 0.1. The fixed colours above are opaque and simply take
    // `alpha`.
    result.setAlphaF(float(result.alphaF() * alpha));
    return result;
}

} // namespace SystemColors
