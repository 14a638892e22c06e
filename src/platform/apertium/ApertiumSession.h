#pragma once

#include "platform/OnDeviceTranslator.h"

#include <QByteArray>
#include <QProcess>
#include <QPromise>

#include <deque>

// One language pair's pipeline kept running: each request is a NUL-terminated chunk, flushed at
// once by every program of the mode, so a sentence takes milliseconds, not a process start.
class ApertiumSession : public TranslationSession
{
    Q_OBJECT
public:
    ApertiumSession(const TranslationPair &pair, const QString &modeFile, QObject *parent = nullptr);
    ~ApertiumSession() override;

    TranslationPair pair() const override { return m_pair; }
    QFuture<TranslationOutcome> translate(const QString &text) override;

private:
    void startPipeline();
    void pipelineReady(const QString &pipeline);
    void readAnswers();
    void failAll(const QString &error);
    void finishFront(TranslationOutcome outcome);

    const TranslationPair m_pair;
    const QString m_modeFile;
    QProcess *m_modeTool = nullptr;
    QProcess *m_pipeline = nullptr;
    bool m_running = false;
    QByteArray m_unsent;
    QByteArray m_received;
    struct Pending
    {
        QPromise<TranslationOutcome> promise;
        QString source;
    };
    std::deque<Pending> m_pending;
};
