// The real chain under a private sound server: sound played into the default output is captured
// from its monitor, recognised by PocketSphinx and translated by Apertium; a server that dies
// mid-stream is recovered from once it is back.
#include "captions/LiveCaptionService.h"
#include "core/AppState.h"
#include "platform/SharedInstance.h"
#include "platform/apertium/ApertiumTranslator.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/sphinx/SphinxRecognizerEngine.h"
#include "support/CaptionFakes.h"
#include "support/PulseTestServer.h"

#include <QSignalSpy>
#include <QtTest>

// Each test runs against its own sound server, started in init and dropped in cleanup, so a test
// may kill it without harming the next one.
class TestCaptionsAudio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void capturedSpeechBecomesPartialAndFinalText();
    void missingServerOrOutputIsAClearError_data();
    void missingServerOrOutputIsAClearError();
    void serverKilledMidStreamIsRecovered();
    void serviceCaptionsAndTranslatesWhatIsPlayed();

private:
    std::unique_ptr<LiveCaptionService> makeService();

    // Created anew in init and owned here. The captures of a test connect to it, so they have to
    // be gone before it is.
    std::unique_ptr<PulseTestServer> m_server;
};

void TestCaptionsAudio::init()
{
    m_server = std::make_unique<PulseTestServer>();
    QString error;
    // When this check fails Qt Test skips the test function, so the tests can rely on a running
    // server.
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestCaptionsAudio::cleanup()
{
    // A test may have put a service with a live capture into the shared instance. It is destroyed
    // first, while the server it captures from still exists.
    SharedInstances::resetAll();
    m_server.reset();
}

// Capture, recogniser and translator are the real ones. The alerts are fake, as the program runs
// without a GUI application that could show a dialog.
std::unique_ptr<LiveCaptionService> TestCaptionsAudio::makeService()
{
    CaptionBackends backends;
    backends.audioCapture = std::make_unique<PulseAudioCapture>();
    backends.speechEngine = std::make_shared<SphinxRecognizerEngine>();
    backends.translator = std::make_unique<ApertiumTranslator>();
    backends.alerts = std::make_unique<FakeCaptionAlerts>();
    return std::make_unique<LiveCaptionService>(std::move(backends));
}

void TestCaptionsAudio::capturedSpeechBecomesPartialAndFinalText()
{
    AudioCaptureManager capture(std::make_unique<PulseAudioCapture>());
    SpeechRecognitionManager speech(std::make_shared<SphinxRecognizerEngine>());
    // Queued, so a block reaches the recogniser from the event loop and not inside the capture's
    // emit. The waits below keep that loop running.
    connect(&capture, &AudioCaptureManager::audioBuffer, &speech, &SpeechRecognitionManager::appendAudio,
            Qt::QueuedConnection);
    QSignalSpy partials(&speech, &SpeechRecognitionManager::partialResult);
    QSignalSpy finals(&speech, &SpeechRecognitionManager::finalResult);
    QSignalSpy revised(&speech, &SpeechRecognitionManager::finalResultRevised);
    QSignalSpy blocks(&capture, &AudioCaptureManager::audioBuffer);
    // The first pass's final comes at the turn to silence, the second pass's revision after it.
    QStringList order;
    // Both signals write into one list, because two separate spies could not tell which signal
    // came first.
    connect(&speech, &SpeechRecognitionManager::finalResult, this,
            [&order](const QString &, qint64 sentence) { order << QStringLiteral("final %1").arg(sentence); });
    connect(&speech, &SpeechRecognitionManager::finalResultRevised, this,
            [&order](const QString &, qint64 sentence) { order << QStringLiteral("revised %1").arg(sentence); });

    // The recogniser is started ahead of the capture, so that the first blocks already find it
    // running.
    speech.start(QStringLiteral("en-US"));
    QFuture<std::optional<AudioCaptureError>> started = capture.startCapture();
    QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 10000);
    // The future carries an optional error: no value means that the capture has started.
    QVERIFY2(!started.result(), qPrintable(started.result() ? started.result()->description : QString()));
    QVERIFY(capture.isCapturing());
    // Nothing has been played yet, so this also shows that a silent output delivers blocks.
    QTRY_VERIFY_WITH_TIMEOUT(blocks.count() > 2, 5000);
    // 16 kHz mono, about 50 ms a block.
    const auto block = blocks.last().first().value<AudioBlock>();
    QCOMPARE(block.sampleRate, 16000);
    QCOMPARE(block.channels, 1);
    // 800 frames at 16000 per second are 0.05 s.
    QCOMPARE(block.frameCount(), 800);

    QVERIFY(m_server->playRaw(PulseTestServer::speechSample()));
    // Waiting for the revision is enough for the final too, as the revision follows it; the order
    // check below confirms this before finals.first() is read.
    QTRY_VERIFY_WITH_TIMEOUT(!revised.isEmpty(), 30000);
    QVERIFY(!partials.isEmpty());
    // Just the first two entries are compared, since later sentences may add more. Both must carry
    // sentence number 1, which ties the revision to its final.
    QCOMPARE(order.mid(0, 2), (QStringList{"final 1", "revised 1"}));
    QVERIFY2(!finals.first().first().toString().isEmpty(), "no first-pass text");
    const QString final = revised.first().first().toString();
    // The wording is checked on the second pass alone; the first pass merely has to give some
    // text.
    QVERIFY2(final.contains(QStringLiteral("go forward ten meters")), qPrintable(final));
    // Each partial is the utterance's running text, so the last one leads to the final text.
    const QString firstPartial = partials.first().first().toString();
    QVERIFY2(!firstPartial.isEmpty(), qPrintable(firstPartial));
    capture.stopCapture();
    speech.stop();
}

void TestCaptionsAudio::missingServerOrOutputIsAClearError_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<QString>("message");
    QTest::newRow("no server") << false << "No sound server is running";
    QTest::newRow("no output") << true << "The sound server has no output to capture";
}

void TestCaptionsAudio::missingServerOrOutputIsAClearError()
{
    QFETCH(bool, serverRuns);
    QFETCH(QString, message);
    // The server from init is stopped for both rows. The second row then starts it again without
    // an output, so the two causes of failure stay apart.
    m_server->kill();
    if (serverRuns) {
        QString error;
        QVERIFY2(m_server->start(&error, false), qPrintable(error));
    }
    AudioCaptureManager capture(std::make_unique<PulseAudioCapture>());
    QFuture<std::optional<AudioCaptureError>> started = capture.startCapture();
    QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 10000);
    QVERIFY(started.result().has_value());
    // Compared by its beginning, as the description may go on with details.
    QVERIFY2(started.result()->description.startsWith(message), qPrintable(started.result()->description));
    QVERIFY(!capture.isCapturing());
}

void TestCaptionsAudio::serverKilledMidStreamIsRecovered()
{
    // Created before the service so that no log line of the start or the recovery is missed.
    CaptionLogRecorder log;
    AppState::shared().setCaptionLanguage(QStringLiteral("English"));
    // Held by the shared instance, so cleanup destroys it even if a check fails and the test
    // returns early.
    SharedInstance<LiveCaptionService>::replace(makeService());
    LiveCaptionService &service = LiveCaptionService::shared();
    QSignalSpy finished(&service, &LiveCaptionService::startFinished);
    service.start(false);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(service.isActive());

    // The spy has to exist before the server is killed, or the one error it waits for could go
    // uncounted.
    QSignalSpy streamErrors(&service.audioCaptureManager(), &AudioCaptureManager::streamError);
    m_server->kill();
    // The server is back before the recovery's half-second wait ends: the stream's end is only
    // handled once this test returns to the event loop.
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(streamErrors.count(), 1, 10000);
    QVERIFY(log.hasLineStartingWith(QStringLiteral("[AudioCapture] Stream stopped with error: ")));
    QVERIFY(log.contains(QStringLiteral("[LiveCaption] Audio stream error, attempting recovery...")));
    SubtitleState *state = service.subtitleController().state();
    // The panel first shows the interruption. Further down the message must vanish again once the
    // stream is back, while the service stays active throughout.
    QTRY_COMPARE_WITH_TIMEOUT(state->errorText(), QStringLiteral("Audio stream interrupted, reconnecting..."), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("[LiveCaption] Audio stream recovered")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!state->errorMessage().has_value(), 5000);
    QVERIFY(service.isActive());
    QVERIFY(service.audioCaptureManager().isCapturing());

    // The recovered stream carries speech again.
    QVERIFY(m_server->playRaw(PulseTestServer::speechSample()));
    // A single word is enough here: it can only come from sound played after the restart, through
    // capture and recogniser into the committed text.
    QTRY_VERIFY_WITH_TIMEOUT(service.committedText().contains(QStringLiteral("forward")), 30000);
    service.stop();
}

void TestCaptionsAudio::serviceCaptionsAndTranslatesWhatIsPlayed()
{
    // Asks for the same pair that the two languages below lead to. Without its package the second
    // half of the test could not pass, so the test is skipped and not failed.
    if (ApertiumTranslator().availability({QStringLiteral("en"), QStringLiteral("es")})
        != OnDeviceTranslator::Availability::Installed)
        QSKIP("apertium-eng-spa is not installed");
    AppState::shared().setCaptionLanguage(QStringLiteral("English"));
    AppState::shared().setNativeLanguage(QStringLiteral("Spanish"));
    SharedInstance<LiveCaptionService>::replace(makeService());
    LiveCaptionService &service = LiveCaptionService::shared();
    QSignalSpy finished(&service, &LiveCaptionService::startFinished);
    service.start(std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(service.isActive());
    SubtitleState *state = service.subtitleController().state();
    QVERIFY(service.subtitleController().isPanelShown());

    QVERIFY(m_server->playRaw(PulseTestServer::speechSample()));
    // The original text is awaited before the translation, each with its own limit, so a failure
    // tells whether recognition or translation was at fault.
    QTRY_VERIFY_WITH_TIMEOUT(state->liveOriginal().contains(QStringLiteral("go forward ten meters")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(state->liveTranslated().contains(QStringLiteral("diez metros")), 10000);
    service.stop();
    QTRY_VERIFY(!service.subtitleController().isPanelShown());
}

// Runs on a QCoreApplication, so no display is needed; the panel is checked through its
// controller's state.
QTEST_GUILESS_MAIN(TestCaptionsAudio)
#include "tst_captionsaudio.moc"
