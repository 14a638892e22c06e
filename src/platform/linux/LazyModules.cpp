#include "platform/linux/LazyModules.h"

#include "platform/AudioOutput.h"
#include "platform/Transcriber.h"
#include "platform/Unavailable.h"
#include "platform/linux/PlatformModule.h"

#include <QDebug>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

const QString ocrModule = QStringLiteral("tesseract");
const QString pulseModule = QStringLiteral("pulse");
const QString sphinxModule = QStringLiteral("sphinx");
const QString secretModule = QStringLiteral("secret");
const QString audioOutputModule = QStringLiteral("qtaudio");

// The cast can't be checked: the symbol named by factory must be a function without arguments that
// returns a T the caller is to own. Null means the symbol could not be resolved, with the reason
// in error, or that the factory itself returned null.
template <typename T> std::unique_ptr<T> make(const QString &module, const char *factory, QString *error)
{
    using Factory = T *(*)();
    auto function = reinterpret_cast<Factory>(PlatformModule::resolve(module, factory, error));
    if (!function)
        return nullptr;
    return std::unique_ptr<T>(function());
}

void warnMissing(const QString &prefix, const QString &error)
{
    qWarning().noquote() << prefix << error;
}
}

// Tries once per object. A failure is remembered along with its reason, so later requests neither
// search for the module again nor repeat the warning.
bool LazyOCRService::ensureLoaded()
{
    if (!m_tried) {
        m_tried = true;
        m_real = make<OCRService>(ocrModule, "corvane_make_ocr_service", &m_error);
        if (m_real) {
            // Request numbers pass through unchanged, because recognizeText() returns the real
            // service's own.
            connect(m_real.get(), &OCRService::textRecognized, this, &OCRService::textRecognized);
            connect(m_real.get(), &OCRService::recognitionFailed, this, &OCRService::recognitionFailed);
            // The module stays mapped (never unloaded): its libraries' resident code and tables
            // go back to the page cache until the next overlay.
            connect(m_real.get(), &OCRService::enginesReleased, this, [this] {
                PlatformModule::releaseResidentPages(ocrModule);
                Q_EMIT enginesReleased();
            });
        } else {
            warnMissing(QStringLiteral("[Corvane] Text recognition is unavailable:"), m_error);
        }
    }
    return m_real != nullptr;
}

quint64 LazyOCRService::recognizeText(const QImage &image, const QStringList &languages)
{
    if (ensureLoaded())
        return m_real->recognizeText(image, languages);
    // The base class numbers the request only when there is no real service. As the load is never
    // retried, one object's numbers come from a single source.
    const quint64 id = nextRequestId();
    const OCRError error{OCRError::Kind::engineFailed, m_error};
    // Answers after the caller has stored the id, as a real request would.
    QMetaObject::invokeMethod(
        this, [this, id, error] { Q_EMIT recognitionFailed(id, error); }, Qt::QueuedConnection);
    return id;
}

void LazyOCRService::prewarm()
{
    // Loading has been settled already: warm the engine if there is one, and don't try a failed
    // module again.
    if (m_tried) {
        if (m_real)
            m_real->prewarm();
        return;
    }
    // Loading and relocating the engine's libraries is the slow part; the factory then only
    // finds the module already there.
    QPointer<LazyOCRService> self(this);
    // Only the module is resolved on the worker. The error is ignored there because ensureLoaded()
    // resolves again and records it. The continuation runs on this object's thread, where the
    // service is made and its signals connected. If a recognition request came in between,
    // ensureLoaded() just returns what that one found.
    QtConcurrent::run([] {
        PlatformModule::resolve(ocrModule, "corvane_make_ocr_service", nullptr);
    }).then(this, [self] {
        if (self && self->ensureLoaded())
            self->m_real->prewarm();
    });
}

void LazySystemAudioCapture::start()
{
    if (!m_real) {
        QString error;
        m_real = make<SystemAudioCapture>(pulseModule, "corvane_make_audio_capture", &error);
        if (!m_real)
            m_real = std::make_unique<UnavailableSystemAudioCapture>(error);
        connect(m_real.get(), &SystemAudioCapture::started, this, &SystemAudioCapture::started);
        connect(m_real.get(), &SystemAudioCapture::startFailed, this, &SystemAudioCapture::startFailed);
        connect(m_real.get(), &SystemAudioCapture::audioReceived, this, &SystemAudioCapture::audioReceived);
        connect(m_real.get(), &SystemAudioCapture::streamStopped, this, &SystemAudioCapture::streamStopped);
    }
    m_real->start();
}

void LazySystemAudioCapture::stop()
{
    // Never started: nothing to stop, and no reason to load the module.
    if (m_real)
        m_real->stop();
}

QFuture<bool> LazySoundServerProbe::probe()
{
    if (!m_real) {
        QString error;
        m_real = make<SoundServerProbe>(pulseModule, "corvane_make_sound_server_probe", &error);
        if (!m_real) {
            warnMissing(QStringLiteral("[LiveCaption] The sound server cannot be asked:"), error);
            m_real = std::make_unique<UnavailableSoundServerProbe>();
        }
    }
    return m_real->probe();
}

// Never returns null: a failed load leaves the unavailable engine in place for good. It is const,
// with m_real mutable, because supportedLocales() is const and may be the first call to need the
// engine.
SpeechRecognizerEngine &LazySpeechRecognizerEngine::real() const
{
    if (!m_real) {
        QString error;
        m_real = make<SpeechRecognizerEngine>(sphinxModule, "corvane_make_speech_engine", &error);
        if (!m_real) {
            warnMissing(QStringLiteral("[LiveCaption] On-device speech recognition is unavailable:"), error);
            m_real = std::make_unique<UnavailableSpeechRecognizerEngine>();
        }
    }
    return *m_real;
}

SpeechRecognizerEngine::AuthorizationStatus LazySpeechRecognizerEngine::requestAuthorization()
{
    return real().requestAuthorization();
}

QStringList LazySpeechRecognizerEngine::supportedLocales() const
{
    return real().supportedLocales();
}

std::unique_ptr<SpeechRecognizer> LazySpeechRecognizerEngine::makeRecognizer(const QString &localeIdentifier)
{
    return real().makeRecognizer(localeIdentifier);
}

LazySecretStore::LazySecretStore()
{
    // send() begins a spell of use on the timer and each matched answer ends one, so the two must
    // stay paired or the timer's idea of rest goes wrong.
    connect(&m_rest, &RestTimer::rested, this, [] { PlatformModule::releaseResidentPages(secretModule); });
}

// Runs once, on this object's thread, after the background load has ended in success or failure.
// It leaves m_real set either way, so the waiting requests are always sent on.
void LazySecretStore::adopt()
{
    QString error;
    m_real = make<SecretStore>(secretModule, "corvane_make_secret_store", &error);
    if (!m_real) {
        warnMissing(QStringLiteral("[Corvane] The keyring cannot be reached:"), error);
        // Answers every request with "no keyring".
        m_real = std::make_unique<SecretStore>();
    }
    connect(m_real.get(), &SecretStore::readFinished, this,
            [this](int request, const std::optional<QString> &value, const QString &error) {
                // take() removes the entry, so a request is answered once, and gives 0 for a
                // number that isn't ours. For this, 0 must never be a valid request number.
                if (const int ours = m_reads.take(request)) {
                    m_rest.end();
                    Q_EMIT readFinished(ours, value, error);
                }
            });
    connect(m_real.get(), &SecretStore::writeFinished, this, [this](int request, const QString &error) {
        if (const int ours = m_writes.take(request)) {
            m_rest.end();
            Q_EMIT writeFinished(ours, error);
        }
    });
    // The signals are connected by now, and pass() no longer queues since m_real is set, so the
    // list is emptied once and sent in order.
    const QList<Request> waiting = std::exchange(m_waiting, {});
    for (const Request &request : waiting)
        send(request);
}

// Records which of our numbers belongs to the real store's: if our request 7 becomes its 3, an
// answer to 3 goes out as 7. The entry exists only after read() or write() has returned, so the
// real store must answer later than that.
void LazySecretStore::send(const Request &request)
{
    m_rest.begin();
    if (request.write)
        m_writes.insert(m_real->write(request.account, request.value), request.id);
    else
        m_reads.insert(m_real->read(request.account), request.id);
}

// The number is given at once, whether the request is sent or has to wait, so the caller can match
// the answer. m_loading lets only the first waiting request start the load.
int LazySecretStore::pass(Request request)
{
    request.id = nextRequest();
    if (m_real) {
        send(request);
        return request.id;
    }
    m_waiting.append(request);
    if (!m_loading) {
        m_loading = true;
        // Loading and relocating the libraries is the slow part; the factory then only finds the
        // module already there.
        QPointer<LazySecretStore> self(this);
        QtConcurrent::run([] {
            PlatformModule::resolve(secretModule, "corvane_make_secret_store", nullptr);
        }).then(this, [self] {
            if (self)
                self->adopt();
        });
    }
    return request.id;
}

int LazySecretStore::read(const QString &account)
{
    // The 0 is a placeholder; pass() fills in the number.
    return pass({0, account, false, std::nullopt});
}

int LazySecretStore::write(const QString &account, const std::optional<QString> &value)
{
    return pass({0, account, true, value});
}

std::unique_ptr<AudioOutput> ModuleSpeechDevices::makeAudioOutput()
{
    QString error;
    std::unique_ptr<AudioOutput> output = make<AudioOutput>(audioOutputModule, "corvane_make_audio_output", &error);
    if (output)
        return output;
    warnMissing(QStringLiteral("[Corvane] Read-aloud has no audio output:"), error);
    // Without the module, the base class decides what stands in. Nothing is cached, so the next
    // call tries the module again.
    return SpeechDevices::makeAudioOutput();
}

std::unique_ptr<Transcriber> ModuleSpeechDevices::makeTranscriber()
{
    QString error;
    std::unique_ptr<Transcriber> transcriber = make<Transcriber>(sphinxModule, "corvane_make_transcriber", &error);
    if (transcriber) {
        // The transcriber is its own context, so the connection ends with it, whoever owns it by
        // then. The module also serves LazySpeechRecognizerEngine; giving back pages leaves it
        // mapped and usable.
        QObject::connect(transcriber.get(), &Transcriber::modelReleased, transcriber.get(),
                         [] { PlatformModule::releaseResidentPages(sphinxModule); });
        return transcriber;
    }
    warnMissing(QStringLiteral("[Corvane] Spoken words cannot be followed:"), error);
    return SpeechDevices::makeTranscriber();
}
