/*
 * Checks when SpeechTimeline starts a transcription pass over a growing clip, how much audio a
 * pass gets and how its words join the earlier ones. A test feeds the clip so far with setLatest,
 * then calls analyzeIfNeeded; the scripted transcriber notes each run and leaves it open until
 * finishRun. Results arrive through the event loop, so they are waited for. The clip has 48000
 * bytes to the second, two for each sample.
 */
#include "SpeechFixtures.h"
#include "readaloud/SpeechTimeline.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(QList<TimedWord>)

class SpeechTimelineTest : public QObject
{
    Q_OBJECT

    static QByteArray bytes(qsizetype n) { return QByteArray(n, '\0'); }

private Q_SLOTS:
    void thresholds()
    {
        ScriptedTranscriber transcriber;
        SpeechTimeline timeline(&transcriber, {}, QString());
        // The first pass needs 14400 bytes, which is 0.3 s of audio; one byte less starts nothing.
        timeline.setLatest(bytes(14399), false);
        timeline.analyzeIfNeeded();
        QCOMPARE(transcriber.runs.size(), 0);
        timeline.setLatest(bytes(14400), false);
        timeline.analyzeIfNeeded();
        QCOMPARE(transcriber.runs.size(), 1);
        // Feeding during a pass starts nothing; the finished pass looks again.
        timeline.setLatest(bytes(14400 + 19199), false);
        timeline.analyzeIfNeeded();
        QCOMPARE(transcriber.runs.size(), 1);
        transcriber.finishRun(QList<TimedWord>{});
        // The count is the length the pass began with, not the longer clip fed since. That leaves
        // 19199 new bytes, one short of the 19200 (0.4 s) for another pass.
        QTRY_COMPARE(timeline.analyzedBytes(), 14400);
        QCOMPARE(transcriber.runs.size(), 1);
        timeline.setLatest(bytes(14400 + 19200), false);
        timeline.analyzeIfNeeded();
        QCOMPARE(transcriber.runs.size(), 2);
    }

    void finalPassRunsOnceEvenEmpty()
    {
        ScriptedTranscriber transcriber;
        SpeechTimeline timeline(&transcriber, {}, QString());
        QSignalSpy updates(&timeline, &SpeechTimeline::updated);
        // The final flag overrides the thresholds, even for an empty clip, and only once.
        timeline.setLatest({}, true);
        timeline.analyzeIfNeeded();
        QCOMPARE(transcriber.runs.size(), 1);
        transcriber.finishRun(QList<TimedWord>{{QStringLiteral("hi"), 0.1, 0.3}});
        QTRY_COMPARE(updates.count(), 1);
        QCOMPARE(updates.first().at(1).toBool(), true);
        timeline.analyzeIfNeeded();
        QCOMPARE(transcriber.runs.size(), 1);
    }

    void failedFinalPassEndsThePasses()
    {
        ScriptedTranscriber transcriber;
        SpeechTimeline timeline(&transcriber, {}, QString());
        QSignalSpy updates(&timeline, &SpeechTimeline::updated);
        timeline.setLatest(bytes(100), true);
        timeline.analyzeIfNeeded();
        // No value means that the pass failed, unlike an empty list, which is a pass that heard no
        // words. A failed final pass still counts as done: it is not repeated and sends no update.
        transcriber.finishRun(std::nullopt);
        QTRY_VERIFY(timeline.analyzedFinal());
        QCOMPARE(updates.count(), 0);
        timeline.analyzeIfNeeded();
        QCOMPARE(transcriber.runs.size(), 1);
    }

    void cancelDuringPass()
    {
        ScriptedTranscriber transcriber;
        SpeechTimeline timeline(&transcriber, {}, QString());
        QSignalSpy updates(&timeline, &SpeechTimeline::updated);
        timeline.setLatest(bytes(20000), false);
        timeline.analyzeIfNeeded();
        // The longer, final clip would call for another pass once the open one ends. Cancelling
        // prevents that, and the open pass's words are thrown away.
        timeline.setLatest(bytes(60000), true);
        timeline.cancel();
        transcriber.finishRun(QList<TimedWord>{{QStringLiteral("a"), 0, 1}});
        QTRY_VERIFY(!timeline.isAnalyzing());
        QCOMPARE(updates.count(), 0);
        QCOMPARE(timeline.analyzedBytes(), 0);
        QCOMPARE(transcriber.runs.size(), 1);
    }

    void window()
    {
        ScriptedTranscriber transcriber;
        SpeechTimeline timeline(&transcriber, {}, QString());
        timeline.setLatest(bytes(960002), true);
        timeline.analyzeIfNeeded();
        // A pass gets at most 960000 bytes, the length of 20 s, however long the clip is.
        QCOMPARE(transcriber.runs.first().size(), 960000);
    }

    void merge()
    {
        const QList<TimedWord> earlier{{"a", 0.5, 0.9}, {"b", 13.0, 13.4}, {"c", 14.0, 14.2}};
        // Window from the first byte: everything replaced.
        QCOMPARE(SpeechTimeline::merge(earlier, {{"x", 0.1, 0.2}}, 0), (QList<TimedWord>{{"x", 0.1, 0.2}}));
        // Offset 12 s, cut-off 13 s: an earlier word at the cut-off is dropped, a new one kept;
        // a new word before it is dropped.
        const QList<TimedWord> merged =
            SpeechTimeline::merge(earlier, {{"early", 0.5, 0.8}, {"b2", 1.0, 1.3}}, 12 * 48000);
        // The window starts at 12 s: "early" lands at 12.5 s and is dropped, "b2" at 13.0 s is
        // kept. Of the earlier words only "a" lies before 13 s.
        QCOMPARE(merged, (QList<TimedWord>{{"a", 0.5, 0.9}, {"b2", 13.0, 13.3}}));
        // Two bytes into the clip: offset one sample, cut-off just over a second.
        const QList<TimedWord> shifted = SpeechTimeline::merge({{"a", 1.0, 1.1}}, {{"b", 1.0, 1.2}}, 2);
        QCOMPARE(shifted.size(), 2);
        // The new word starts exactly at the cut-off and is kept; the earlier one at 1.0 s lies
        // one sample before it and stays too.
        QCOMPARE(shifted.last().start, 1.0 + 1.0 / 24000);
    }
};

QTEST_GUILESS_MAIN(SpeechTimelineTest)
#include "tst_speechtimeline.moc"
