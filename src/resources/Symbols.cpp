/*
 * Turns a symbol's name into its resource path or icon.
 */
#include "resources/Symbols.h"

QString Symbols::path(const QString &name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

QIcon Symbols::icon(const QString &name)
{
    return QIcon(path(name));
}
