#pragma once

#include <QIcon>
#include <QString>

// The bundled symbols, one drawing per name ("xmark", "globe", "checkmark.circle.fill", ...).
namespace Symbols {
// The resource path of a symbol's SVG.
QString path(const QString &name);
QIcon icon(const QString &name);
}
