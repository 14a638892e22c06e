#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The panel's symbols, bundled as SVGs and named as the symbols they stand for ("pin.fill").
namespace PanelIcons {

QIcon icon(const QString &name);
// The symbol `size` logical pixels square for a screen of `devicePixelRatio`; with a valid
// `tint` every drawn pixel takes that colour; `degrees` turns it clockwise about its centre.
QPixmap pixmap(const QString &name, int size, qreal devicePixelRatio, const QColor &tint = QColor(), qreal degrees = 0);

} // namespace PanelIcons
