#pragma once

#include "platform/OCRService.h"
#include "platform/SecretStore.h"
#include "platform/SoundServerProbe.h"
#include "platform/SpeechDevices.h"
#include "platform/SpeechRecognizerEngine.h"
#include "platform/SystemAudioCapture.h"

#include <memory>

// Stand-ins that load an engine's module on the first real call and pass every call on to what
// it makes. A module that cannot be loaded leaves the stand-in of platform/Unavailable.h, with
// the loader's reason where the feature shows one.

class LazyOCRService : public OCRService
{
    Q_OBJECT
public:
    quint64 recognizeText(const QImage &image, const QStringList &languages = {}) override;
    // Loads the module off the main thread, then warms the engine.
    void prewarm() override;

private:
    bool ensureLoaded();
    std::unique_ptr<OCRService> m_real;
    QString m_error;
    bool m_tried = false;
};

class LazySystemAudioCapture : public SystemAudioCapture
{
    Q_OBJECT
public:
    using SystemAudioCapture::SystemAudioCapture;
    void start() override;
    void stop() override;

private:
    std::unique_ptr<SystemAudioCapture> m_real;
};

class LazySoundServerProbe : public SoundServerProbe
{
public:
    QFuture<bool> probe() override;

private:
    std::unique_ptr<SoundServerProbe> m_real;
};

class LazySpeechRecognizerEngine : public SpeechRecognizerEngine
{
public:
    AuthorizationStatus requestAuthorization() override;
    QStringList supportedLocales() const override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &localeIdentifier) override;

private:
    SpeechRecognizerEngine &real() const;
    mutable std::unique_ptr<SpeechRecognizerEngine> m_real;
};

// The keyring's module is loaded by the first read or write.
class LazySecretStore : public SecretStore
{
    Q_OBJECT
public:
    int read(const QString &account) override;
    int write(const QString &account, const std::optional<QString> &value) override;

private:
    SecretStore &real();
    std::unique_ptr<SecretStore> m_real;
};

// Read-aloud's audio output (Qt Multimedia) and word timings (PocketSphinx), each made from its
// module when read-aloud first needs it.
class ModuleSpeechDevices : public SpeechDevices
{
public:
    std::unique_ptr<AudioOutput> makeAudioOutput() override;
    std::unique_ptr<Transcriber> makeTranscriber() override;
};
