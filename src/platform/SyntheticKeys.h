#pragma once

#include <QObject>

// The editing chords sent to another application: Ctrl with A, C or V.
enum class EditChord { SelectAll, Copy, Paste };

class SyntheticKeys : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isAvailable() const = 0;
    // Answers with keysReleased(requestId) once the user holds no key any more, so a chord is
    // neither taken by a still active shortcut grab nor combined with a held modifier.
    virtual void waitForKeysReleased(int requestId) = 0;
    // Sends the chord with exactly Ctrl held; false when it cannot be sent.
    virtual bool post(EditChord chord) = 0;

Q_SIGNALS:
    void keysReleased(int requestId);
};
