/*
 * Reads a text aloud: speak() takes the clip from a cache or streams it, hands the audio to the
 * output as it comes, and highlights words by comparing the player's time with word starts. The
 * words come from a SpeechTimeline fed with the same audio and are matched to the displayed words
 * on a worker. stop() raises m_playbackID, and late answers that carry an older number are
 * dropped. m_playback holds the byte and buffer counts by which the end is recognised. The API key
 * arrives from the secret store after loadKey(), or through setAPIKey().
 */
#include "readaloud/ReadAloudService.h"
#include "core/RestingNetwork.h"

#include "core/AppState.h"
#include "core/Observable.h"
#include "core/PreferenceKeys.h"
#include "panel/text/TextHelpers.h"
#include "platform/AudioOutput.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/SpeechDevices.h"
#include "readaloud/SpeechTimeline.h"
#include "readaloud/WordAlignment.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QtConcurrent>

const QList<ReadAloudService::Voice> &ReadAloudService::voices()
{
    static const QList<Voice> list = {
        {QStringLiteral("Zephyr"), QStringLiteral("Bright")},
        {QStringLiteral("Puck"), QStringLiteral("Upbeat")},
        {QStringLiteral("Charon"), QStringLiteral("Informative")},
        {QStringLiteral("Kore"), QStringLiteral("Firm")},
        {QStringLiteral("Fenrir"), QStringLiteral("Excitable")},
        {QStringLiteral("Leda"), QStringLiteral("Youthful")},
        {QStringLiteral("Orus"), QStringLiteral("Firm")},
        {QStringLiteral("Aoede"), QStringLiteral("Breezy")},
        {QStringLiteral("Callirrhoe"), QStringLiteral("Easy-going")},
        {QStringLiteral("Autonoe"), QStringLiteral("Bright")},
        {QStringLiteral("Enceladus"), QStringLiteral("Breathy")},
        {QStringLiteral("Iapetus"), QStringLiteral("Clear")},
        {QStringLiteral("Umbriel"), QStringLiteral("Easy-going")},
        {QStringLiteral("Algieba"), QStringLiteral("Smooth")},
        {QStringLiteral("Despina"), QStringLiteral("Smooth")},
        {QStringLiteral("Erinome"), QStringLiteral("Clear")},
        {QStringLiteral("Algenib"), QStringLiteral("Gravelly")},
        {QStringLiteral("Rasalgethi"), QStringLiteral("Informative")},
        {QStringLiteral("Laomedeia"), QStringLiteral("Upbeat")},
        {QStringLiteral("Achernar"), QStringLiteral("Soft")},
        {QStringLiteral("Alnilam"), QStringLiteral("Firm")},
        {QStringLiteral("Schedar"), QStringLiteral("Even")},
        {QStringLiteral("Gacrux"), QStringLiteral("Mature")},
        {QStringLiteral("Pulcherrima"), QStringLiteral("Forward")},
        {QStringLiteral("Achird"), QStringLiteral("Friendly")},
        {QStringLiteral("Zubenelgenubi"), QStringLiteral("Casual")},
        {QStringLiteral("Vindemiatrix"), QStringLiteral("Gentle")},
        {QStringLiteral("Sadachbia"), QStringLiteral("Lively")},
        {QStringLiteral("Sadaltager"), QStringLiteral("Knowledgeable")},
        {QStringLiteral("Sulafat"), QStringLiteral("Warm")},
    };
    return list;
}

ReadAloudService::ReadAloudService()
    : m_network(new RestingNetworkAccessManager(this))
{
    m_voice = Preferences::shared().string(PreferenceKeys::readAloudVoice).value_or(QStringLiteral("Puck"));
    m_highlightTimer.setInterval(HighlightIntervalMs);
    m_highlightTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_highlightTimer, &QTimer::timeout, this, &ReadAloudService::updateHighlight);
    connect(&AppState::shared(), &AppState::learningLanguageChanged, this, &ReadAloudService::availabilityChanged);

    // The keyring may take a moment (or a daemon start): the key arrives with its answer.
    SecretStore &store = SecretStore::shared();
    connect(&store, &SecretStore::readFinished, this,
            [this](int request, const std::optional<QString> &value, const QString &error) {
                // setAPIKey() zeroes m_keyRead, so an answer that comes after the user saved a key
                // is dropped here.
                if (request != m_keyRead)
                    return;
                m_keyRead = 0;
                m_keyLoaded = true;
                setKeyringError(error);
                const QString key = value.value_or(QString()).trimmed();
                m_storedKey = key;
                if (!key.isEmpty() && m_apiKey.isEmpty()) {
                    m_apiKey = key;
                    Q_EMIT apiKeyChanged();
                    Q_EMIT availabilityChanged();
                }
                refreshHighlighting();
            });
    connect(&store, &SecretStore::writeFinished, this, [this](int request, const QString &error) {
        // Taken from every write's answer, while the steps below follow the latest write alone: an
        // older one no longer speaks for the key in use.
        setKeyringError(error);
        if (request != m_keyWrite)
            return;
        m_keyWrite = 0;
        m_keyUnsaved = !error.isEmpty();
        if (!m_keyUnsaved) {
            m_storedKey = m_apiKey;
        } else if (!m_apiKey.isEmpty() && m_apiKey != m_storedKey) {
            // A key the keyring did not keep is not used: the one it still holds is. (A key that
            // could not be removed stays out of use.)
            stop();
            // With A in the keyring and B refused, A is in use again.
            m_apiKey = m_storedKey;
            Q_EMIT apiKeyChanged();
            Q_EMIT availabilityChanged();
            refreshHighlighting();
        }
        Q_EMIT keyWriteFinished(error);
    });
    refreshHighlighting();
}

// Starts at most one read: it returns when the key is loaded or a read is under way. The answer
// arrives through the readFinished handler.
void ReadAloudService::loadKey()
{
    if (m_keyLoaded || m_keyRead)
        return;
    m_keyRead = SecretStore::shared().read(KeyAccount);
}

// The timeline is a child object, deleted after the members, and was given a plain pointer to the
// transcriber; it is cancelled here while the transcriber still exists.
ReadAloudService::~ReadAloudService()
{
    if (m_timeline)
        m_timeline->cancel();
}

// Playback is stopped on the old output before that is replaced. Clearing m_engineReady makes
// ensureEngine() connect the new output's signals, or those of a default output if null was
// passed.
void ReadAloudService::setAudioOutput(std::unique_ptr<AudioOutput> output)
{
    stop();
    m_output = std::move(output);
    m_engineReady = false;
}

// stop() ends the timeline that points at the old transcriber, so it must come before the
// replacement. The configuration came from the old one's model state and goes too; Unknown lets
// refreshHighlighting() check the new one.
void ReadAloudService::setTranscriber(std::unique_ptr<Transcriber> transcriber)
{
    stop();
    m_timelineConfig.reset();
    setHighlighting(Highlighting::Unknown);
    adoptTranscriber(std::move(transcriber));
}

void ReadAloudService::adoptTranscriber(std::unique_ptr<Transcriber> transcriber)
{
    m_transcriber = std::move(transcriber);
    if (!m_transcriber)
        return;
    connect(m_transcriber.get(), &Transcriber::installFinished, this, [this](bool succeeded) {
        if (m_highlighting != Highlighting::Downloading)
            return;
        // refreshHighlighting() refuses to run while the state is Downloading, so it is reset
        // first. After a failed install it stays Unknown, and the next speak() tries again.
        setHighlighting(Highlighting::Unknown);
        if (succeeded)
            refreshHighlighting();
    });
}

bool ReadAloudService::isAvailable() const
{
    return !m_apiKey.isEmpty() && AppState::shared().learningLanguage() == QLatin1String("English");
}

std::optional<ReadAloudService::Phase> ReadAloudService::playbackPhase(const QString &text) const
{
    return m_activeText == text ? m_phase : std::nullopt;
}

std::optional<int> ReadAloudService::highlightedWordIndex(const QString &text) const
{
    return m_activeText == text ? m_highlightedWord : std::nullopt;
}

// A second press stops a text that is loading or playing. After a failure the text is still
// active, and pressing again retries it.
void ReadAloudService::toggle(const QString &text)
{
    if (m_activeText == text && m_phase && m_phase->kind != Phase::Failed)
        stop();
    else
        speak(text);
}

void ReadAloudService::speak(const QString &text)
{
    stop();
    if (m_apiKey.isEmpty())
        return;
    // Read after stop() has raised the number, since the callbacks compare against it.
    const int id = m_playbackID;
    // The voice is part of the key, so the same text in two voices makes two entries, such as
    // "Puck\nHello" and "Kore\nHello".
    const QString cacheKey = m_voice + QLatin1Char('\n') + text;
    setActiveText(text);
    setPhase(Phase::loading());
    ensureEngine();
    m_displayWords = TextHelpers::splitDisplayWords(text);
    m_wordStarts.clear();
    m_wordStartsFinal = false;
    // Words kept from an earlier run fill m_wordStarts, and startTimeline() below then has nothing
    // to do.
    if (m_wordCache.contains(cacheKey))
        alignWords(m_wordCache[cacheKey], true);

    if (m_cache.contains(cacheKey)) {
        // The whole clip goes out as one buffer, and no stream is opened.
        m_playback = Playback{id, cacheKey, m_cache.value(cacheKey), 0, 0, 0, 0, false, true};
        scheduleAvailableAudio();
        startPlayback();
        startTimeline();
        refreshHighlighting();
        return;
    }
    m_playback = Playback{id, cacheKey, {}, 0, 0, 0, 0, false, false};
    runStream(text, m_voice, id);
    startTimeline();
    refreshHighlighting();
}

void ReadAloudService::runStream(const QString &text, const QString &voice, int id)
{
    SpeechStream *stream = SpeechServiceClient::streamSpeech(m_network, text, voice, m_apiKey, id, this, this);
    m_streamTask = stream;
    connect(stream, &SpeechStream::finished, this, [this, id] {
        if (id == m_playbackID)
            finishStream();
    });
    connect(stream, &SpeechStream::failed, this, [this, id](const GeminiTTSError &error) {
        // After a quiet end the id is still current but no text is active, so a late failure is
        // not shown.
        if (id != m_playbackID || !m_activeText)
            return;
        stopAudio();
        setPhase(Phase::failed(error.localizedDescription()));
    });
}

// Ends everything and leaves no active text. The id is raised first, so that a signal sent by the
// stream while it is being cancelled already counts as outdated.
void ReadAloudService::stop()
{
    ++m_playbackID;
    if (m_streamTask) {
        SpeechStream *stream = m_streamTask;
        m_streamTask = nullptr;
        stream->cancel();
    }
    if (m_timeline) {
        m_timeline->cancel();
        m_timeline->deleteLater();
        m_timeline = nullptr;
    }
    // Dropped before the output stops: the bufferPlayed handler passes the current id, so the
    // missing record is what turns away a signal raised during the stop.
    m_playback.reset();
    stopAudio();
    setActiveText(std::nullopt);
    setPhase(std::nullopt);
}

void ReadAloudService::setVoice(const QString &voice)
{
    const bool changed = m_voice != voice;
    m_voice = voice;
    Preferences::shared().setString(PreferenceKeys::readAloudVoice, voice);
    stop();
    if (changed)
        Q_EMIT voiceChanged();
}

void ReadAloudService::setAPIKey(const QString &key)
{
    const QString trimmed = key.trimmed();
    // After a failed removal the key in use is empty while m_keyUnsaved is set, so saving an empty
    // key again repeats the removal.
    if (trimmed == m_apiKey) {
        // Saving again after the keyring refused (a dismissed prompt, a locked keyring).
        if (m_keyUnsaved && !m_keyWrite)
            writeKeychain(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
        return;
    }
    stop();
    m_apiKey = trimmed;
    // A key typed before the keyring answered wins over the stored one.
    m_keyRead = 0;
    m_keyLoaded = true;
    Q_EMIT apiKeyChanged();
    Q_EMIT availabilityChanged();
    writeKeychain(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
    refreshHighlighting();
}

void ReadAloudService::writeKeychain(const std::optional<QString> &value)
{
    m_keyUnsaved = false;
    m_keyWrite = SecretStore::shared().write(KeyAccount, value);
}

// The record is tested again after steps that send signals, since a slot may call stop() and reset
// m_playback.
void ReadAloudService::receiveAudioChunk(const QByteArray &bytes)
{
    if (!m_playback)
        return;
    m_playback->pcm += bytes;
    m_playback->chunksReceived += 1;
    m_playback->isQuiet = false;
    Q_EMIT audioReceived();
    if (!m_playback)
        return;
    scheduleAvailableAudio();
    // Only scheduled bytes count towards the threshold. A clip that never reaches it is started by
    // quietCheck() or finishStream().
    if (m_phase == Phase::loading() && m_playback && m_playback->scheduledBytes >= StartThresholdBytes)
        startPlayback();
    if (!m_playback)
        return;
    if (m_timeline) {
        m_timeline->setLatest(m_playback->pcm, false);
        m_timeline->analyzeIfNeeded();
    }
    const int id = m_playback->id;
    const int n = m_playback->chunksReceived;
    // One check is left per chunk, and the count tells whether that chunk is still the last: the
    // check for chunk 3 does nothing if chunk 4 came meanwhile.
    QTimer::singleShot(QuietCheckMs, this, [this, id, n] { quietCheck(id, n); });
}

// m_engineReady keeps the signals of one output from being connected twice, which would count each
// played buffer twice, so that played and scheduled counts no longer match.
void ReadAloudService::ensureEngine()
{
    if (!m_output)
        m_output = SpeechDevices::shared().makeAudioOutput();
    if (m_engineReady)
        return;
    m_engineReady = true;
    connect(m_output.get(), &AudioOutput::bufferPlayed, this, [this] { bufferPlayed(m_playbackID); });
    connect(m_output.get(), &AudioOutput::broken, this, [this](const QString &message) {
        if (!m_activeText)
            return;
        stopAudio();
        setPhase(Phase::failed(message));
    });
}

int ReadAloudService::buffersScheduled() const
{
    return m_playback ? m_playback->buffersScheduled : 0;
}

void ReadAloudService::scheduleAvailableAudio()
{
    if (!m_playback || !m_output)
        return;
    const qsizetype available = m_playback->pcm.size() - m_playback->scheduledBytes;
    if (available < 2)
        return;
    // Buffers hold an even number of bytes; an odd one waits for the next chunk. Of 5 bytes 4 are
    // scheduled, and after 3 more the next buffer has 8 - 4 = 4.
    const qsizetype count = available - available % 2;
    const QByteArray buffer = m_playback->pcm.mid(m_playback->scheduledBytes, count);
    m_playback->scheduledBytes += count;
    m_playback->buffersScheduled += 1;
    m_output->schedule(buffer);
}

void ReadAloudService::startPlayback()
{
    if (!m_output)
        return;
    if (!m_output->isRunning()) {
        if (const std::optional<QString> error = m_output->start()) {
            stopAudio();
            setPhase(Phase::failed(*error));
            return;
        }
    }
    setPhase(Phase::playing());
    Q_EMIT playbackStarted();
    m_highlightTimer.start();
}

// Past the first test, no chunk has come for QuietCheckMs. A loading clip starts with what it has,
// and a playing one ends here if its buffers have all played.
void ReadAloudService::quietCheck(int id, int n)
{
    if (id != m_playbackID || !m_playback || m_playback->chunksReceived != n)
        return;
    m_playback->isQuiet = true;
    if (m_phase == Phase::loading())
        startPlayback();
    finishPlaybackIfDone();
}

void ReadAloudService::finishStream()
{
    if (!m_playback)
        return;
    m_playback->streamFinished = true;
    if (m_playback->scheduledBytes < 1) {
        stopAudio();
        setPhase(Phase::failed(GeminiTTSError::noAudio().localizedDescription()));
        return;
    }
    const QByteArray clip = m_playback->pcm.left(m_playback->scheduledBytes);
    // Cached before the timeline gets the final clip, because applyTimelineWords() keeps final
    // words only for a clip in the cache.
    storeInCache(clip, m_playback->cacheKey);
    feedTimelineFinal(clip);
    if (m_phase == Phase::loading())
        startPlayback();
    // All buffers may have played before the stream ended, and then no bufferPlayed is left to end
    // the playback.
    finishPlaybackIfDone();
}

void ReadAloudService::feedTimelineFinal(const QByteArray &clip)
{
    if (!m_timeline)
        return;
    m_timeline->setLatest(clip, true);
    m_timeline->analyzeIfNeeded();
}

void ReadAloudService::finishPlaybackIfDone()
{
    // Equal counts alone do not mean the end: when the network is slower than the voice, 3 of 3
    // buffers may have played with more to come, so the stream must also have finished or gone
    // quiet.
    if (m_phase != Phase::playing() || !m_playback || m_playback->buffersPlayed != m_playback->buffersScheduled)
        return;
    if (m_playback->streamFinished) {
        stop();
    } else if (m_playback->isQuiet) {
        // The quiet end keeps the stream, the record and the timeline: audio that still comes
        // is not played, but its final clip replaces the cached one.
        const QByteArray clip = m_playback->pcm.left(m_playback->scheduledBytes);
        storeInCache(clip, m_playback->cacheKey);
        feedTimelineFinal(clip);
        stopAudio();
        setActiveText(std::nullopt);
        setPhase(std::nullopt);
    }
}

void ReadAloudService::bufferPlayed(int id)
{
    if (id != m_playbackID || !m_playback)
        return;
    m_playback->buffersPlayed += 1;
    finishPlaybackIfDone();
}

// Leaves phase, active text and record alone; callers set these to fit a failure or an end.
void ReadAloudService::stopAudio()
{
    m_highlightTimer.stop();
    setHighlightedWord(std::nullopt);
    if (m_output)
        m_output->stop();
}

// Storing a key again replaces its clip but not its place, so the entry first stored longest ago
// is evicted, not the least used. One removal is enough, as a call adds one key at most. The words
// go with their clip.
void ReadAloudService::storeInCache(const QByteArray &clip, const QString &key)
{
    if (!m_cache.contains(key))
        m_cacheOrder.append(key);
    m_cache.insert(key, clip);
    if (m_cacheOrder.size() > CacheCapacity) {
        const QString evicted = m_cacheOrder.takeFirst();
        m_cache.remove(evicted);
        m_wordCache.remove(evicted);
    }
}

bool ReadAloudService::isCached(const QString &text, const QString &voice) const
{
    return m_cache.contains(voice + QLatin1Char('\n') + text);
}

bool ReadAloudService::hasWordCache(const QString &text, const QString &voice) const
{
    return m_wordCache.contains(voice + QLatin1Char('\n') + text);
}

void ReadAloudService::refreshHighlighting()
{
    if (!isAvailable())
        return;
    // Ready is checked anew each time. Checking and Downloading have an answer on the way, and
    // Unavailable holds until setTranscriber() resets it.
    if (m_highlighting != Highlighting::Unknown && m_highlighting != Highlighting::Ready)
        return;
    if (!m_transcriber)
        adoptTranscriber(SpeechDevices::shared().makeTranscriber());
    setHighlighting(Highlighting::Checking);
    // Asked on the next turn, as the check is asynchronous everywhere else.
    QTimer::singleShot(0, this, [this] {
        if (m_highlighting != Highlighting::Checking || !m_transcriber)
            return;
        const Transcriber::ModelState state = m_transcriber->modelState();
        switch (state.kind) {
        case Transcriber::ModelKind::Installed:
            m_timelineConfig = state.config;
            setHighlighting(Highlighting::Ready);
            // On first use speak() ran before the configuration was known, so the timeline of the
            // running clip is started here.
            startTimeline();
            break;
        case Transcriber::ModelKind::Supported:
            m_timelineConfig.reset();
            setHighlighting(Highlighting::Downloading);
            m_transcriber->installModel();
            break;
        case Transcriber::ModelKind::Unsupported:
            m_timelineConfig.reset();
            setHighlighting(Highlighting::Unavailable);
            break;
        }
    });
}

void ReadAloudService::startTimeline()
{
    if (m_timeline || !m_wordStarts.isEmpty() || !m_activeText || !m_timelineConfig || !m_playback || !m_transcriber)
        return;
    auto *timeline = new SpeechTimeline(m_transcriber.get(), *m_timelineConfig, *m_activeText, this);
    m_timeline = timeline;
    const int id = m_playback->id;
    const QString cacheKey = m_playback->cacheKey;
    connect(timeline, &SpeechTimeline::updated, this,
            [this, id, cacheKey](const QList<TimedWord> &words, bool isFinal) {
                applyTimelineWords(words, isFinal, id, cacheKey);
            });
    // Audio that came before the timeline existed is fed now; receiveAudioChunk() hands over later
    // pieces.
    if (m_playback->scheduledBytes >= 1) {
        timeline->setLatest(m_playback->pcm.left(m_playback->scheduledBytes), m_playback->streamFinished);
        timeline->analyzeIfNeeded();
    }
}

void ReadAloudService::applyTimelineWords(const QList<TimedWord> &words, bool isFinal, int id, const QString &cacheKey)
{
    // Words are kept only beside their clip, so evicting the clip removes both.
    if (isFinal && m_cache.contains(cacheKey))
        m_wordCache.insert(cacheKey, words);
    if (id == m_playbackID)
        alignWords(words, isFinal);
}

void ReadAloudService::alignWords(const QList<TimedWord> &words, bool isFinal)
{
    // Aligned on a worker. Until the first answer every start is unknown: nothing is highlighted,
    // and words at hand (a replay) need no timeline.
    if (m_wordStarts.size() != m_displayWords.size())
        m_wordStarts = QList<std::optional<double>>(m_displayWords.size());
    const int id = m_playbackID;
    // Workers may finish out of order. Only the answer to the latest request is used, so a slow
    // partial one cannot replace a newer.
    const int generation = ++m_alignmentGeneration;
    auto *watcher = new QFutureWatcher<QList<std::optional<double>>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id, generation, isFinal] {
        watcher->deleteLater();
        if (id != m_playbackID || generation != m_alignmentGeneration)
            return;
        m_wordStarts = watcher->result();
        m_wordStartsFinal = isFinal;
        updateHighlight();
    });
    watcher->setFuture(QtConcurrent::run(&WordAlignment::alignWordStarts, m_displayWords, words));
}

void ReadAloudService::updateHighlight()
{
    if (m_phase != Phase::playing() || !m_output)
        return;
    const std::optional<double> time = m_output->playerTime();
    if (!time)
        return;
    const double t = *time;
    if (m_wordStarts.isEmpty() || !m_wordStarts.first() || *m_wordStarts.first() > t)
        return;
    // Advances while the next start is known and reached. With starts 0.0, 0.4, unknown, 1.2 and t
    // = 1.5 it ends at 1, because the unknown start stops the walk.
    int i = 0;
    while (i + 1 < m_wordStarts.size() && m_wordStarts[i + 1] && *m_wordStarts[i + 1] <= t)
        ++i;
    // Moves forward only, so a new alignment with later starts does not make the highlight jump
    // back.
    if (!m_highlightedWord || *m_highlightedWord < i)
        setHighlightedWord(i);
}

// Observed fields are written through setters like this one, so the signal goes with the
// assignment; a direct write would leave listeners unaware.
void ReadAloudService::setActiveText(const std::optional<QString> &text)
{
    assignAndNotify(this, m_activeText, text, &ReadAloudService::activeTextChanged);
}

void ReadAloudService::setPhase(const std::optional<Phase> &phase)
{
    assignAndNotify(this, m_phase, phase, &ReadAloudService::phaseChanged);
}

void ReadAloudService::setHighlighting(Highlighting value)
{
    assignAndNotify(this, m_highlighting, value, &ReadAloudService::highlightingChanged);
}

void ReadAloudService::setHighlightedWord(std::optional<int> index)
{
    assignAndNotify(this, m_highlightedWord, index, &ReadAloudService::highlightedWordChanged);
}

void ReadAloudService::setKeyringError(const QString &error)
{
    assignAndNotify(this, m_keyringError, error, &ReadAloudService::keyringErrorChanged);
}
