#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The window's glyphs by their symbol names ("sparkles", "sidebar.left", ...): the desktop
// theme's icon where one fits, else the bundled SVG.
namespace AssistantIcons {
QIcon icon(const QString &symbol);
// The glyph `size` logical pixels square in one colour, for the device pixel ratio `dpr`.
QPixmap tinted(const QString &symbol, const QColor &color, int size, qreal dpr);
}
