/*
 * Fakes for audio capture, speech recognition and translation that a test steers by hand, and a
 * recorder of caption log lines. Capture outcomes and cancellations are queued, so they arrive
 * from the event loop after the call has returned. Tasks are listed in the engine that made their
 * recognizer, where a test can reach them to deliver texts and errors.
 */
#include "support/CaptionFakes.h"

void FakeAudioCapture::start()
{
    ++startCount;
    // A failure text wins over autoStart; with neither set no signal follows. The text is read
    // when the queued call runs, not now.
    if (!failWith.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT startFailed(failWith); }, Qt::QueuedConnection);
    else if (autoStart)
        QMetaObject::invokeMethod(this, &SystemAudioCapture::started, Qt::QueuedConnection);
}

void FakeAudioCapture::stop()
{
    ++stopCount;
}

void FakeRecognitionTask::cancel()
{
    if (cancelled)
        return;
    // Set at once, while the error follows later; a second cancel() therefore neither reports nor
    // deletes again.
    cancelled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            deliverError(RecognitionError::Kind::Cancelled, 1);
            deleteLater();
        },
        Qt::QueuedConnection);
}

void FakeRecognitionTask::deliverText(const QString &text, bool isFinal)
{
    RecognitionResult result;
    result.text = text;
    result.isFinal = isFinal;
    Q_EMIT resultReady(result);
}

void FakeRecognitionTask::deliverError(RecognitionError::Kind kind, int code, const QString &description)
{
    RecognitionResult result;
    result.error = RecognitionError{kind, code, description};
    Q_EMIT resultReady(result);
}

RecognitionTask *FakeRecognizer::startTask()
{
    auto *task = new FakeRecognitionTask(this);
    m_tasks->append(task);
    return task;
}

std::unique_ptr<SpeechRecognizer> FakeSpeechEngine::makeRecognizer(const QString &locale)
{
    if (!makesRecognizers)
        return nullptr;
    // The recognizer keeps a pointer to this engine's list, so the engine must outlive any
    // startTask() call.
    return std::make_unique<FakeRecognizer>(locale, &tasks);
}

QFuture<TranslationOutcome> FakeTranslationSession::translate(const QString &text)
{
    requests << text;
    if (answersAtOnce)
        return QtFuture::makeReadyFuture(TranslationOutcome{QStringLiteral("<%1>").arg(text), {}});
    m_open.emplace_back();
    m_open.back().start();
    return m_open.back().future();
}

void FakeTranslationSession::answer(const std::optional<QString> &text, const QString &error)
{
    if (m_open.empty())
        return;
    // Taken off the queue before it is finished, since finishing can run a continuation that calls
    // translate() and changes m_open. The oldest request is answered first.
    QPromise<TranslationOutcome> promise = std::move(m_open.front());
    m_open.pop_front();
    promise.addResult(TranslationOutcome{text, error});
    promise.finish();
}

OnDeviceTranslator::Availability FakeTranslator::availability(const TranslationPair &pair) const
{
    if (installed.contains(pair))
        return Availability::Installed;
    return supported.contains(pair) ? Availability::Supported : Availability::Unsupported;
}

OnDeviceTranslator::SessionOrError FakeTranslator::makeSession(const TranslationPair &pair)
{
    if (!installed.contains(pair))
        return {nullptr, QStringLiteral("no mode for %1-%2").arg(pair.source, pair.target)};
    auto session = std::make_unique<FakeTranslationSession>(pair);
    session->answersAtOnce = sessionsAnswerAtOnce;
    // Noted before the move empties the pointer; the caller owns the session from then on.
    lastSession = session.get();
    return {std::move(session), {}};
}

namespace {
// A message handler is a plain function without an object, so the recorder's state has to live at
// file level.
QStringList recordedLines;
QtMessageHandler previousHandler = nullptr;

void recordLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "corvane.captions") == 0)
        recordedLines << message;
    if (previousHandler)
        previousHandler(type, context, message);
}
}

CaptionLogRecorder::CaptionLogRecorder()
{
    recordedLines.clear();
    // Only one recorder may exist at a time: a second would store recordLine as its own previous
    // handler, and recordLine would call itself without end.
    previousHandler = qInstallMessageHandler(recordLine);
}

CaptionLogRecorder::~CaptionLogRecorder()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList CaptionLogRecorder::lines() const
{
    return recordedLines;
}

bool CaptionLogRecorder::hasLineStartingWith(const QString &start) const
{
    for (const QString &line : recordedLines) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

void CaptionLogRecorder::clear()
{
    recordedLines.clear();
}
