/*
 * Keeps recognition going by giving a slot a new task when its old one finishes or fails, and by
 * renewing all tasks on a timer. Audio goes to the current task, or into a buffer while all are
 * being renewed. Results come back queued to one handler, which passes on text and errors and
 * decides on a restart. m_run ties results to the start they belong to, and m_restartGeneration
 * does the same for delayed restarts, so both must be checked before acting late.
 */
#include "captions/SpeechRecognitionManager.h"

#include "captions/CaptionLog.h"
#include "core/Observable.h"

#include <QRegularExpression>

namespace {
const QString prefix = QStringLiteral("[SpeechRecognition] ");

QString languageOf(const QString &locale)
{
    // Both "en-US" and "en_GB" give "en".
    return locale.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
}
}

SpeechRecognitionManager::SpeechRecognitionManager(std::shared_ptr<SpeechRecognizerEngine> engine, QObject *parent)
    : QObject(parent)
    , m_engine(std::move(engine))
{
    m_restartTimer.setInterval(restartIntervalMs);
    connect(&m_restartTimer, &QTimer::timeout, this, &SpeechRecognitionManager::restartAllSlots);
}

SpeechRecognitionManager::~SpeechRecognitionManager()
{
    stop();
}

SpeechRecognitionManager::AuthorizationStatus SpeechRecognitionManager::requestAuthorization()
{
    return m_engine->requestAuthorization();
}

// An exact match wins; otherwise the first supported locale of the same language is taken. Asking
// for "en-AU" among "de-DE", "en-US" and "en-GB" gives "en-US", so the list's order matters.
std::optional<QString> SpeechRecognitionManager::resolveLocale(const QString &requested, const QStringList &supported)
{
    if (supported.contains(requested))
        return requested;
    const QString language = languageOf(requested);
    for (const QString &locale : supported) {
        if (languageOf(locale) == language)
            return locale;
    }
    return std::nullopt;
}

void SpeechRecognitionManager::start(const QString &localeIdentifier)
{
    if (m_isRunning)
        return;
    const std::optional<QString> locale = resolveLocale(localeIdentifier, m_engine->supportedLocales());
    if (!locale) {
        const QString message = tr("Speech recognition not supported for ") + localeIdentifier;
        captionLog(prefix + QStringLiteral("Speech recognition not supported for ") + localeIdentifier);
        Q_EMIT recognitionError(RecognitionError{RecognitionError::Kind::Failed, 0, message});
        return;
    }
    // Raised before startSlot, which copies it into each task's connection.
    ++m_run;
    m_slots.clear();
    if (std::unique_ptr<SpeechRecognizer> recognizer = m_engine->makeRecognizer(*locale)) {
        captionLog(prefix + QStringLiteral("Slot ready: ") + *locale);
        m_slots.push_back(RecognizerSlot{*locale, std::move(recognizer), nullptr});
    }
    m_activeLocale = m_slots.empty() ? std::nullopt : std::optional<QString>(*locale);
    setRunning(true);
    for (int index = 0; index < int(m_slots.size()); ++index)
        startSlot(index);
    m_restartTimer.start();
}

void SpeechRecognitionManager::startSlot(int index)
{
    if (index >= int(m_slots.size()))
        return;
    RecognizerSlot &slot = m_slots[index];
    RecognitionTask *task = slot.recognizer->startTask();
    slot.task = task;
    // Queued, whatever thread the engine answers on, so results are handled in order later.
    connect(
        task, &RecognitionTask::resultReady, this,
        [this, run = m_run, index, locale = slot.locale, task,
         sentence = qint64(0)](const RecognitionResult &result) mutable {
            handleRecognitionResult(run, index, locale, task, sentence, result);
        },
        Qt::QueuedConnection);
}

void SpeechRecognitionManager::endTask(RecognizerSlot &slot, bool cancelFirst)
{
    if (RecognitionTask *task = slot.task) {
        if (cancelFirst) {
            task->cancel();
            task->endAudio();
        } else {
            task->endAudio();
            task->cancel();
        }
    }
    // Without a task the slot is passed over by appendAudio, and a late final from the old task no
    // longer matches it.
    slot.task = nullptr;
}

void SpeechRecognitionManager::appendAudio(const AudioBlock &block)
{
    if (!m_isRunning || block.isEmpty())
        return;
    // The tasks have been ended and their successors do not exist yet, so the blocks wait here in
    // order of arrival.
    if (m_isRestarting) {
        m_pendingBuffers.append(block);
        return;
    }
    for (RecognizerSlot &slot : m_slots) {
        if (slot.task)
            slot.task->appendAudio(block);
    }
}

void SpeechRecognitionManager::handleRecognitionResult(quint64 run, int index, const QString &locale,
                                                       RecognitionTask *task, qint64 &sentence,
                                                       const RecognitionResult &result)
{
    // A queued result can arrive after a stop, or even after the next start; the run number tells
    // the second case.
    if (!m_isRunning || run != m_run)
        return;
    if (result.text && result.revisesFinal) {
        // The slot moved on at the final; the revision only replaces that final's text.
        if (sentence > 0 && index < int(m_slots.size()) && m_activeLocale == m_slots[index].locale)
            Q_EMIT finalResultRevised(*result.text, sentence);
        return;
    }
    // Handled before the error, since one result may carry both and its text should not be lost.
    if (result.text)
        handleTranscript(*result.text, result.isFinal, index, sentence);
    if (result.error) {
        const RecognitionError &error = *result.error;
        switch (error.kind) {
        case RecognitionError::Kind::Cancelled:
            // endTask cancels tasks itself, and whoever called it sees to the successor, so no
            // restart is made here.
            return;
        case RecognitionError::Kind::NoSpeech:
            captionLog(prefix + QStringLiteral("No speech detected on ") + locale
                       + QStringLiteral(", restarting slot"));
            restartSlot(index, false);
            return;
        case RecognitionError::Kind::Failed:
            if (m_activeLocale == locale)
                Q_EMIT recognitionError(error);
            captionLog(prefix + QStringLiteral("Error on ") + locale + QStringLiteral(": ") + error.description
                       + QStringLiteral(" (code=") + QString::number(error.code)
                       + QStringLiteral("), restarting slot"));
            restartSlot(index, false);
            return;
        }
    }
    // A late final of a task the slot already ended must not end the task that took its place.
    if (result.text && result.isFinal && index < int(m_slots.size()) && m_slots[index].task == task) {
        captionLog(prefix + QStringLiteral("Task finished on ") + locale + QStringLiteral(", restarting slot"));
        restartSlot(index, true);
    }
}

void SpeechRecognitionManager::handleTranscript(const QString &text, bool isFinal, int index, qint64 &sentence)
{
    if (index >= int(m_slots.size()))
        return;
    if (m_activeLocale == m_slots[index].locale) {
        if (isFinal) {
            // Numbers run on across tasks and are not reset by start or stop, so a revision cannot
            // be taken for one of another sentence.
            sentence = ++m_lastSentence;
            Q_EMIT finalResult(text, sentence);
        } else {
            Q_EMIT partialResult(text);
        }
    }
}

// Does nothing during a full restart, which starts this slot anyway.
void SpeechRecognitionManager::restartSlot(int index, bool afterFinal)
{
    if (!m_isRunning || m_isRestarting || index >= int(m_slots.size()))
        return;
    endTask(m_slots[index], false);
    const qint64 generation = m_restartGeneration;
    // After a final the next task starts on the next turn of the event loop, to miss little
    // speech; after an error or silence, 150 ms keep a failing task from being restarted in a
    // tight loop.
    QTimer::singleShot(afterFinal ? 0 : 150, this, [this, index, generation] {
        // A full restart or a stop within the wait raises the generation; starting here as well
        // would give the slot a second task.
        if (m_isRunning && m_restartGeneration == generation && index < int(m_slots.size()))
            startSlot(index);
    });
}

// Ends all tasks, waits 100 ms and starts new ones, collecting the audio of the gap.
void SpeechRecognitionManager::restartAllSlots()
{
    if (!m_isRunning)
        return;
    m_isRestarting = true;
    ++m_restartGeneration;
    m_pendingBuffers.clear();
    for (RecognizerSlot &slot : m_slots)
        endTask(slot, false);
    // The generation also tells a stop and a new start within the gap from this restart.
    QTimer::singleShot(100, this, [this, generation = m_restartGeneration] {
        if (!m_isRunning || generation != m_restartGeneration)
            return;
        for (int index = 0; index < int(m_slots.size()); ++index)
            startSlot(index);
        // Replayed before m_isRestarting falls, so the new tasks get the held blocks ahead of live
        // audio.
        for (const AudioBlock &block : std::as_const(m_pendingBuffers)) {
            for (RecognizerSlot &slot : m_slots) {
                if (slot.task)
                    slot.task->appendAudio(block);
            }
        }
        m_pendingBuffers.clear();
        m_isRestarting = false;
    });
}

// Running turns false and the generation goes up before the tasks end, so results and restarts
// still queued do nothing, even if a new start follows directly.
void SpeechRecognitionManager::stop()
{
    setRunning(false);
    ++m_restartGeneration;
    m_restartTimer.stop();
    for (RecognizerSlot &slot : m_slots)
        endTask(slot, true);
    m_slots.clear();
    m_activeLocale.reset();
    m_isRestarting = false;
    m_pendingBuffers.clear();
}

void SpeechRecognitionManager::setRunning(bool running)
{
    assignAndNotify(this, m_isRunning, running, &SpeechRecognitionManager::isRunningChanged);
}
