#pragma once

#include "platform/TimedWord.h"
#include "platform/Transcriber.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

// Word timings for one playback, found while its audio still arrives: repeated passes of the
// transcriber over the last 20 seconds of the clip, each merged into the words found so far.
// Lives on the main thread; one pass at a time.
class SpeechTimeline : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype FirstPassBytes = 14400;
    static constexpr qsizetype NextPassBytes = 19200;
    static constexpr qsizetype WindowBytes = 960000;

    // The transcriber must outlive the timeline. text is what is being read.
    SpeechTimeline(Transcriber *transcriber, const Transcriber::Config &config, const QString &text,
                   QObject *parent = nullptr);

    // All PCM of the clip so far (16-bit, 24 kHz, mono), and whether that is the whole clip.
    void setLatest(const QByteArray &pcm, bool isFinal);
    void analyzeIfNeeded();
    // No update follows and no pass starts; a running pass is left to end on its own.
    void cancel();

    bool isCancelled() const { return m_cancelled; }
    bool isAnalyzing() const { return m_analyzing; }
    qsizetype analyzedBytes() const { return m_analyzedBytes; }
    bool analyzedFinal() const { return m_analyzedFinal; }
    QList<TimedWord> words() const { return m_words; }

    // The merge of one pass: earlier words before the cut-off, then the pass's words shifted
    // into clip time from the cut-off on.
    static QList<TimedWord> merge(const QList<TimedWord> &earlier, const QList<TimedWord> &pass, qsizetype windowStart);

Q_SIGNALS:
    // After every pass that ran: all words so far.
    void updated(const QList<TimedWord> &words, bool isFinal);

private:
    void startPass();
    void passFinished();

    Transcriber *m_transcriber;
    Transcriber::Config m_config;
    QString m_text;
    QByteArray m_latest;
    bool m_latestIsFinal = false;
    qsizetype m_analyzedBytes = 0;
    bool m_analyzedFinal = false;
    bool m_analyzing = false;
    bool m_cancelled = false;
    QList<TimedWord> m_words;

    QFutureWatcher<Transcriber::Result> m_watcher;
    qsizetype m_passBytes = 0;
    qsizetype m_passWindowStart = 0;
    bool m_passFinal = false;
};
