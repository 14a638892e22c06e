/*
 * Turns the start and stop signals of a capture backend into a future and an isCapturing state.
 * startCapture keeps a promise open until the backend reports success or failure, and finishStart
 * settles it once. Audio blocks pass straight through.
 */
#include "captions/AudioCaptureManager.h"

#include "captions/CaptionLog.h"
#include "core/Observable.h"

AudioCaptureManager::AudioCaptureManager(std::unique_ptr<SystemAudioCapture> capture, QObject *parent)
    : QObject(parent)
    , m_capture(std::move(capture))
{
    // A direct connection keeps the blocks on the capture's thread instead of queueing them to
    // this object's thread.
    connect(m_capture.get(), &SystemAudioCapture::audioReceived, this, &AudioCaptureManager::audioBuffer,
            Qt::DirectConnection);
    connect(m_capture.get(), &SystemAudioCapture::started, this, [this] {
        setCapturing(true);
        finishStart(std::nullopt);
    });
    connect(m_capture.get(), &SystemAudioCapture::startFailed, this,
            [this](const QString &message) { finishStart(AudioCaptureError{message}); });
    connect(m_capture.get(), &SystemAudioCapture::streamStopped, this, &AudioCaptureManager::handleStreamStop);
}

AudioCaptureManager::~AudioCaptureManager()
{
    // Disconnected first, so stopping can't call back into an object being destroyed. A start
    // still waiting then gets an error, not silence.
    m_capture->disconnect(this);
    m_capture->stop();
    if (m_starting)
        finishStart(AudioCaptureError{tr("Audio capture was closed")});
}

QFuture<std::optional<AudioCaptureError>> AudioCaptureManager::startCapture()
{
    if (m_isCapturing)
        return QtFuture::makeReadyFuture(std::optional<AudioCaptureError>());
    // Callers during a start share its future, and the backend is started once.
    if (m_starting)
        return m_startFuture;
    m_starting.emplace();
    m_starting->start();
    m_startFuture = m_starting->future();
    m_capture->start();
    return m_startFuture;
}

void AudioCaptureManager::stopCapture()
{
    if (!m_isCapturing)
        return;
    setCapturing(false);
    m_capture->stop();
}

void AudioCaptureManager::finishStart(std::optional<AudioCaptureError> result)
{
    if (!m_starting)
        return;
    // Moved out and reset before finishing, so a continuation that calls startCapture begins a new
    // start.
    QPromise<std::optional<AudioCaptureError>> promise = std::move(*m_starting);
    m_starting.reset();
    promise.addResult(std::move(result));
    promise.finish();
}

void AudioCaptureManager::handleStreamStop(const QString &message)
{
    captionLog(QStringLiteral("[AudioCapture] Stream stopped with error: ") + message);
    setCapturing(false);
    Q_EMIT streamError(message);
}

void AudioCaptureManager::setCapturing(bool capturing)
{
    assignAndNotify(this, m_isCapturing, capturing, &AudioCaptureManager::isCapturingChanged);
}
