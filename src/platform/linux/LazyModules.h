#pragma once

#include "platform/OCRService.h"
#include "platform/RestTimer.h"
#include "platform/SecretStore.h"
#include "platform/SoundServerProbe.h"
#include "platform/SpeechDevices.h"
#include "platform/SpeechRecognizerEngine.h"
#include "platform/SystemAudioCapture.h"

#include <QHash>
#include <QList>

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

// The keyring's module is loaded by the first read or write, off the main thread (libsecret and
// GIO take some 15 ms to load); requests made meanwhile wait and are passed on in their order.
// A minute after the last answer, the pages of its libraries go back to the page cache.
class LazySecretStore : public SecretStore
{
    Q_OBJECT
public:
    LazySecretStore();
    int read(const QString &account) override;
    int write(const QString &account, const std::optional<QString> &value) override;

private:
    struct Request
    {
        int id = 0;
        QString account;
        bool write = false;
        std::optional<QString> value;
    };
    int pass(Request request);
    void send(const Request &request);
    void adopt();

    std::unique_ptr<SecretStore> m_real;
    QList<Request> m_waiting;
    // The real store's request numbers, to ours.
    QHash<int, int> m_reads;
    QHash<int, int> m_writes;
    bool m_loading = false;
    RestTimer m_rest;
};

// Read-aloud's audio output (Qt Multimedia) and word timings (PocketSphinx), each made from its
// module when read-aloud first needs it.
class ModuleSpeechDevices : public SpeechDevices
{
public:
    std::unique_ptr<AudioOutput> makeAudioOutput() override;
    std::unique_ptr<Transcriber> makeTranscriber() override;
};
