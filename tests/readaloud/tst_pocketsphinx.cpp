/*
 * Runs the real recogniser on synthesised speech, checks its words, times and unloading, and then
 * lets those times move the highlight in ReadAloudService. An installed model is required: its
 * absence fails the tests and does not skip them. The clip is 16-bit mono at 24,000 samples a
 * second, so bytes divided by 48,000 give seconds. In the last test a fake output supplies the
 * playback time, so the highlight can be walked through the clip without sound.
 */
#include "SpeechFixtures.h"
#include "platform/sphinx/PocketSphinxTranscriber.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/WordAlignment.h"

#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTest>

// Word timings from the real PocketSphinx model on espeak-ng speech of a known sentence.
class PocketSphinxTest : public QObject
{
    Q_OBJECT

    const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog.");

private Q_SLOTS:
    void wordsComeInOrderWithTimes()
    {
        PocketSphinxTranscriber transcriber;
        const Transcriber::ModelState state = transcriber.modelState();
        // A failed comparison returns from the test, so the optional config is dereferenced only
        // when the model is installed.
        QCOMPARE(state.kind, Transcriber::ModelKind::Installed);
        const QByteArray pcm = SpeechFixtures::spokenPcm(sentence);
        QVERIFY(!pcm.isEmpty());
        QFuture<Transcriber::Result> future = transcriber.transcribe(pcm, *state.config, sentence, true);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        const Transcriber::Result words = future.result();
        // A pass that failed gives an empty result, which must be ruled out before the words are
        // read.
        QVERIFY(words);
        QStringList texts;
        for (const TimedWord &word : *words)
            texts.append(word.text);
        // The recogniser gives words without capitals or the full stop, so the sentence is
        // compared in that form.
        QCOMPARE(texts.join(' '), QStringLiteral("the quick brown fox jumps over the lazy dog"));
        // Starts must rise strictly: two words with the same start could not be highlighted one
        // after the other.
        for (qsizetype i = 1; i < words->size(); ++i)
            QVERIFY(words->at(i).start > words->at(i - 1).start);
        const double length = double(pcm.size()) / 48000;
        // The last word may end at most 0.05 seconds past the clip. For 134,400 bytes, which is
        // 2.8 seconds, the limit is 2.85.
        QVERIFY(words->last().end <= length + 0.05);
    }

    // After its rest the decoder goes, and the next pass loads the model again.
    void decoderGoesAfterRestAndComesBack()
    {
        // A rest of 300 ms, short enough for the test to see the decoder go twice.
        PocketSphinxTranscriber transcriber(nullptr, std::chrono::milliseconds(300));
        QSignalSpy released(&transcriber, &Transcriber::modelReleased);
        const Transcriber::ModelState state = transcriber.modelState();
        QCOMPARE(state.kind, Transcriber::ModelKind::Installed);
        const QByteArray pcm = SpeechFixtures::spokenPcm(sentence);
        QVERIFY(!pcm.isEmpty());
        // Gives an empty list on a timeout or a failed pass. The QVERIFY family returns without a
        // value, so it cannot be used in a lambda that returns one; the comparisons outside report
        // the failure.
        const auto words = [&] {
            QFuture<Transcriber::Result> future = transcriber.transcribe(pcm, *state.config, sentence, true);
            if (!QTest::qWaitFor([&] { return future.isFinished(); }, 60000))
                return QStringList();
            const Transcriber::Result result = future.result();
            if (!result)
                return QStringList();
            QStringList texts;
            for (const TimedWord &word : *result)
                texts.append(word.text);
            return texts;
        };
        const QStringList first = words();
        QCOMPARE(first.join(' '), QStringLiteral("the quick brown fox jumps over the lazy dog"));
        QVERIFY(released.wait(20000));
        // The decoder has just been released, so this pass has to load it again and must hear the
        // same words.
        QCOMPARE(words(), first);
        // A second release shows that the second pass did hold a decoder of its own.
        QVERIFY(released.wait(20000));
    }

    void highlightMovesFirstToLast()
    {
        MemorySecretStore::install(QStringLiteral("key"));
        ScriptedHttpPeer peer;
        qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8());
        const QByteArray pcm = SpeechFixtures::spokenPcm(sentence);
        peer.setScript(SpeechFixtures::speechReply(pcm, 4801, 5));

        ReadAloudService &service = ReadAloudService::shared();
        auto output = std::make_unique<FakeAudioOutput>();
        // Ownership moves to the service on the next line; this plain pointer stays valid as long
        // as the service keeps that output.
        FakeAudioOutput *clock = output.get();
        service.setAudioOutput(std::move(output));
        service.loadKey();
        QTRY_COMPARE(service.apiKey(), QStringLiteral("key"));
        service.setTranscriber(std::make_unique<PocketSphinxTranscriber>());
        QList<int> seen;
        QObject listener;
        // The index is empty while no word is highlighted, and such changes are not recorded.
        connect(&service, &ReadAloudService::highlightedWordChanged, &listener, [&] {
            if (const std::optional<int> index = service.highlightedWordIndex(sentence))
                seen.append(*index);
        });
        service.speak(sentence);
        QTRY_COMPARE_WITH_TIMEOUT(service.highlighting(), ReadAloudService::Highlighting::Ready, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(service.phase(), ReadAloudService::Phase::playing(), 60000);
        // Wait for the final timings and their alignment to the shown words (a worker's), then let
        // the clock run through the clip.
        QTRY_VERIFY_WITH_TIMEOUT(service.hasWordCache(sentence, service.voice()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(service.hasFinalWordStarts(), 60000);
        const double length = double(pcm.size()) / 48000;
        // Walks the clip in steps of a thirtieth of a second and updates by hand, so the run does
        // not take the clip's real length.
        for (double t = 0; t <= length; t += 1.0 / 30) {
            clock->time = t;
            service.updateHighlight();
        }
        QCOMPARE(seen.first(), 0);
        // The sentence has nine words, so the last index is 8.
        QCOMPARE(seen.last(), 8);
        // An index may repeat, but the highlight must never go back.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        service.stop();
    }
};

QTEST_GUILESS_MAIN(PocketSphinxTest)
#include "tst_pocketsphinx.moc"
