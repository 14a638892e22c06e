#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The text the user last selected (the X11 PRIMARY selection).
class PrimarySelection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The selected text when its owner is the application of that window (a stale selection of
    // another application is not the user's current selection); none otherwise or when empty.
    virtual std::optional<QString> textOwnedBy(quint64 windowId) const = 0;
};
