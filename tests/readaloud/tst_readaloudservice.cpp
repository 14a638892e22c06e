/*
 * Checks ReadAloudService for key handling, streaming, caching, failures and word highlighting,
 * with its surroundings replaced by fakes. init() builds a new set before each test, and the test
 * then moves things by hand: serve() sets the next reply, playAll() finishes what the output
 * holds, the output's time field is the playback clock and finishRun() hands over recognised
 * words. Nothing ends or advances in the fake output by itself, so a phase can be checked between
 * two steps.
 */
#include "SpeechFixtures.h"
#include "core/AppState.h"
#include "platform/Preferences.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/SpeechTimeline.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(QList<TimedWord>)

// The service with an in-memory keyring, a silent output and a scripted transcriber, fed by
// a loopback speech service.
class ReadAloudServiceTest : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer peer;
    // The three pointers refer to fakes made along with the shared service. They are renewed by
    // makeService() and must not be used after the service has been reset.
    MemorySecretStore *store = nullptr;
    FakeAudioOutput *output = nullptr;
    ScriptedTranscriber *transcriber = nullptr;

    // Asked for anew at each use, because tests replace the shared instance and a kept reference
    // would point to the old one.
    ReadAloudService &service() { return ReadAloudService::shared(); }

    // An empty key stands for a keyring without one; the load still has to end before a test may
    // go on.
    void makeService(const QString &storedKey)
    {
        const SpeechFixtures::FakedService faked = SpeechFixtures::fakeSharedService(storedKey);
        store = faked.store;
        output = faked.output;
        transcriber = faked.transcriber;
        QTRY_VERIFY(service().isKeyLoaded());
    }

    // A reply of n bytes of audio in chunks of the given size.
    void serve(qsizetype n, int chunk) { peer.setScript(SpeechFixtures::speechReply(QByteArray(n, '\x01'), chunk, 1)); }

private Q_SLOTS:
    void initTestCase() { qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8()); }
    void init() { makeService(QStringLiteral("key-1")); }

    void keyFromTheKeyringAndTrimmedReplacement()
    {
        QCOMPARE(service().apiKey(), QStringLiteral("key-1"));
        QVERIFY(service().isAvailable());
        QSignalSpy keyChanges(&service(), &ReadAloudService::apiKeyChanged);
        // Once trimmed, this is the key already in use, so there is neither a signal nor a write
        // to the keyring.
        service().setAPIKey(QStringLiteral("  key-1\n"));
        QCOMPARE(keyChanges.count(), 0);
        QCOMPARE(store->writes, 0);
        service().setAPIKey(QStringLiteral(" key-2\n"));
        // The new key is in use as soon as the call returns, while the keyring entry is awaited.
        QCOMPARE(service().apiKey(), QStringLiteral("key-2"));
        QTRY_COMPARE(store->items.value(QStringLiteral("gemini-api-key")), QStringLiteral("key-2"));
        // Only white space trims down to an empty key, which removes the stored one.
        service().setAPIKey(QStringLiteral(" \t"));
        QVERIFY(!service().isAvailable());
        QTRY_VERIFY(!store->items.contains(QStringLiteral("gemini-api-key")));
    }

    void availabilityFollowsTheLearningLanguage()
    {
        QSignalSpy changes(&service(), &ReadAloudService::availabilityChanged);
        AppState::shared().setLearningLanguage(QStringLiteral("French"));
        QVERIFY(!service().isAvailable());
        // Switches the shared language back as well, so that the tests after this one find the
        // service available.
        AppState::shared().setLearningLanguage(QStringLiteral("English"));
        QVERIFY(service().isAvailable());
        // One signal for losing availability and one for getting it back.
        QCOMPARE(changes.count(), 2);
    }

    void noKeyStopsAndStartsNothing()
    {
        makeService(QString());
        service().speak(QStringLiteral("Hello"));
        // Without a key there is no phase at all, not even a failed one.
        QVERIFY(!service().phase());
        QVERIFY(!service().activeText());
        QCOMPARE(peer.requests().size(), 0);
    }

    void streamPlaysThenStopsAndCaches()
    {
        // Six chunks of 4,801 bytes and one of 1,195. The odd sizes cut samples in two at chunk
        // borders and leave one byte at the very end without a partner.
        serve(30001, 4801);
        const QString text = QStringLiteral("Hello there");
        service().speak(text);
        QCOMPARE(service().playbackPhase(text), ReadAloudService::Phase::loading());
        // The phase belongs to the exact text; one added space makes it another text.
        QVERIFY(!service().playbackPhase(text + QLatin1Char(' ')));
        // Playback starts once 12,000 bytes are scheduled, not before.
        QTRY_COMPARE(service().playbackPhase(text), ReadAloudService::Phase::playing());
        qsizetype scheduled = 0;
        for (const QByteArray &buffer : output->buffers) {
            // A buffer must never end in the middle of a sample, although the chunks do.
            QCOMPARE(buffer.size() % 2, 0);
            scheduled += buffer.size();
        }
        QVERIFY(scheduled >= 12000);
        // Wait for the whole stream before finishing the output; a clip is cached only once all of
        // it is there.
        QTRY_VERIFY(service().isCached(text, QStringLiteral("Puck")));
        output->playAll();
        QVERIFY(!service().phase());
        QVERIFY(!service().activeText());

        // Again from the cache: one buffer, no request, playing at once.
        const int requests = peer.requests().size();
        // Emptied so that the count below covers the replay alone.
        output->buffers.clear();
        service().toggle(text);
        QCOMPARE(service().playbackPhase(text), ReadAloudService::Phase::playing());
        QCOMPARE(output->buffers.size(), 1);
        QCOMPARE(output->buffers.first().size(), 30000); // the odd last byte is not part of the clip
        output->playAll();
        QVERIFY(!service().phase());
        QCOMPARE(peer.requests().size(), requests);

        // Another voice is another clip.
        service().setVoice(QStringLiteral("Kore"));
        QCOMPARE(Preferences::shared().string(QStringLiteral("readAloudVoice")), QStringLiteral("Kore"));
        service().speak(text);
        QTRY_COMPARE(peer.requests().size(), requests + 1);
        service().stop();
    }

    void shortClipStartsAtTheEnd()
    {
        // 5,000 bytes never reach the 12,000 at which playback starts, so here the end of the
        // stream has to start it.
        serve(5000, 999);
        service().speak(QStringLiteral("Hi"));
        QTRY_COMPARE(service().phase(), ReadAloudService::Phase::playing());
        QVERIFY(service().isCached(QStringLiteral("Hi"), QStringLiteral("Puck")));
        output->playAll();
        QVERIFY(!service().phase());
    }

    void stallStartsWhatThereIsThenQuietEnd()
    {
        QList<ScriptedHttpPeer::Piece> script =
            ScriptedHttpPeer::chunkedStream({SpeechFixtures::audioLine(QByteArray(4000, '\x02'))});
        script.removeLast(); // no step.stop, no end of body: the stream stalls
        peer.setScript(script, ScriptedHttpPeer::Ending::Stall);
        service().speak(QStringLiteral("Stall"));
        // 4,000 bytes are below the starting amount and no end arrives, so only the service's own
        // patience with a silent stream can start playback, within 3 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(service().phase(), ReadAloudService::Phase::playing(), 3000);
        output->playAll();
        // With everything played the phase ends although the connection was never closed, and what
        // had arrived is kept as the clip.
        QTRY_VERIFY(!service().phase());
        QVERIFY(service().isCached(QStringLiteral("Stall"), QStringLiteral("Puck")));
        service().stop();
    }

    void noAudioFails()
    {
        // The stream ends properly but carries no audio, which counts as a failure with a message
        // of its own.
        peer.setScript(ScriptedHttpPeer::chunkedStream({"data: {\"event_type\":\"step.stop\"}\n"}));
        service().speak(QStringLiteral("Silence"));
        QTRY_COMPARE(service().playbackPhase(QStringLiteral("Silence")),
                     ReadAloudService::Phase::failed(QStringLiteral("Gemini returned no audio")));
        // Pressing again retries from the start.
        serve(13000, 13000);
        service().toggle(QStringLiteral("Silence"));
        // On a failed text toggle() starts over; it does not merely clear the failure.
        QCOMPARE(service().phase(), ReadAloudService::Phase::loading());
        service().stop();
    }

    void serviceErrorAndBadKeyFail()
    {
        peer.setReply(401, R"({"error":{"message":"API key not valid. Please pass a valid API key."}})");
        // The message inside the JSON error is passed on word for word.
        service().speak(QStringLiteral("x"));
        QTRY_COMPARE(
            service().phase(),
            ReadAloudService::Phase::failed(QStringLiteral("API key not valid. Please pass a valid API key.")));
    }

    void audioDeviceMissingFails()
    {
        // The audio arrives intact here, so the failure can come only from opening the output.
        output->startError = QStringLiteral("No audio output device is available.");
        serve(13000, 13000);
        service().speak(QStringLiteral("x"));
        QTRY_COMPARE(service().phase(),
                     ReadAloudService::Phase::failed(QStringLiteral("No audio output device is available.")));
    }

    void stopWhileLoadingIsSilent()
    {
        QList<ScriptedHttpPeer::Piece> script = SpeechFixtures::speechReply(QByteArray(40000, '\x01'), 4000, 200);
        peer.setScript(script);
        service().speak(QStringLiteral("Long"));
        // toggle() on a text that is still loading stops it.
        service().toggle(QStringLiteral("Long"));
        QVERIFY(!service().phase());
        // Time for late pieces to arrive. They must neither revive the phase nor reach the output.
        QTest::qWait(300);
        QVERIFY(!service().phase());
        QVERIFY(output->buffers.isEmpty());
    }

    void cacheIsFirstInFirstOut()
    {
        // Clips 0 to 40 make 41, one more than the cache holds, so storing clip 40 pushes out clip
        // 0 and leaves clip 1 as the oldest.
        for (int i = 0; i <= 40; ++i) {
            serve(100, 100);
            const QString text = QStringLiteral("clip %1").arg(i);
            service().speak(text);
            QTRY_VERIFY(service().isCached(text, QStringLiteral("Puck")));
            if (i == 0) {
                // Played again a moment before the 41st: still the first to go.
                output->playAll();
                service().speak(text);
            }
            output->playAll();
            service().stop();
        }
        QVERIFY(!service().isCached(QStringLiteral("clip 0"), QStringLiteral("Puck")));
        QVERIFY(service().isCached(QStringLiteral("clip 1"), QStringLiteral("Puck")));
        QCOMPARE(service().cacheOrder().size(), 40);
    }

    void timelineWordsDriveTheHighlight()
    {
        const QString text = QStringLiteral("one two three");
        // 60,000 bytes are 1.25 seconds, enough to cover the word times used below, which end at
        // 1.1.
        serve(60000, 20000);
        service().speak(text);
        QTRY_COMPARE(service().highlighting(), ReadAloudService::Highlighting::Ready);
        QTRY_VERIFY(service().timeline());
        // A run must have been started before finishRun() has anything to answer.
        QTRY_VERIFY(!transcriber->runs.isEmpty());
        transcriber->finishRun(QList<TimedWord>{{"one", 0.1, 0.3}, {"two", 0.5, 0.7}, {"three", 0.9, 1.1}});
        QTRY_COMPARE(service().wordStarts().size(), 3);
        QTRY_COMPARE(service().phase(), ReadAloudService::Phase::playing());
        QSignalSpy moves(&service(), &ReadAloudService::highlightedWordChanged);
        // Before the first word starts at 0.1 nothing is highlighted. The short wait gives the
        // highlight time to follow the clock.
        output->time = 0.05;
        QTest::qWait(80);
        QVERIFY(!service().highlightedWordIndex(text));
        // 0.6 lies between the starts at 0.5 and 0.9, so the second word, index 1, is lit.
        output->time = 0.6;
        QTRY_COMPARE(service().highlightedWordIndex(text), 1);
        QVERIFY(!service().highlightedWordIndex(QStringLiteral("one two")));
        // Later word starts that would move it back leave it where it is.
        output->time = 0.55;
        // 0.55 is still past the second word's start at 0.5, so the index stays 1 although the
        // clock went back.
        QTest::qWait(80);
        QCOMPARE(service().highlightedWordIndex(text), 1);
        output->time = 1.0;
        QTRY_COMPARE(service().highlightedWordIndex(text), 2);
        // The final pass fills the word cache, so a replay needs no timeline.
        while (!transcriber->open.isEmpty() || !service().hasWordCache(text, QStringLiteral("Puck"))) {
            // More than one run may be asked for while the audio arrives. Each is answered with
            // the same words until the last pass has filled the word cache.
            QTRY_VERIFY(!transcriber->open.isEmpty());
            transcriber->finishRun(QList<TimedWord>{{"one", 0.1, 0.3}, {"two", 0.5, 0.7}, {"three", 0.9, 1.1}});
            QTest::qWait(20);
        }
        output->playAll();
        QVERIFY(!service().phase());
        service().speak(text);
        // The number of words is known from the text at once, while each start stays empty until
        // the alignment is done.
        QCOMPARE(service().wordStarts().size(), 3);
        QVERIFY(!service().timeline());
        // The replay's words are aligned on a worker: unknown at first, then there.
        QVERIFY(!service().wordStarts().first());
        QTRY_COMPARE(service().wordStarts().first(), 0.1);
        service().stop();
    }

    void unsupportedModelAndFailedInstall()
    {
        // A model that is supported but not installed makes the refresh start one install. The
        // fake still reports Supported afterwards, so the answer stays at Unknown and does not
        // become Unavailable.
        transcriber->state = {Transcriber::ModelKind::Supported, std::nullopt};
        service().refreshHighlighting();
        QTRY_COMPARE(service().highlighting(), ReadAloudService::Highlighting::Unknown);
        QCOMPARE(transcriber->installs, 1);
        transcriber->state = {Transcriber::ModelKind::Unsupported, std::nullopt};
        service().refreshHighlighting();
        QTRY_COMPARE(service().highlighting(), ReadAloudService::Highlighting::Unavailable);
        // Asking again must not fall back to Unknown, not even for a moment, so this is checked
        // without waiting.
        service().refreshHighlighting();
        QCOMPARE(service().highlighting(), ReadAloudService::Highlighting::Unavailable);
    }

    // No sound output was put in place for this desktop: the playback fails with the reason.
    void withoutAnOutputThePlaybackFailsClearly()
    {
        // Drops the service that init() made together with its fake output. Only the key store is
        // put back, so that the missing output is the one thing that can fail.
        SharedInstance<ReadAloudService>::reset();
        MemorySecretStore::install(QStringLiteral("key-1"));
        service().loadKey();
        QTRY_VERIFY(service().isKeyLoaded());
        serve(4800, 480);
        service().speak(QStringLiteral("Hello"));
        QTRY_VERIFY(service().phase() && service().phase()->kind == ReadAloudService::Phase::Failed);
        QVERIFY(!service().phase()->message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ReadAloudServiceTest)
#include "tst_readaloudservice.moc"
