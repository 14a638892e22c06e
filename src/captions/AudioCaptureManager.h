#pragma once

#include "platform/SystemAudioCapture.h"

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <memory>
#include <optional>

struct AudioCaptureError
{
    QString description;
};

// Starts and stops the capture of what the computer plays. audioBuffer() is emitted on the
// capture's thread; streamError() on the main thread once a running stream stopped by itself,
// after isCapturing has turned false.
class AudioCaptureManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
public:
    explicit AudioCaptureManager(std::unique_ptr<SystemAudioCapture> capture, QObject *parent = nullptr);
    ~AudioCaptureManager() override;

    bool isCapturing() const { return m_isCapturing; }

    // Completes with no error once the stream runs (at once while capturing).
    QFuture<std::optional<AudioCaptureError>> startCapture();
    void stopCapture();

Q_SIGNALS:
    void audioBuffer(const AudioBlock &block);
    void streamError(const QString &message);
    void isCapturingChanged();

private:
    void setCapturing(bool capturing);
    void finishStart(std::optional<AudioCaptureError> result);
    void handleStreamStop(const QString &message);

    std::unique_ptr<SystemAudioCapture> m_capture;
    bool m_isCapturing = false;
    std::optional<QPromise<std::optional<AudioCaptureError>>> m_starting;
    QFuture<std::optional<AudioCaptureError>> m_startFuture;
};
