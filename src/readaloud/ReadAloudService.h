#pragma once

#include "core/PreferenceKeys.h"
#include "platform/SharedInstance.h"
#include "platform/TimedWord.h"
#include "platform/Transcriber.h"
#include "readaloud/GeminiTTSError.h"
#include "readaloud/SpeechStream.h"
#include "readaloud/SpeechTimeline.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class AudioOutput;
class QNetworkAccessManager;

// Reads a text aloud: sends it to the speech service with the user's key, plays the speech
// while it streams in, keeps finished clips for a replay, and follows the spoken word from
// timings that the on-device speech analysis finds in the audio. Main thread only.
class ReadAloudService : public QObject, public SpeechAudioSink
{
    Q_OBJECT
    Q_PROPERTY(QString apiKey READ apiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(QString voice READ voice WRITE setVoice NOTIFY voiceChanged)

public:
    struct Phase
    {
        enum Kind { Failed, Loading, Playing };
        Kind kind = Loading;
        QString message; // with Failed
        static Phase failed(const QString &message) { return {Failed, message}; }
        static Phase loading() { return {Loading, {}}; }
        static Phase playing() { return {Playing, {}}; }
        bool operator==(const Phase &) const = default;
    };
    enum class Highlighting { Unknown, Checking, Ready, Downloading, Unavailable };
    Q_ENUM(Highlighting)

    struct Voice
    {
        QString name;
        QString style;
    };
    static const QList<Voice> &voices();

    // Playback starts once this much audio is scheduled (a quarter of a second).
    static constexpr qsizetype StartThresholdBytes = 12000;
    static constexpr int QuietCheckMs = 1000;
    static constexpr int CacheCapacity = 40;
    static constexpr int HighlightIntervalMs = 33;
    static inline const QString KeyAccount = QStringLiteral("gemini-api-key");

    ReadAloudService();
    ~ReadAloudService() override;

    static ReadAloudService &shared() { return SharedInstance<ReadAloudService>::get(); }

    // Tests put their own output and transcriber in place before the first playback.
    void setAudioOutput(std::unique_ptr<AudioOutput> output);
    void setTranscriber(std::unique_ptr<Transcriber> transcriber);

    QString apiKey() const { return m_apiKey; }
    QString voice() const { return m_voice; }
    std::optional<QString> activeText() const { return m_activeText; }
    std::optional<Phase> phase() const { return m_phase; }
    Highlighting highlighting() const { return m_highlighting; }
    std::optional<int> highlightedWord() const { return m_highlightedWord; }
    int playbackID() const override { return m_playbackID; }
    // Empty unless the keyring could not be read or written; then why.
    QString keyringError() const { return m_keyringError; }
    // Whether the key has been read from the keyring (or the read failed).
    bool isKeyLoaded() const { return m_keyLoaded; }
    // Asks the keyring for the key unless it was asked already or a key was set; the key arrives
    // with apiKeyChanged. Called where a key is first needed (a result panel shown, the settings):
    // the keyring's module and what it brings (GIO, its threads, about 3 MB) stay out of a
    // Corvane that only waits in the tray.
    void loadKey();
    // The keyring has not yet answered the newest change of the key (it may be showing a prompt).
    bool isKeyWritePending() const { return m_keyWrite != 0; }
    // The keyring did not keep the newest change of the key. A new key is then not used (the key
    // the keyring still holds is); a key that could not be removed stays out of use.
    bool isKeyUnsaved() const { return m_keyUnsaved; }

    // A key is stored and the learning language is English.
    bool isAvailable() const;
    std::optional<Phase> playbackPhase(const QString &text) const;
    std::optional<int> highlightedWordIndex(const QString &text) const;

    void toggle(const QString &text);
    void speak(const QString &text);
    void stop();
    // Stores the value, writes the preference and stops any playback, also when unchanged.
    void setVoice(const QString &voice);
    // Trims the key; an unchanged key does nothing unless the keyring did not keep it (then it is
    // written again), an empty one deletes the stored key. keyWriteFinished follows.
    void setAPIKey(const QString &key);
    void receiveAudioChunk(const QByteArray &bytes) override;

    // Checks again whether word timings can be had; a no-op while one check runs.
    void refreshHighlighting();
    // The player's clip time moves the highlight forward; the timer calls this 30 times a second.
    void updateHighlight();

    // Inspection for tests and diagnostics.
    bool isCached(const QString &text, const QString &voice) const;
    QStringList cacheOrder() const { return m_cacheOrder; }
    bool hasWordCache(const QString &text, const QString &voice) const;
    QList<std::optional<double>> wordStarts() const { return m_wordStarts; }
    // The playing text's word starts come from its final timings (aligned on a worker).
    bool hasFinalWordStarts() const { return m_wordStartsFinal; }
    SpeechTimeline *timeline() const { return m_timeline; }
    int buffersScheduled() const;
    std::optional<Transcriber::Config> timelineConfig() const { return m_timelineConfig; }

Q_SIGNALS:
    void apiKeyChanged();
    void voiceChanged();
    void activeTextChanged();
    void phaseChanged();
    void highlightingChanged();
    void highlightedWordChanged();
    void keyringErrorChanged();
    // The keyring answered the newest change of the key: error is empty when it kept it.
    void keyWriteFinished(const QString &error);
    void availabilityChanged();
    // A chunk of the current playback arrived, and its audio started to be heard (for
    // latency measurements).
    void audioReceived();
    void playbackStarted();

private:
    struct Playback
    {
        int id = 0;
        QString cacheKey;
        QByteArray pcm;
        qsizetype scheduledBytes = 0;
        int buffersScheduled = 0;
        int buffersPlayed = 0;
        int chunksReceived = 0;
        bool isQuiet = false;
        bool streamFinished = false;
    };

    void setActiveText(const std::optional<QString> &text);
    void setPhase(const std::optional<Phase> &phase);
    void setHighlighting(Highlighting value);
    void setHighlightedWord(std::optional<int> index);
    void setKeyringError(const QString &error);

    void adoptTranscriber(std::unique_ptr<Transcriber> transcriber);
    void ensureEngine();
    void runStream(const QString &text, const QString &voice, int id);
    void scheduleAvailableAudio();
    void startPlayback();
    void quietCheck(int id, int n);
    void finishStream();
    void finishPlaybackIfDone();
    void bufferPlayed(int id);
    void stopAudio();
    void storeInCache(const QByteArray &clip, const QString &key);
    void feedTimelineFinal(const QByteArray &clip);

    void startTimeline();
    void applyTimelineWords(const QList<TimedWord> &words, bool isFinal, int id, const QString &cacheKey);
    void alignWords(const QList<TimedWord> &words, bool isFinal);
    void writeKeychain(const std::optional<QString> &value);

    QString m_apiKey;
    QString m_storedKey; // what the keyring holds, as far as its answers tell
    QString m_voice;
    std::optional<QString> m_activeText;
    std::optional<Phase> m_phase;
    Highlighting m_highlighting = Highlighting::Unknown;
    std::optional<int> m_highlightedWord;
    QString m_keyringError;
    bool m_keyLoaded = false;
    int m_keyRead = 0;
    int m_keyWrite = 0;
    bool m_keyUnsaved = false;

    QNetworkAccessManager *m_network;
    std::unique_ptr<AudioOutput> m_output;
    bool m_engineReady = false;
    std::unique_ptr<Transcriber> m_transcriber;
    std::optional<Playback> m_playback;
    QPointer<SpeechStream> m_streamTask;
    int m_playbackID = 0;
    QHash<QString, QByteArray> m_cache;
    QStringList m_cacheOrder;
    QHash<QString, QList<TimedWord>> m_wordCache;
    std::optional<Transcriber::Config> m_timelineConfig;
    QPointer<SpeechTimeline> m_timeline;
    QStringList m_displayWords;
    QList<std::optional<double>> m_wordStarts;
    int m_alignmentGeneration = 0;
    bool m_wordStartsFinal = false;
    QTimer m_highlightTimer;
};
