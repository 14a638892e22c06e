#pragma once

#include <QHash>
#include <QString>

// Fills placeholders written open + name + close in one pass over the template only: the values
// are inserted as data, so a value that itself looks like a placeholder stays as it is.
// Unknown placeholders are left unchanged.
QString fillTemplate(const QString &text, const QHash<QString, QString> &values, QStringView open, QStringView close);
