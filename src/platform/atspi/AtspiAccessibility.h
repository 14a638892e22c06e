#pragma once

#include "platform/Accessibility.h"

class AtspiWorker;

// The focused element through AT-SPI. The D-Bus calls run on one thread of their own for the
// whole process, each bounded by a short timeout, and answers come back queued.
class AtspiAccessibility : public Accessibility
{
    Q_OBJECT
public:
    explicit AtspiAccessibility(QObject *parent = nullptr);
    ~AtspiAccessibility() override;

    void requestFocusedElement(int requestId, qint64 processId) override;
    void connectAhead() override;

    // A session bus to look for the accessibility bus on (libatspi must not start one).
    static bool sessionBusPresent();

private:
    AtspiWorker *m_worker = nullptr;
};
