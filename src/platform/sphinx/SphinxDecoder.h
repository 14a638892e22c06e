#pragma once

#include "platform/SpeechRecognizerEngine.h"

#include <QObject>

struct ps_decoder_s;
struct cmd_ln_s;

// One PocketSphinx decoder, used on its recognizer's worker thread only. Each task is one
// utterance; a task ends at the turn from speech to silence, at endAudio, or when cancelled.
// At the turn to silence the first pass's text is final at once and the second pass revises it.
class SphinxDecoder : public QObject
{
    Q_OBJECT
public:
    explicit SphinxDecoder(const QString &modelDirectory);
    ~SphinxDecoder() override;

    void beginTask(quint64 task);
    void process(quint64 task, const AudioBlock &block);
    void endAudio(quint64 task);
    void cancel(quint64 task);

Q_SIGNALS:
    void resultReady(quint64 task, const RecognitionResult &result);

private:
    bool ensureDecoder();
    // revises: a first-pass final went out already; the second pass's text revises it.
    void finishUtterance(quint64 task, bool reportEmptyAsNoSpeech, bool revises);
    QString hypothesis() const;

    const QString m_modelDirectory;
    cmd_ln_s *m_config = nullptr;
    ps_decoder_s *m_decoder = nullptr;
    bool m_loadFailed = false;
    quint64 m_task = 0;
    bool m_inUtterance = false;
    bool m_wasInSpeech = false;
    QString m_lastPartial;
};
