/*
 * Turns a growing clip into word timings by transcribing its tail again and again. The caller
 * stores the audio with setLatest() and then calls analyzeIfNeeded(); passFinished() merges the
 * result and calls it again, so audio that came during a pass is not left waiting.
 */
#include "readaloud/SpeechTimeline.h"

namespace {
constexpr double BytesPerSecond = 48000.0;
}

SpeechTimeline::SpeechTimeline(Transcriber *transcriber, const Transcriber::Config &config, const QString &text,
                               QObject *parent)
    : QObject(parent)
    , m_transcriber(transcriber)
    , m_config(config)
    , m_text(text)
{
    connect(&m_watcher, &QFutureWatcher<Transcriber::Result>::finished, this, &SpeechTimeline::passFinished);
}

void SpeechTimeline::setLatest(const QByteArray &pcm, bool isFinal)
{
    m_latest = pcm;
    m_latestIsFinal = isFinal;
}

void SpeechTimeline::cancel()
{
    m_cancelled = true;
}

void SpeechTimeline::analyzeIfNeeded()
{
    if (m_analyzing || m_cancelled)
        return;
    // The whole clip gets a pass however little is new, and m_analyzedFinal keeps it to one.
    if (m_latestIsFinal) {
        if (!m_analyzedFinal)
            startPass();
        return;
    }
    const qsizetype fresh = m_latest.size() - m_analyzedBytes;
    // At 48000 bytes per second, the first pass needs 0.3 s of audio and later ones 0.4 s more.
    if (fresh >= (m_analyzedBytes == 0 ? FirstPassBytes : NextPassBytes))
        startPass();
}

void SpeechTimeline::startPass()
{
    m_analyzing = true;
    // Noted now, as setLatest() may replace the clip during the pass.
    m_passBytes = m_latest.size();
    m_passFinal = m_latestIsFinal;
    qsizetype start = std::max<qsizetype>(0, m_passBytes - WindowBytes);
    // Samples are two bytes: 960301 bytes give 301, lowered to 300.
    start -= start % 2;
    m_passWindowStart = start;
    m_watcher.setFuture(m_transcriber->transcribe(m_latest.mid(start), m_config, m_text, start == 0));
}

void SpeechTimeline::passFinished()
{
    m_analyzing = false;
    if (m_cancelled)
        return;
    // Counted even without a result, so the same audio is not retried endlessly.
    m_analyzedBytes = m_passBytes;
    m_analyzedFinal = m_passFinal;
    const Transcriber::Result result = m_watcher.future().resultCount() > 0 ? m_watcher.result() : std::nullopt;
    if (result) {
        m_words = merge(m_words, *result, m_passWindowStart);
        Q_EMIT updated(m_words, m_passFinal);
        // A receiver of updated() may have called cancel().
        if (m_cancelled)
            return;
    }
    analyzeIfNeeded();
}

QList<TimedWord> SpeechTimeline::merge(const QList<TimedWord> &earlier, const QList<TimedWord> &pass,
                                       qsizetype windowStart)
{
    const double offset = double(windowStart) / BytesPerSecond;
    // The window's first second is left to earlier passes, since its edge may cut a word. From
    // byte 240000, offset 5 and cut-off 6, a word at 0.8 is dropped and one at 1.2 lands at 6.2.
    const double cutOff = windowStart == 0 ? 0.0 : offset + 1.0;
    QList<TimedWord> merged;
    for (const TimedWord &word : earlier) {
        if (word.start < cutOff)
            merged.append(word);
    }
    for (TimedWord word : pass) {
        word.start += offset;
        word.end += offset;
        if (word.start >= cutOff)
            merged.append(word);
    }
    return merged;
}
