/*
 * Runs a caption session from permission to panel. A start settles whether to translate, starts
 * the recognizer and then the capture, and turns active when the capture answers. Recognised text
 * then flows through the layout to the panel, while its last sentence goes to translation. Since
 * most steps finish later, they carry the run number or request id they began with, and a step
 * whose number has been overtaken changes nothing on the panel. Stopping raises the run number and
 * clears the texts, so a new session begins blank.
 */
#include "captions/LiveCaptionService.h"

#include "captions/CaptionLog.h"
#include "captions/CaptionText.h"
#include "core/AppState.h"
#include "core/LanguageTables.h"
#include "core/Observable.h"
#include "platform/SharedInstance.h"

namespace {
const QString prefix = QStringLiteral("[LiveCaption] ");

// The spoken language and the user's own, read once per start.
std::pair<QString, QString> captionAndNativeLanguage()
{
    const auto &state = AppState::shared();
    return {state.captionLanguage(), state.nativeLanguage()};
}

// Cutting from above 1000 characters down to 500 leaves room for about 500 more before the next
// cut, so the layout is not restarted at each final.
constexpr qsizetype committedLimit = 1000;
constexpr qsizetype committedKeep = 500;
}

LiveCaptionService &LiveCaptionService::shared()
{
    return SharedInstance<LiveCaptionService>::get();
}

LiveCaptionService::LiveCaptionService()
    : LiveCaptionService(CaptionBackends::unavailable())
{
}

// Members are built in declaration order, so m_backends must stay declared first: the others take
// from it. The audio capture is moved out, but the speech engine is shared because
// supportedSpeechLocales still reads it, and the translator is lent as a plain pointer that
// m_backends keeps alive.
LiveCaptionService::LiveCaptionService(CaptionBackends backends, QObject *parent)
    : QObject(parent)
    , m_backends(std::move(backends))
    , m_audio(std::move(m_backends.audioCapture))
    , m_speech(m_backends.speechEngine)
    , m_subtitles(SubtitlePanelController::shared())
    , m_translation(m_subtitles.state())
    , m_sessionProvider(m_subtitles.state(), m_backends.translator.get())
{
    m_translationDebounce.setSingleShot(true);
    m_translationDebounce.setInterval(m_delays.translationDelayMs);
    connect(&m_translationDebounce, &QTimer::timeout, this, [this] {
        // A request numbered after the timer was set makes the waiting sentence stale, so it is
        // not sent.
        if (m_debounceId == m_translationRequestId)
            translate(m_debounceSentence, m_debounceId);
    });
    connectCallbacks();
}

// The connections are cut first, so that stopping the parts cannot call handlers of an object
// being destroyed. A start still pending is stopped too, which gives it its startFinished(false).
LiveCaptionService::~LiveCaptionService()
{
    m_audio.disconnect(this);
    m_speech.disconnect(this);
    if (m_isActive || m_isStarting)
        stop();
}

void LiveCaptionService::connectCallbacks()
{
    // Audio is handed over from the capture thread and fed to the recognizer on this one.
    connect(&m_audio, &AudioCaptureManager::audioBuffer, &m_speech, &SpeechRecognitionManager::appendAudio,
            Qt::QueuedConnection);
    connect(&m_speech, &SpeechRecognitionManager::partialResult, this, &LiveCaptionService::handlePartialResult);
    connect(&m_speech, &SpeechRecognitionManager::finalResult, this, &LiveCaptionService::handleFinalResult);
    connect(&m_speech, &SpeechRecognitionManager::finalResultRevised, this,
            &LiveCaptionService::handleRevisedFinalResult);
    connect(&m_speech, &SpeechRecognitionManager::recognitionError, this, &LiveCaptionService::logSpeechError);
    connect(&m_audio, &AudioCaptureManager::streamError, this, &LiveCaptionService::handleAudioStreamError);
}

void LiveCaptionService::setDelays(const Delays &delays)
{
    m_delays = delays;
    // The timer holds its own copy of the interval; the other two delays are read when their waits
    // begin.
    m_translationDebounce.setInterval(m_delays.translationDelayMs);
}

// Every way out after this guard has to reach finishStart, directly, through a later step or
// through stop. Otherwise m_isStarting would stay true and each later start would return at once.
void LiveCaptionService::start(std::optional<bool> translate)
{
    // A start still waiting on a dialog or the capture is not begun again.
    if (m_isActive || m_isStarting)
        return;
    setStarting(true);
    // The later steps of this start compare their copy with m_run; a stop in between makes the two
    // differ.
    const quint64 run = ++m_run;

    const auto status = m_speech.requestAuthorization();
    if (status != SpeechRecognizerEngine::AuthorizationStatus::Authorized) {
        captionLog(prefix + QStringLiteral("Speech recognition not authorized: ") + QString::number(int(status)));
        m_subtitles.show();
        m_subtitles.showError(tr("Speech recognition permission denied. Check your desktop's privacy settings."));
        finishStart(false);
        return;
    }

    const auto [caption, native] = captionAndNativeLanguage();
    if (!translate.has_value()) {
        // With equal languages there is nothing to translate, so no pack is checked and no
        // translation session is configured.
        if (caption == native) {
            m_subtitles.show();
            startRecognitionAndCapture(run, caption);
            return;
        }
        checkTranslationPack(caption, native).then(this, [this, run, caption, native](PackDecision decision) {
            // The dialog was still open when the start was stopped. stop has already sent
            // startFinished, so nothing is reported a second time.
            if (run != m_run)
                return;
            switch (decision) {
            case PackDecision::Translate:
                m_subtitles.show();
                configureLater(run, caption, native);
                return;
            case PackDecision::WithoutTranslation:
                m_subtitles.show();
                startRecognitionAndCapture(run, caption);
                return;
            case PackDecision::Cancel:
                // The panel has not been shown on this path yet, so there is nothing to hide.
                finishStart(false);
                return;
            }
        });
        return;
    }
    m_subtitles.show();
    // An explicit true skips the pack check and its dialogs, and still means no translation when
    // both languages are the same.
    if (*translate && caption != native)
        configureLater(run, caption, native);
    else
        startRecognitionAndCapture(run, caption);
}

void LiveCaptionService::configureLater(quint64 run, const QString &caption, const QString &native)
{
    // The panel is given a moment to appear before the translation session is asked for.
    QTimer::singleShot(m_delays.configureDelayMs, this, [this, run, caption, native] {
        if (run != m_run)
            return;
        // Configured before recognition starts, so that no sentence is handed to the translation
        // ahead of its language pair.
        m_translation.configure(caption, native);
        startRecognitionAndCapture(run, caption);
    });
}

// The recognizer starts before the capture because it drops audio blocks that arrive while it is
// not running. The capture answers with an empty optional on success and an error otherwise. On
// failure the recognizer is stopped again, but the panel stays up to show the reason.
void LiveCaptionService::startRecognitionAndCapture(quint64 run, const QString &caption)
{
    m_speech.start(speechLocaleIdentifier(caption));
    m_audio.startCapture().then(this, [this, run](const std::optional<AudioCaptureError> &error) {
        if (captureOutlivedItsRun(run, error))
            return;
        if (!error) {
            // Set before finishStart, so a listener to startFinished(true) already finds isActive
            // true.
            setActive(true);
            finishStart(true);
            return;
        }
        captionLog(prefix + QStringLiteral("Audio capture failed: ") + error->description);
        m_subtitles.showError(tr("Audio capture failed: ") + error->description);
        m_speech.stop();
        finishStart(false);
    });
}

// Tells the capture's callers, the start and the recovery, whether to leave everything else alone.
// For example, a start with run 4 that is stopped finds m_run at 5 and gets true. An old capture
// that failed left nothing running, so only a successful one is stopped here.
bool LiveCaptionService::captureOutlivedItsRun(quint64 run, const std::optional<AudioCaptureError> &error)
{
    if (run == m_run)
        return false;
    // Stopped while the capture was starting: it must not run on.
    if (!error)
        m_audio.stopCapture();
    return true;
}

void LiveCaptionService::finishStart(bool active)
{
    // Cleared before the signal, so a listener may call start again from its handler without being
    // turned away.
    setStarting(false);
    Q_EMIT startFinished(active);
}

// Turns the translator's answer into a decision: an installed pair needs no question, a
// downloadable one offers three choices, and an unsupported one offers only to go on without
// translation or to cancel.
QFuture<LiveCaptionService::PackDecision> LiveCaptionService::checkTranslationPack(const QString &caption,
                                                                                   const QString &native)
{
    const TranslationPair pair{languageCode(caption), languageCode(native)};
    CaptionAlert alert;
    switch (m_backends.translator->availability(pair)) {
    case OnDeviceTranslator::Availability::Installed:
        return QtFuture::makeReadyFuture(PackDecision::Translate);
    case OnDeviceTranslator::Availability::Supported:
        alert.style = CaptionAlert::Style::Informational;
        alert.message = tr("Translation Language Pack Required");
        alert.informativeText = tr("Translating from %1 to %2 requires a language pack that hasn't been downloaded "
                                   "yet.\n\nClick \"Download & Start\" to download it now, or start without "
                                   "translation.")
                                    .arg(caption, native);
        alert.buttons = {tr("Download & Start"), tr("Start Without Translation"), tr("Cancel")};
        // The answer is the position in alert.buttons, so the order of that list and this mapping
        // must change together. Whatever is neither 0 nor 1 counts as Cancel.
        return m_backends.alerts->present(alert).then(this, [](int button) {
            return button == 0 ? PackDecision::Translate
                : button == 1  ? PackDecision::WithoutTranslation
                               : PackDecision::Cancel;
        });
    case OnDeviceTranslator::Availability::Unsupported:
        break;
    }
    alert.style = CaptionAlert::Style::Warning;
    alert.message = tr("Translation Unavailable");
    alert.informativeText = tr("Translation from %1 to %2 is not supported on this device. Live Caption will run "
                               "without translation.")
                                .arg(caption, native);
    alert.buttons = {tr("Start Without Translation"), tr("Cancel")};
    // This alert has no download button, so 0 means starting without translation here, unlike in
    // the alert above.
    return m_backends.alerts->present(alert).then(
        this, [](int button) { return button == 0 ? PackDecision::WithoutTranslation : PackDecision::Cancel; });
}

// Ends an active session as well as a start that is still pending. The order matters: the run
// number goes up and the active flag falls before the parts are stopped, so a stream error raised
// by the stopping itself is ignored, and steps still waiting see that their run is over.
void LiveCaptionService::stop()
{
    const bool wasStarting = m_isStarting;
    ++m_run;
    setActive(false);
    cancelDebouncedTranslation();
    m_audio.stopCapture();
    m_speech.stop();
    m_translation.reset();
    m_subtitles.hide();
    m_lastTranslatedSource.clear();
    m_lastTranslatedResult.clear();
    m_lastDebounceSource.clear();
    m_leadingEdgeFired = false;
    m_committedText.clear();
    m_lastFinalText.clear();
    m_lastFinalSentence = -1;
    m_runningText.clear();
    m_layout.clear();
    m_shownSpeechError.reset();
    // Last, so a listener that starts again at once does not have its new session's state cleared
    // by the lines above.
    if (wasStarting)
        finishStart(false);
}

// Tries the capture once more for each reported error. The session stays active meanwhile: the
// recognizer and the committed text are left as they are, and a failed attempt only changes the
// error shown.
void LiveCaptionService::handleAudioStreamError()
{
    if (!m_isActive)
        return;
    captionLog(prefix + QStringLiteral("Audio stream error, attempting recovery..."));
    m_subtitles.showError(tr("Audio stream interrupted, reconnecting..."));
    // Copied without being raised, because the recovery belongs to the session that is running; a
    // stop during the wait or the capture's start still invalidates it.
    const quint64 run = m_run;
    QTimer::singleShot(m_delays.recoveryDelayMs, this, [this, run] {
        if (!m_isActive || run != m_run)
            return;
        m_audio.startCapture().then(this, [this, run](const std::optional<AudioCaptureError> &error) {
            if (captureOutlivedItsRun(run, error))
                return;
            if (!error) {
                QMetaObject::invokeMethod(this, &LiveCaptionService::clearErrorAfterRecovery, Qt::QueuedConnection);
                captionLog(prefix + QStringLiteral("Audio stream recovered"));
                return;
            }
            captionLog(prefix + QStringLiteral("Audio recovery failed: ") + error->description);
            m_subtitles.showError(tr("Audio capture failed: ") + error->description);
        });
    });
}

// Takes down whatever error is on the panel, whereas clearSpeechError removes only the
// recognizer's own message.
void LiveCaptionService::clearErrorAfterRecovery()
{
    m_subtitles.state()->setErrorMessage(std::nullopt);
}

void LiveCaptionService::logSpeechError(const RecognitionError &error)
{
    captionLog(prefix + QStringLiteral("Speech error: ") + error.description);
    // Shown, not only logged: the panel would otherwise go on saying it listens.
    m_shownSpeechError = error.description;
    m_subtitles.showError(error.description);
}

void LiveCaptionService::clearSpeechError()
{
    if (!m_shownSpeechError)
        return;
    // Queued behind the error itself; an error shown since (the audio's) stays.
    QMetaObject::invokeMethod(
        this,
        [this, shown = *m_shownSpeechError] {
            if (m_subtitles.state()->errorMessage() == shown)
                m_subtitles.state()->setErrorMessage(std::nullopt);
        },
        Qt::QueuedConnection);
    // The queued call has its own copy, so this can go at once, and the partial results that
    // follow do not queue the same removal again.
    m_shownSpeechError.reset();
}

void LiveCaptionService::setActive(bool active)
{
    assignAndNotify(this, m_isActive, active, &LiveCaptionService::isActiveChanged);
}

void LiveCaptionService::setStarting(bool starting)
{
    assignAndNotify(this, m_isStarting, starting, &LiveCaptionService::isStartingChanged);
}

// A partial replaces the running text instead of adding to it. With "Hello there." committed, the
// partials "How" and "How are" show as "Hello there. How" and then "Hello there. How are".
void LiveCaptionService::handlePartialResult(const QString &text)
{
    if (!text.isEmpty())
        clearSpeechError();
    m_runningText = text;
    updateSourceDisplay(m_committedText.isEmpty() ? text : m_committedText + u' ' + text);
    // Only the running utterance is offered for translation, never the committed text.
    scheduleTranslation(CaptionText::lastSentence(text));
}

// Moves an utterance from running to committed. Its text and number are kept, so a revision can
// find it at the end of the committed text.
void LiveCaptionService::handleFinalResult(const QString &text, qint64 sentence)
{
    if (text.isEmpty())
        return;
    clearSpeechError();
    m_lastFinalText = text;
    m_lastFinalSentence = sentence;
    m_runningText.clear();
    commit(m_committedText.isEmpty() ? text : m_committedText + u' ' + text);
    // Shown after commit, which may have shortened the text.
    updateSourceDisplay(m_committedText);
    translateFinalSentence(CaptionText::lastSentence(text));
}

// The endsWith test also covers a final so long that commit kept only part of it: chopping its
// full length would then not match what is there.
void LiveCaptionService::handleRevisedFinalResult(const QString &text, qint64 sentence)
{
    // A revision of an older sentence comes too late: a newer final stands.
    if (text.isEmpty() || sentence != m_lastFinalSentence || m_lastFinalText.isEmpty() || text == m_lastFinalText
        || !m_committedText.endsWith(m_lastFinalText))
        return;
    // Only the final goes; the space before it stays, so the new text is added without one. "Good
    // day. Their here." loses "Their here." and becomes "Good day. They're here."
    m_committedText.chop(m_lastFinalText.size());
    // A second revision of the same sentence is compared with this text, so it has to match the
    // new tail.
    m_lastFinalText = text;
    commit(m_committedText + text);
    updateSourceDisplay(m_runningText.isEmpty() ? m_committedText : m_committedText + u' ' + m_runningText);
    // The running utterance's translation is newer than this sentence's.
    if (m_runningText.isEmpty())
        translateFinalSentence(CaptionText::lastSentence(text));
}

// 1000 characters are kept whole, while 1001 are cut to the last 500. The text then no longer
// begins the way the layout knows it, hence the restart.
void LiveCaptionService::commit(const QString &committed)
{
    m_committedText = committed;
    if (CaptionText::characterCount(m_committedText) > committedLimit) {
        m_committedText = CaptionText::lastCharacters(m_committedText, committedKeep);
        m_layout.restart();
    }
}

void LiveCaptionService::updateSourceDisplay(const QString &text)
{
    m_subtitles.updateOriginal(m_layout.update(text, CaptionLayout::sourceWidth));
}

QString LiveCaptionService::layoutTranslation(const QString &text) const
{
    return CaptionLayout::layoutTranslation(text, CaptionLayout::translationWidth);
}

// The first sentence of an utterance is sent on the next turn of the event loop and later ones
// wait for a pause. With "How", "How are" and "How are you" arriving within 50 ms of each other,
// "How" may go out at once, "How are" is replaced while it waits, and "How are you" is sent 50 ms
// after it came.
void LiveCaptionService::scheduleTranslation(const QString &sentence)
{
    // Repeating the same sentence must not restart the timer, or steady identical partials would
    // keep putting the translation off.
    if (sentence.isEmpty() || sentence == m_lastDebounceSource)
        return;
    m_lastDebounceSource = sentence;
    if (sentence == m_lastTranslatedSource) {
        m_subtitles.updateTranslated(layoutTranslation(m_lastTranslatedResult));
        return;
    }
    cancelDebouncedTranslation();
    // Raising the number also makes answers still on their way to earlier requests count as
    // superseded.
    const qint64 id = ++m_translationRequestId;
    if (m_leadingEdgeFired) {
        m_debounceSentence = sentence;
        m_debounceId = id;
        m_translationDebounce.start();
        return;
    }
    m_leadingEdgeFired = true;
    QMetaObject::invokeMethod(
        this,
        [this, sentence, id] {
            // Newer text may have come before this queued call runs; that text has its own
            // request.
            if (id == m_translationRequestId)
                translate(sentence, id);
        },
        Qt::QueuedConnection);
}

// A final does not wait for a pause. Clearing the leading edge lets the next utterance's first
// sentence go out at once too.
void LiveCaptionService::translateFinalSentence(const QString &sentence)
{
    cancelDebouncedTranslation();
    m_leadingEdgeFired = false;
    if (sentence == m_lastTranslatedSource) {
        m_subtitles.updateTranslated(layoutTranslation(m_lastTranslatedResult));
        return;
    }
    const qint64 id = ++m_translationRequestId;
    // Sent even if a newer request has been numbered by then; translate still drops the answer in
    // that case.
    QMetaObject::invokeMethod(
        this, [this, sentence, id] { translate(sentence, id); }, Qt::QueuedConnection);
}

void LiveCaptionService::cancelDebouncedTranslation()
{
    m_translationDebounce.stop();
}

void LiveCaptionService::translate(const QString &sentence, qint64 id)
{
    m_translation.translate(sentence).then(this, [this, sentence, id](const std::optional<QString> &answer) {
        // Answers to superseded requests are dropped; nothing is queued.
        if (!answer || id != m_translationRequestId)
            return;
        // Source and result are stored together, so a sentence that comes back can reuse its
        // answer. A missing answer leaves both, and the translation on the panel, unchanged.
        m_lastTranslatedSource = sentence;
        m_lastTranslatedResult = *answer;
        m_subtitles.updateTranslated(layoutTranslation(*answer));
    });
}
