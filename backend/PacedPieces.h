#pragma once

#include <QObject>
#include <QTimer>

// Hands out a number of pieces one per interval, so a scripted reply reaches the client as a real
// stream: begun() on the next turn of the event loop, then piece(i) for each, then done() one
// interval after the last. cancel() stops it without a further signal.
class PacedPieces : public QObject
{
    Q_OBJECT
public:
    PacedPieces(qsizetype count, int intervalMs, QObject *parent = nullptr);

    void cancel();

Q_SIGNALS:
    void begun();
    void piece(qsizetype index);
    void done();

private:
    void next();

    qsizetype m_count;
    qsizetype m_index = 0;
    QTimer m_timer;
    bool m_cancelled = false;
};
