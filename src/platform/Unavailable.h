#pragma once

#include "platform/Accessibility.h"
#include "platform/ActiveWindow.h"
#include "platform/AudioOutput.h"
#include "platform/Clipboard.h"
#include "platform/GlobalShortcuts.h"
#include "platform/OnDeviceTranslator.h"
#include "platform/OutsidePressMonitor.h"
#include "platform/PrimarySelection.h"
#include "platform/SoundServerProbe.h"
#include "platform/SpeechRecognizerEngine.h"
#include "platform/SyntheticKeys.h"
#include "platform/SystemAudioCapture.h"
#include "platform/Transcriber.h"
#include "platform/WindowHints.h"

// Stand-ins for facilities this desktop does not offer: they answer, and answer "none", or fail
// with the reason where a user asked for something. The one place that picks implementations
// for the session chooses these where a facility is missing.

class UnavailableAccessibility : public Accessibility
{
    Q_OBJECT
public:
    using Accessibility::Accessibility;
    void requestFocusedElement(int requestId, qint64 processId) override;
};

class UnavailableActiveWindow : public ActiveWindow
{
    Q_OBJECT
public:
    using ActiveWindow::ActiveWindow;
    std::optional<WindowInfo> activeWindow() const override { return std::nullopt; }
};

// No clipboard to reach: it holds nothing and keeps nothing.
class UnavailableClipboard : public Clipboard
{
    Q_OBJECT
public:
    using Clipboard::Clipboard;
    void requestText(int requestId, qsizetype) override
    {
        QMetaObject::invokeMethod(
            this, [this, requestId] { Q_EMIT textRead(requestId, QString()); }, Qt::QueuedConnection);
    }
    quint64 changeCount() const override { return 0; }
    void setPlainText(const QString &) override { }
    void requestFormats(int requestId, qsizetype) override
    {
        QMetaObject::invokeMethod(
            this, [this, requestId] { Q_EMIT formatsRead(requestId, {}, true); }, Qt::QueuedConnection);
    }
    bool setFormats(const QList<ClipboardFormat> &) override { return false; }
    void requestFirstOf(int requestId, const QStringList &, qsizetype) override
    {
        QMetaObject::invokeMethod(
            this, [this, requestId] { Q_EMIT offerRead(requestId, ClipboardOffer()); }, Qt::QueuedConnection);
    }
};

class UnavailablePrimarySelection : public PrimarySelection
{
    Q_OBJECT
public:
    using PrimarySelection::PrimarySelection;
    void requestTextOwnedBy(int requestId, quint64) override
    {
        QMetaObject::invokeMethod(
            this, [this, requestId] { Q_EMIT textRead(requestId, QString()); }, Qt::QueuedConnection);
    }
};

class UnavailableSyntheticKeys : public SyntheticKeys
{
    Q_OBJECT
public:
    using SyntheticKeys::SyntheticKeys;
    bool isAvailable() const override { return false; }
    void waitForKeysReleased(int requestId) override;
    bool post(EditChord) override { return false; }
};

// Stands in where no global keys can be taken (a Wayland session without X11): every
// binding fails with the reason.
class UnavailableGlobalShortcuts : public GlobalShortcuts
{
    Q_OBJECT

public:
    explicit UnavailableGlobalShortcuts(QString reason, QObject *parent = nullptr);
    bool isAvailable() const override { return false; }
    QString unavailableReason() const override { return m_reason; }

protected:
    QList<QPair<Combination, QString>> apply(const QList<Combination> &wanted) override;

private:
    QString m_reason;
};

// For desktops without such a facility: never reports anything.
class UnavailableOutsidePressMonitor : public OutsidePressMonitor
{
    Q_OBJECT
public:
    using OutsidePressMonitor::OutsidePressMonitor;

    bool isAvailable() const override { return false; }
    void start() override { m_watching = true; }
    void stop() override { m_watching = false; }
    bool isWatching() const override { return m_watching; }

private:
    bool m_watching = false;
};

// No sound server: starting fails with the reason.
class UnavailableSystemAudioCapture : public SystemAudioCapture
{
    Q_OBJECT
public:
    explicit UnavailableSystemAudioCapture(QString reason, QObject *parent = nullptr);
    void start() override;
    void stop() override { }

private:
    QString m_reason;
};

// No on-device recognition: no locale is supported.
class UnavailableSpeechRecognizerEngine : public SpeechRecognizerEngine
{
public:
    QStringList supportedLocales() const override { return {}; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &) override { return nullptr; }
};

// No on-device translation: no pair is supported.
class UnavailableOnDeviceTranslator : public OnDeviceTranslator
{
public:
    Availability availability(const TranslationPair &) const override { return Availability::Unsupported; }
    QList<TranslationPair> installedPairs() const override { return {}; }
    QString packageFor(const TranslationPair &) const override { return {}; }
    SessionOrError makeSession(const TranslationPair &) override;
};

// No sound server to ask: system audio cannot be captured.
class UnavailableSoundServerProbe : public SoundServerProbe
{
public:
    QFuture<bool> probe() override { return QtFuture::makeReadyFuture(false); }
};

// A composited desktop whose window manager takes no hints, as Wayland desktops are.
class UnavailableWindowHints : public WindowHints
{
public:
    void stickToAllDesktops(quintptr) override { }
    void leaveOutOfWindowLists(quintptr) override { }
    bool windowManagerRunning() const override { return false; }
    bool isMinimizedByWindowManager(quintptr) const override { return false; }
    bool withdraw(quintptr) override { return false; }
    CompositorWatch *watchCompositor(QObject *parent) override;
};

// No sound output to play speech on.
class UnavailableAudioOutput : public AudioOutput
{
public:
    using AudioOutput::AudioOutput;
    std::optional<QString> start() override;
    bool isRunning() const override { return false; }
    void schedule(const QByteArray &) override { }
    void stop() override { }
    std::optional<double> playerTime() const override { return std::nullopt; }
};

// No on-device speech analysis: spoken words are not followed.
class UnavailableTranscriber : public Transcriber
{
public:
    using Transcriber::Transcriber;
    ModelState modelState() override { return {}; }
    QFuture<Result> transcribe(const QByteArray &, const Config &, const QString &, bool) override
    {
        return QtFuture::makeReadyFuture(Result());
    }
};
