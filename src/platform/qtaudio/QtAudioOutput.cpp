/*
 * Plays 24 kHz mono 16-bit audio by pushing queued bytes into a sink from a timer. schedule()
 * appends to the queue and notes where each buffer ends; pump() writes what fits and emits
 * bufferPlayed for every end the sink's clock has passed. Audio may be scheduled before start(),
 * which pumps at once. stop() empties the queue and restarts the byte count, while closeSink()
 * drops only the device.
 */
#include "platform/qtaudio/QtAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace {
constexpr int SampleRate = 24000;
constexpr int PumpIntervalMs = 20;
// When the sink's clock stalls with everything written (a suspended server), the remaining
// buffers count as played after this many ticks so that the playback can end.
constexpr int StallTicks = 50;

// Two bytes a sample, so 100000 microseconds give 4800 bytes, the same unit as the buffer ends.
qint64 bytesForUSecs(qint64 usecs)
{
    return usecs * SampleRate * 2 / 1000000;
}
}

QtAudioOutput::QtAudioOutput(QObject *parent)
    : AudioOutput(parent)
{
    m_pump.setInterval(PumpIntervalMs);
    m_pump.setTimerType(Qt::PreciseTimer);
    connect(&m_pump, &QTimer::timeout, this, &QtAudioOutput::pump);
}

QtAudioOutput::~QtAudioOutput()
{
    closeSink();
}

std::optional<QString> QtAudioOutput::start()
{
    if (m_io)
        return std::nullopt;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return tr("No audio output device is available.");
    QAudioFormat format;
    format.setSampleRate(SampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return tr("The audio output does not accept 24 kHz mono audio.");
    m_sink = new QAudioSink(device, format, this);
    m_io = m_sink->start();
    if (!m_io || m_sink->error() != QAudio::NoError) {
        closeSink();
        return tr("The audio output could not be opened.");
    }
    connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State) {
        // The sink is closed before the signal, so a receiver of broken already sees isRunning()
        // as false.
        if (m_sink && (m_sink->error() == QAudio::OpenError || m_sink->error() == QAudio::FatalError)) {
            closeSink();
            Q_EMIT broken(tr("The audio output stopped working."));
        }
    });
    m_writtenBytes = 0;
    // No processed time equals -1, so the first tick cannot count as a stalled one.
    m_lastProcessed = -1;
    m_stillTicks = 0;
    m_pump.start();
    pump();
    return std::nullopt;
}

void QtAudioOutput::schedule(const QByteArray &pcm)
{
    m_pending += pcm;
    m_scheduledBytes += pcm.size();
    m_bufferEnds.append(m_scheduledBytes);
    if (m_io)
        pump();
}

void QtAudioOutput::stop()
{
    closeSink();
    m_pending.clear();
    m_bufferEnds.clear();
    m_scheduledBytes = 0;
    m_writtenBytes = 0;
}

std::optional<double> QtAudioOutput::playerTime() const
{
    if (!m_sink)
        return std::nullopt;
    return double(m_sink->processedUSecs()) / 1e6;
}

void QtAudioOutput::pump()
{
    if (!m_io || !m_sink)
        return;
    const qint64 room = m_sink->bytesFree();
    if (room > 0 && !m_pending.isEmpty()) {
        // The sink may take only part of the queue; the rest stays in front for the next tick.
        const qint64 written = m_io->write(m_pending.constData(), std::min<qint64>(room, m_pending.size()));
        if (written > 0) {
            m_pending.remove(0, written);
            m_writtenBytes += written;
        }
    }
    const qint64 processed = m_sink->processedUSecs();
    const qint64 heard = bytesForUSecs(processed);
    // Stillness counts only once everything is written and buffers are still awaited; any movement
    // of the clock resets it. At 20 ms a tick, 50 still ticks are about one second.
    if (m_pending.isEmpty() && !m_bufferEnds.isEmpty() && processed == m_lastProcessed)
        ++m_stillTicks;
    else
        m_stillTicks = 0;
    m_lastProcessed = processed;
    const bool stalled = m_stillTicks >= StallTicks;
    // Signals may stop the output; look at the queue afresh after each.
    const QPointer<QtAudioOutput> self(this);
    // The end is removed before the signal, so a receiver that calls stop() or schedule() finds a
    // consistent list. The guard comes first because a receiver may also delete this object. A
    // stall releases all remaining buffers in one go.
    while (self && !m_bufferEnds.isEmpty() && (m_bufferEnds.first() <= heard || stalled)) {
        m_bufferEnds.removeFirst();
        Q_EMIT bufferPlayed();
    }
}

// Safe to repeat, and callable from the sink's own stateChanged: the members are cleared and the
// signals disconnected before stop(), so its state change does not re-enter, and deletion waits
// for the event loop.
void QtAudioOutput::closeSink()
{
    m_pump.stop();
    m_io = nullptr;
    if (m_sink) {
        QAudioSink *sink = m_sink;
        m_sink = nullptr;
        sink->disconnect(this);
        sink->stop();
        sink->deleteLater();
    }
}
