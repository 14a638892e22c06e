#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The assistant's monochrome glyphs (":/assistant/<name>.svg"), drawn in one colour.
namespace AssistantGlyph {
QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
}
