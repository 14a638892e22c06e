#include "platform/pulse/PulseAudioCapture.h"

#include "platform/pulse/PulseMonitorReader.h"

PulseAudioCapture::PulseAudioCapture(QObject *parent)
    : SystemAudioCapture(parent)
{
}

PulseAudioCapture::~PulseAudioCapture()
{
    if (PulseMonitorReader *reader = m_reader) {
        detachReader();
        // A read returns within one block, so this wait is short; a reader that still runs
        // after it finishes on its own and deletes itself.
        reader->wait(1000);
    }
}

void PulseAudioCapture::start()
{
    if (m_reader)
        return;
    auto *reader = new PulseMonitorReader(sampleRate, blockFrames);
    m_reader = reader;
    connect(reader, &PulseMonitorReader::opened, this, &SystemAudioCapture::started);
    connect(reader, &PulseMonitorReader::openFailed, this, [this](const QString &message) {
        detachReader();
        Q_EMIT startFailed(message);
    });
    connect(reader, &PulseMonitorReader::ended, this, [this](const QString &message) {
        detachReader();
        Q_EMIT streamStopped(message);
    });
    // Blocks go straight on from the reader's thread; receivers decide where to handle them.
    connect(reader, &PulseMonitorReader::blockRead, this, &SystemAudioCapture::audioReceived, Qt::DirectConnection);
    reader->start();
}

void PulseAudioCapture::stop()
{
    detachReader();
}

void PulseAudioCapture::detachReader()
{
    if (PulseMonitorReader *reader = m_reader) {
        disconnect(reader, nullptr, this, nullptr);
        reader->requestStop();
        m_reader = nullptr;
    }
}
