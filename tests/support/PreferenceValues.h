#pragma once

#include "platform/Preferences.h"

#include <QVariant>

namespace TestPreferenceValues {
// Stores the value with the setter of its type: QString, qint64, double, bool or QByteArray;
// an invalid value stores nothing.
void setTyped(Preferences &preferences, const QString &key, const QVariant &value);
}
