#pragma once

#include "platform/Accessibility.h"

#include <QObject>

// Lives on the AT-SPI thread; every libatspi call of the process is made here.
class AtspiWorker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void takeSnapshot(int requestId, qint64 processId);
    void meetApplications();

signals:
    void snapshotReady(int requestId, const FocusedElementSnapshot &snapshot);

private:
    FocusedElementSnapshot snapshot(qint64 processId);
};
