#pragma once

#include <QObject>
#include <QPoint>

// Reports mouse-button presses (left or right) that went to another application, anywhere on
// the desktop, while it is watching. Presses on this application's own windows are not
// reported. Positions are in Qt's global logical coordinates.
class OutsidePressMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False when this desktop offers no way to see other applications' presses.
    virtual bool isAvailable() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isWatching() const = 0;

Q_SIGNALS:
    void pressedOutside(const QPoint &globalPosition);
};
