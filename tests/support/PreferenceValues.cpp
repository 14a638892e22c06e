/*
 * Picks the typed setter of a preference store from the type a QVariant holds at run time, so one
 * call can write values of mixed types.
 */
#include "support/PreferenceValues.h"

void TestPreferenceValues::setTyped(Preferences &preferences, const QString &key, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        break;
    case QMetaType::LongLong:
        preferences.setInteger(key, value.toLongLong());
        break;
    case QMetaType::QString:
        preferences.setString(key, value.toString());
        break;
    case QMetaType::Double:
        preferences.setReal(key, value.toDouble());
        break;
    case QMetaType::Bool:
        preferences.setBool(key, value.toBool());
        break;
    case QMetaType::QByteArray:
        preferences.setData(key, value.toByteArray());
        break;
    default:
        // Types must match exactly: a plain int is QMetaType::Int, not LongLong, so it ends the
        // process here.
        qFatal("No preference type for %s", value.typeName());
    }
}
