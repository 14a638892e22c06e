#pragma once

#include "platform/AudioBlock.h"

#include <QThread>

#include <atomic>

// The blocking read loop of one capture stream. It deletes itself once finished.
class PulseMonitorReader : public QThread
{
    Q_OBJECT
public:
    PulseMonitorReader(int sampleRate, int blockFrames);
    void requestStop() { m_stopRequested = true; }

    static QString describeError(int paError);

Q_SIGNALS:
    void opened();
    void openFailed(const QString &message);
    void blockRead(const AudioBlock &block);
    void ended(const QString &message);

protected:
    void run() override;

private:
    const int m_sampleRate;
    const int m_blockFrames;
    std::atomic_bool m_stopRequested = false;
};
