#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Tells when something kept for reuse (a recogniser's engines, a decoder, network connections)
// has been at rest long enough to let it go: its memory comes back, and the next use makes it
// again. Work is counted
// between begin() and end(); rested() comes once the Clock says the rest time has passed since
// the last end() with nothing running, and then not again until more work has ended.
class RestTimer : public QObject
{
    Q_OBJECT

public:
    // A minute: long enough that work coming in a run keeps its model, short enough that a
    // model used once does not stay for the session.
    static constexpr std::chrono::seconds DefaultRest{60};

    explicit RestTimer(std::chrono::milliseconds rest = DefaultRest, QObject *parent = nullptr);

    void begin();
    void end();
    bool isBusy() const { return m_running > 0; }
    // Whether a rested() is still to come.
    bool isWaiting() const { return m_waiting; }
    // What the timer runs: rested() if the rest time has passed by the Clock, else the timer is
    // set for what is left (the Clock may stand still or jump in tests and after a suspend).
    void check();

Q_SIGNALS:
    void rested();

private:
    std::chrono::milliseconds m_rest;
    QTimer m_timer;
    qint64 m_lastEnd = 0;
    int m_running = 0;
    bool m_waiting = false;
};
