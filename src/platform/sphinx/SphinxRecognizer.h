/*
 * Declares a recognizer that owns a decoder thread, and the task handles that feed it. Both sides
 * share only the decoder pointer and a numeric id, so audio goes down and results come back
 * without the decoder knowing any task object.
 */
#pragma once

#include "platform/SpeechRecognizerEngine.h"

#include <QHash>
#include <QPointer>
#include <QThread>

class SphinxDecoder;
class SphinxRecognitionTask;

// One decoder kept loaded on a worker thread of its own; its tasks run one after another.
class SphinxRecognizer : public SpeechRecognizer
{
    Q_OBJECT
public:
    SphinxRecognizer(const QString &localeIdentifier, const QString &modelDirectory, QObject *parent = nullptr);
    ~SphinxRecognizer() override;

    QString localeIdentifier() const override { return m_locale; }
    RecognitionTask *startTask() override;

private:
    friend class SphinxRecognitionTask;
    void deliver(quint64 task, const RecognitionResult &result);

    const QString m_locale;
    QThread m_thread;
    SphinxDecoder *m_decoder;
    // Starts at 1 because the decoder uses 0 for "no task".
    quint64 m_nextTask = 1;
    // Guarded pointers: a task deleted early reads as null, and its late results are dropped.
    QHash<quint64, QPointer<SphinxRecognitionTask>> m_tasks;
};

class SphinxRecognitionTask : public RecognitionTask
{
    Q_OBJECT
public:
    SphinxRecognitionTask(quint64 id, SphinxDecoder *decoder, SphinxRecognizer *recognizer);

    void appendAudio(const AudioBlock &block) override;
    void endAudio() override;
    void cancel() override;

private:
    friend class SphinxRecognizer;
    void deliver(const RecognitionResult &result);

    const quint64 m_id;
    SphinxDecoder *const m_decoder;
    // Turns false at endAudio, cancel, or the first final or error; later audio is ignored here
    // rather than posted.
    bool m_takesAudio = true;
    bool m_cancelled = false;
};
