/*
 * Records the default output's monitor in a blocking loop on its own thread and emits one block of
 * float samples per pass. A run emits openFailed and returns, or emits opened followed by blocks.
 * It then finishes on a read error, reported through ended, or quietly once a stop was requested.
 */
#include "platform/pulse/PulseMonitorReader.h"

#include "platform/PlatformLog.h"

#include <QCoreApplication>

#include <pulse/error.h>
#include <pulse/simple.h>

PulseMonitorReader::PulseMonitorReader(int sampleRate, int blockFrames)
    : m_sampleRate(sampleRate)
    , m_blockFrames(blockFrames)
{
    setObjectName(QStringLiteral("audiocapture"));
    // Requires the object to be made with new, and holders to expect the pointer to go stale after
    // the thread finishes.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

QString PulseMonitorReader::describeError(int paError)
{
    switch (paError) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_ACCESS:
        return QCoreApplication::translate("PulseAudioCapture",
                                           "No sound server is running (PulseAudio or PipeWire), so the sound "
                                           "the computer plays cannot be captured.");
    case PA_ERR_NOENTITY:
        return QCoreApplication::translate("PulseAudioCapture",
                                           "The sound server has no output to capture: the default output has "
                                           "no monitor.");
    default:
        // The sound server's own words are for the diagnostics; the user reads ours.
        qCInfo(lcPlatform, "[Corvane] The sound server said: %s", pa_strerror(paError));
        return QCoreApplication::translate("PulseAudioCapture",
                                           "The sound server stopped the capture of the sound the computer plays.");
    }
}

void PulseMonitorReader::run()
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(m_sampleRate), 1};
    // One float per mono frame: 800 frames make 3200 bytes, which is 50 ms at 16 kHz.
    const uint32_t blockBytes = uint32_t(m_blockFrames) * sizeof(float);
    // fragsize keeps the server's deliveries near one block, so results follow the sound closely.
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server's default; only fragsize is chosen here.
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = blockBytes;
    int error = 0;
    pa_simple *stream = pa_simple_new(nullptr, "Corvane", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "Live Caption", &spec,
                                      nullptr, &attr, &error);
    if (!stream) {
        Q_EMIT openFailed(describeError(error));
        return;
    }
    Q_EMIT opened();
    // The flag is looked at between reads, so a stop takes effect when the current read returns.
    while (!m_stopRequested) {
        AudioBlock block;
        block.sampleRate = m_sampleRate;
        block.samples.resize(m_blockFrames);
        // The read waits until the whole block is filled or fails, so receivers get no short
        // blocks.
        if (pa_simple_read(stream, block.samples.data(), blockBytes, &error) < 0) {
            // A stop may have arrived while the read was blocked; its owner then no longer wants
            // an error or a block.
            if (!m_stopRequested)
                Q_EMIT ended(describeError(error));
            break;
        }
        if (!m_stopRequested)
            Q_EMIT blockRead(block);
    }
    pa_simple_free(stream);
}
