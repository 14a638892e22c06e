#pragma once

#include "captions/AudioCaptureManager.h"
#include "captions/CaptionBackends.h"
#include "captions/CaptionLayout.h"
#include "captions/SpeechRecognitionManager.h"
#include "captions/SubtitlePanelController.h"
#include "captions/TranslationManager.h"

#include <QFuture>
#include <QObject>
#include <QTimer>

#include <optional>

// Runs live captions: system sound to the recognizer, its text to the subtitle state, the last
// sentence to the on-device translation, and one recovery of a stream that stops by itself.
// Main thread only. What the panel shows lives in subtitleController().state().
class LiveCaptionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
public:
    static LiveCaptionService &shared();

    LiveCaptionService();
    explicit LiveCaptionService(CaptionBackends backends, QObject *parent = nullptr);
    ~LiveCaptionService() override;

    bool isActive() const { return m_isActive; }
    bool isStarting() const { return m_isStarting; }

    // translate: true translates when the caption and native languages differ, false never,
    // none decides with the installed translation pairs (asking the user when one is missing).
    void start(std::optional<bool> translate = std::nullopt);
    void stop();

    AudioCaptureManager &audioCaptureManager() { return m_audio; }
    SpeechRecognitionManager &speechManager() { return m_speech; }
    TranslationManager &translationManager() { return m_translation; }
    SubtitlePanelController &subtitleController() { return m_subtitles; }
    OnDeviceTranslator &translator() { return *m_backends.translator; }
    // Speech locales with an installed model; other caption languages are not recognised.
    QStringList supportedSpeechLocales() const { return m_backends.speechEngine->supportedLocales(); }

    // The recognizer's results; the caption layout builds the panel's lines from them.
    void handlePartialResult(const QString &text);
    void handleFinalResult(const QString &text, qint64 sentence = 0);
    // A better reading of a final: it replaces that final's text while no newer final came.
    void handleRevisedFinalResult(const QString &text, qint64 sentence);

    QString committedText() const { return m_committedText; }
    const CaptionLayout &sourceLayout() const { return m_layout; }
    qint64 translationRequestId() const { return m_translationRequestId; }

    // The waits before the translation is configured, before a stopped audio stream is started
    // again, and between translations of a sentence that grows; a test shortens them.
    struct Delays
    {
        int configureDelayMs = 500;
        int recoveryDelayMs = 500;
        int translationDelayMs = 50;
    };
    const Delays &delays() const { return m_delays; }
    void setDelays(const Delays &delays);

Q_SIGNALS:
    void isActiveChanged();
    void isStartingChanged();
    // Each start ends once: active, or not (refused, cancelled, failed or stopped meanwhile).
    void startFinished(bool active);

private:
    enum class PackDecision { Translate, WithoutTranslation, Cancel };

    void connectCallbacks();
    QFuture<PackDecision> checkTranslationPack(const QString &caption, const QString &native);
    void configureLater(quint64 run, const QString &caption, const QString &native);
    void startRecognitionAndCapture(quint64 run, const QString &caption);
    bool captureOutlivedItsRun(quint64 run, const std::optional<AudioCaptureError> &error);
    void finishStart(bool active);
    void handleAudioStreamError();
    void clearErrorAfterRecovery();
    void logSpeechError(const RecognitionError &error);
    // Recognised text again: the recognizer's error line goes.
    void clearSpeechError();
    void setActive(bool active);
    void setStarting(bool starting);

    void commit(const QString &committed);
    void updateSourceDisplay(const QString &text);
    QString layoutTranslation(const QString &text) const;
    void scheduleTranslation(const QString &sentence);
    void translateFinalSentence(const QString &sentence);
    void cancelDebouncedTranslation();
    void translate(const QString &sentence, qint64 id);

    CaptionBackends m_backends;
    AudioCaptureManager m_audio;
    SpeechRecognitionManager m_speech;
    SubtitlePanelController &m_subtitles;
    TranslationManager m_translation;
    TranslationSessionProvider m_sessionProvider;

    bool m_isActive = false;
    bool m_isStarting = false;
    // Raised by every start and stop, so steps of an abandoned start or recovery do nothing.
    quint64 m_run = 0;

    Delays m_delays;
    QTimer m_translationDebounce;
    QString m_debounceSentence;
    qint64 m_debounceId = 0;
    qint64 m_translationRequestId = 0;
    QString m_lastTranslatedSource;
    QString m_lastTranslatedResult;
    QString m_lastDebounceSource;
    bool m_leadingEdgeFired = false;
    QString m_committedText;
    // The newest final (the tail of the committed text) and its number, which a revision must name;
    // the running utterance shown after it.
    QString m_lastFinalText;
    qint64 m_lastFinalSentence = -1;
    QString m_runningText;
    CaptionLayout m_layout;
    // The recognizer's error while the panel shows it.
    std::optional<QString> m_shownSpeechError;
};
