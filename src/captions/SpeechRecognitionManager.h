#pragma once

#include "platform/SpeechRecognizerEngine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

// Turns captured sound into text on the device. Recognition runs in a slot (one recognizer and
// the task that currently takes audio); a slot starts a new task after every final result and
// error, and all slots start afresh every 55 seconds, with the audio of that short gap held back
// and replayed. Every text passed on is the whole text of the slot's current task. Each final
// carries its sentence number; a later revision of that final comes with the same number.
// Main thread only; the signals come on the main thread.
class SpeechRecognitionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
public:
    using AuthorizationStatus = SpeechRecognizerEngine::AuthorizationStatus;
    static constexpr int restartIntervalMs = 55000;

    explicit SpeechRecognitionManager(std::shared_ptr<SpeechRecognizerEngine> engine, QObject *parent = nullptr);
    ~SpeechRecognitionManager() override;

    AuthorizationStatus requestAuthorization();
    // No effect while running; a locale without a model is reported through recognitionError.
    void start(const QString &localeIdentifier);
    void stop();
    // Audio from the capture; dropped unless running, held back during a full restart.
    void appendAudio(const AudioBlock &block);
    // Ends every slot's task and starts them again 0.1 s later (the timer's action).
    void restartAllSlots();

    // The supported locale to use for a requested one: the same, else one of its language.
    static std::optional<QString> resolveLocale(const QString &requested, const QStringList &supported);

    bool isRunning() const { return m_isRunning; }
    bool isRestarting() const { return m_isRestarting; }
    qint64 restartGeneration() const { return m_restartGeneration; }
    std::optional<QString> activeLocale() const { return m_activeLocale; }
    int slotCount() const { return int(m_slots.size()); }
    qsizetype pendingBufferCount() const { return m_pendingBuffers.size(); }
    bool hasRestartTimer() const { return m_restartTimer.isActive(); }
    void setRestartInterval(int milliseconds) { m_restartTimer.setInterval(milliseconds); }

Q_SIGNALS:
    void partialResult(const QString &text);
    void finalResult(const QString &text, qint64 sentence);
    void finalResultRevised(const QString &text, qint64 sentence);
    void recognitionError(const RecognitionError &error);
    void isRunningChanged();

private:
    struct RecognizerSlot
    {
        QString locale;
        std::unique_ptr<SpeechRecognizer> recognizer;
        QPointer<RecognitionTask> task;
    };

    void startSlot(int index);
    void endTask(RecognizerSlot &slot, bool cancelFirst);
    // sentence: the number given to the task's final, 0 before it.
    void handleRecognitionResult(quint64 run, int index, const QString &locale, RecognitionTask *task, qint64 &sentence,
                                 const RecognitionResult &result);
    void handleTranscript(const QString &text, bool isFinal, int index, qint64 &sentence);
    void restartSlot(int index, bool afterFinal);
    void setRunning(bool running);

    std::shared_ptr<SpeechRecognizerEngine> m_engine;
    std::vector<RecognizerSlot> m_slots;
    std::optional<QString> m_activeLocale;
    QTimer m_restartTimer;
    bool m_isRunning = false;
    bool m_isRestarting = false;
    QList<AudioBlock> m_pendingBuffers;
    qint64 m_restartGeneration = 0;
    // Results queued for a recognizer of an earlier start are not this start's.
    quint64 m_run = 0;
    qint64 m_lastSentence = 0;
};
