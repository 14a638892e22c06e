#pragma once

#include <QObject>
#include <QString>

// Whether this process may do what the global shortcuts and the text capture need: watch
// keys, send synthetic ones and read other applications' text. This base answers "not on
// this desktop"; the desktop layer puts the real check in place at start-up.
class AccessibilityTrust : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        bool trusted = false;
        // What is missing, in words a user can act on; empty when trusted.
        QString missing;
    };

    AccessibilityTrust() = default;

    static AccessibilityTrust &shared();

    // Never prompts and never waits long: the main window asks every two seconds.
    virtual Status status();
    bool isTrusted() { return status().trusted; }
};
