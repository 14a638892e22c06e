#pragma once

#include <QObject>
#include <QString>

// The text the user last selected (the X11 PRIMARY selection).
class PrimarySelection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Asks for the selected text when its owner is the application of that window (a stale
    // selection of another application is not the user's current selection), without holding up
    // the event loop. Answered once, from the event loop, by textRead with the same request id, or
    // by textTooLarge when the text is longer than SelectionLimit::MaxBytes.
    virtual void requestTextOwnedBy(int requestId, quint64 windowId) = 0;

Q_SIGNALS:
    // text: empty when that application does not own the selection, it is empty, or its owner
    // did not give it within the bounds.
    void textRead(int requestId, const QString &text);
    void textTooLarge(int requestId);
};
