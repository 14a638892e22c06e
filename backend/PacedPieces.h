#pragma once

#include <QObject>
#include <QTimer>

// Hands out a number of pieces one per interval, so a scripted reply reaches the client as a real
// stream: begun() on the next turn of the event loop and the first piece right after it (or
// firstDelayMs later), then piece(i) one interval apart, then done() one interval after the last.
// While paused no piece comes; cancel() stops it without a further signal.
class PacedPieces : public QObject
{
    Q_OBJECT
public:
    PacedPieces(qsizetype count, int intervalMs, QObject *parent = nullptr, int firstDelayMs = 0);

    void cancel();
    void setPaused(bool paused);

Q_SIGNALS:
    void begun();
    void piece(qsizetype index);
    void done();

private:
    void next();
    bool running() const { return m_begun && !m_cancelled && !m_paused && m_index <= m_count; }

    qsizetype m_count;
    int m_intervalMs;
    bool m_holding;
    // count + 1 once done() has gone.
    qsizetype m_index = 0;
    QTimer m_timer;
    bool m_begun = false;
    bool m_paused = false;
    bool m_cancelled = false;
};
