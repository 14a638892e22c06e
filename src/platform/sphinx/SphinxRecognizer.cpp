/*
 * Runs speech decoding off the caller's thread and hands results back to the task that asked. Each
 * task call is posted to the decoder's thread as a queued lambda carrying the task's id. Because
 * one caller's posts arrive in order, a begin comes before its audio and the audio before its end.
 * Results return through a queued signal and are routed by id to the task object, which lives
 * until a Cancelled result reaches it.
 */
#include "platform/sphinx/SphinxRecognizer.h"

#include "platform/sphinx/SphinxDecoder.h"

SphinxRecognizer::SphinxRecognizer(const QString &localeIdentifier, const QString &modelDirectory, QObject *parent)
    : SpeechRecognizer(parent)
    , m_locale(localeIdentifier)
    , m_decoder(new SphinxDecoder(modelDirectory))
{
    m_thread.setObjectName(QStringLiteral("speechdecoder"));
    // The decoder was made without a parent because QObject refuses to move a child to another
    // thread. Its deletion is tied to the thread's finish instead, so it is freed there.
    m_decoder->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_decoder, &QObject::deleteLater);
    connect(m_decoder, &SphinxDecoder::resultReady, this, &SphinxRecognizer::deliver, Qt::QueuedConnection);
    m_thread.start();
}

SphinxRecognizer::~SphinxRecognizer()
{
    // Results stop first, then the thread ends its event loop, and the wait keeps m_thread from
    // being destroyed while running.
    disconnect(m_decoder, nullptr, this, nullptr);
    m_thread.quit();
    m_thread.wait();
}

RecognitionTask *SphinxRecognizer::startTask()
{
    const quint64 id = m_nextTask++;
    auto *task = new SphinxRecognitionTask(id, m_decoder, this);
    m_tasks.insert(id, task);
    QMetaObject::invokeMethod(m_decoder, [decoder = m_decoder, id] { decoder->beginTask(id); });
    return task;
}

void SphinxRecognizer::deliver(quint64 task, const RecognitionResult &result)
{
    QPointer<SphinxRecognitionTask> target = m_tasks.value(task);
    if (!target)
        return;
    // A final result does not end the task: the decoder may send a second, revising final. Only
    // Cancelled is last, and the decoder answers every cancel with it, even for an utterance
    // already over.
    const bool last = result.error && result.error->kind == RecognitionError::Kind::Cancelled;
    if (last)
        m_tasks.remove(task);
    target->deliver(result);
}

SphinxRecognitionTask::SphinxRecognitionTask(quint64 id, SphinxDecoder *decoder, SphinxRecognizer *recognizer)
    : RecognitionTask(recognizer)
    , m_id(id)
    , m_decoder(decoder)
{
}

void SphinxRecognitionTask::appendAudio(const AudioBlock &block)
{
    if (!m_takesAudio)
        return;
    QMetaObject::invokeMethod(m_decoder, [decoder = m_decoder, id = m_id, block] { decoder->process(id, block); });
}

void SphinxRecognitionTask::endAudio()
{
    if (!m_takesAudio)
        return;
    m_takesAudio = false;
    QMetaObject::invokeMethod(m_decoder, [decoder = m_decoder, id = m_id] { decoder->endAudio(id); });
}

void SphinxRecognitionTask::cancel()
{
    if (m_cancelled)
        return;
    m_takesAudio = false;
    m_cancelled = true;
    QMetaObject::invokeMethod(m_decoder, [decoder = m_decoder, id = m_id] { decoder->cancel(id); });
}

void SphinxRecognitionTask::deliver(const RecognitionResult &result)
{
    if (result.isFinal || result.error)
        m_takesAudio = false;
    Q_EMIT resultReady(result);
    if (result.error && result.error->kind == RecognitionError::Kind::Cancelled)
        deleteLater();
}
