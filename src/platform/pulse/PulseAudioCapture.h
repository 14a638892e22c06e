#pragma once

#include "platform/SystemAudioCapture.h"

#include <QPointer>

class PulseMonitorReader;

// Captures the default output's monitor through the sound server (PulseAudio, or PipeWire's
// PulseAudio service) on a thread of its own: 16 kHz mono float, about 50 ms a block.
class PulseAudioCapture : public SystemAudioCapture
{
    Q_OBJECT
public:
    explicit PulseAudioCapture(QObject *parent = nullptr);
    ~PulseAudioCapture() override;

    void start() override;
    void stop() override;

    static constexpr int sampleRate = 16000;
    static constexpr int blockFrames = 800;

private:
    void detachReader();

    QPointer<PulseMonitorReader> m_reader;
};
