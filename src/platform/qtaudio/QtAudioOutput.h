#pragma once

#include "platform/AudioOutput.h"

#include <QList>
#include <QPointer>
#include <QTimer>

class QAudioSink;
class QIODevice;

// The desktop's default output through Qt Multimedia, fed in push mode. Qt reports no
// per-buffer completions, so they are read off the sink's processed time on a short timer.
class QtAudioOutput : public AudioOutput
{
    Q_OBJECT
public:
    explicit QtAudioOutput(QObject *parent = nullptr);
    ~QtAudioOutput() override;

    std::optional<QString> start() override;
    bool isRunning() const override { return m_io != nullptr; }
    void schedule(const QByteArray &pcm) override;
    void stop() override;
    std::optional<double> playerTime() const override;

private:
    void pump();
    void closeSink();

    QAudioSink *m_sink = nullptr;
    QIODevice *m_io = nullptr;
    QTimer m_pump;
    QByteArray m_pending;
    // Where each scheduled buffer ends, in bytes from the clip's start, oldest first.
    QList<qint64> m_bufferEnds;
    qint64 m_scheduledBytes = 0;
    qint64 m_writtenBytes = 0;
    // Ticks since the processed time last moved while everything was written.
    int m_stillTicks = 0;
    qint64 m_lastProcessed = -1;
};
