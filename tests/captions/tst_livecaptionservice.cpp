// The caption service with scripted facilities: the start's branches (permission, the
// translation-pair decision, capture failure), stop, the one recovery of a stopped stream, and
// when the last sentence is translated and which answers are shown.
#include "captions/LiveCaptionService.h"
#include "core/AppState.h"
#include "platform/SharedInstance.h"
#include "support/CaptionFakes.h"

#include <QSignalSpy>
#include <QtTest>

// Drives a LiveCaptionService through fake capture, recognizer, translator and alerts, and checks
// what it starts, logs and puts on the subtitle panel's state. Each case gets a service of its own
// from init, steers it through raw pointers to the fakes the service owns, and loses both in
// cleanup. Much of the service's work arrives later through the event loop, so expected changes
// are polled for, while things that must not happen are given a fixed wait and then checked.
Q_DECLARE_METATYPE(OnDeviceTranslator::Availability)

namespace {
// The pair that the languages set in init lead to: captions in English, translated to Spanish.
const TranslationPair englishToSpanish{QStringLiteral("en"), QStringLiteral("es")};
}

class TestLiveCaptionService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before, and cleanup after, each test function and each row of a
    // data-driven one, so no case sees another's service.
    void init();
    void cleanup();
    void startWithoutTranslation();
    void startWithTranslationConfiguresAfterTheWait();
    void startWithTranslationAndEqualLanguagesConfiguresNothing();
    void packDecision_data();
    void packDecision();
    void refusedPermissionShowsTheError();
    void captureFailureStopsTheRecognizer();
    void recognizerErrorReachesThePanel();
    void languageWithoutModelIsNotSupported();
    void stoppedStreamIsRecoveredOnce();
    void failedRecoveryIsNotRepeated();
    void stopDuringRecoveryWaitPreventsTheRestart();
    void stopResetsTextsButNotTheRequestId();
    void stopWhileStartingLeavesNothingRunning();
    void partialsAreTranslatedAtOnceThenDebounced();
    void repeatedAndCachedSentencesMakeNoRequest();
    void finalResultTranslatesAtOnceAndResetsTheEdge();
    void revisedFinal_data();
    void revisedFinal();
    void committedTextKeepsItsLast500Characters();
    void withoutSessionNothingIsTranslated();

private:
    // These two stand outside the slots section because Qt Test would run a private slot as a case
    // of its own.
    void makeService();
    void startActive(std::optional<bool> translate);

    // This pointer, like the ones to the translator and the alerts, looks into an object the
    // service owns. It is valid from makeService until m_service is reset, and must not be deleted
    // here.
    FakeAudioCapture *m_capture = nullptr;
    // Shared with the service, so the test holds a reference of its own.
    std::shared_ptr<FakeSpeechEngine> m_engine;
    FakeTranslator *m_translator = nullptr;
    FakeCaptionAlerts *m_alerts = nullptr;
    std::unique_ptr<LiveCaptionService> m_service;
    // Fetched from the service's subtitle controller, so it has to be taken anew whenever a new
    // service is made.
    SubtitleState *m_state = nullptr;
};

void TestLiveCaptionService::init()
{
    // Both languages are set for each case, because some cases change them.
    AppState::shared().setCaptionLanguage(QStringLiteral("English"));
    AppState::shared().setNativeLanguage(QStringLiteral("Spanish"));
    makeService();
}

void TestLiveCaptionService::cleanup()
{
    // The service goes first, so that it is not still alive when the shared instances it works
    // with are reset.
    m_service.reset();
    SharedInstances::resetAll();
}

void TestLiveCaptionService::makeService()
{
    CaptionBackends backends;
    auto capture = std::make_unique<FakeAudioCapture>();
    // The raw pointer is taken before the move, which leaves the unique_ptr null. The translator
    // and the alerts follow the same order.
    m_capture = capture.get();
    backends.audioCapture = std::move(capture);
    m_engine = std::make_shared<FakeSpeechEngine>();
    backends.speechEngine = m_engine;
    auto translator = std::make_unique<FakeTranslator>();
    // With the pair installed, a translated start needs no alert; packDecision clears this to set
    // up its own availability.
    translator->installed << englishToSpanish;
    m_translator = translator.get();
    backends.translator = std::move(translator);
    auto alerts = std::make_unique<FakeCaptionAlerts>();
    m_alerts = alerts.get();
    backends.alerts = std::move(alerts);
    m_service = std::make_unique<LiveCaptionService>(std::move(backends));
    // Short waits, so a case that waits one out takes a moment; the cases that watch a wait
    // itself take the product's.
    m_service->setDelays({.configureDelayMs = 100, .recoveryDelayMs = 100, .translationDelayMs = 50});
    m_state = m_service->subtitleController().state();
}

// Starts the captions and waits for the end of the start. A failed check returns from this helper
// only, not from the case that called it. The argument says whether to translate; an empty one
// leaves the decision to the service.
void TestLiveCaptionService::startActive(std::optional<bool> translate)
{
    // The spy has to exist before start is called, or a signal sent early would be missed.
    QSignalSpy finished(m_service.get(), &LiveCaptionService::startFinished);
    m_service->start(translate);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(m_service->isActive());
}

void TestLiveCaptionService::startWithoutTranslation()
{
    QSignalSpy finished(m_service.get(), &LiveCaptionService::startFinished);
    m_service->start(false);
    // start returns while the work is still under way; the result comes with startFinished.
    QVERIFY(m_service->isStarting());
    m_service->start(false); // a second start while the first runs does nothing
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(m_service->isActive());
    QVERIFY(m_service->subtitleController().isPanelShown());
    QVERIFY(m_service->speechManager().isRunning());
    QCOMPARE(m_capture->startCount, 1);
    // Nor does a start on captions that already run open the capture a second time.
    m_service->start(false);
    QCOMPARE(m_capture->startCount, 1);
    QVERIFY(!m_state->translationConfig());
    QVERIFY(m_alerts->shown.isEmpty());
}

void TestLiveCaptionService::startWithTranslationConfiguresAfterTheWait()
{
    // Puts the default waits back in place of makeService's short ones, so that the state during
    // the wait lasts long enough to be looked at.
    m_service->setDelays({});
    m_service->start(true);
    QTRY_VERIFY(m_service->subtitleController().isPanelShown());
    // The panel is up but the wait still runs: no translation is configured yet and the capture
    // has not been opened.
    QVERIFY(!m_state->translationConfig());
    QCOMPARE(m_capture->startCount, 0);
    QTRY_VERIFY(m_service->isActive());
    // If no configuration is set, value_or gives an empty pair, so the comparison fails instead of
    // reading an empty optional.
    QCOMPARE(m_state->translationConfig().value_or(TranslationPair()), englishToSpanish);
    QTRY_VERIFY(m_state->translationSession());
}

void TestLiveCaptionService::startWithTranslationAndEqualLanguagesConfiguresNothing()
{
    AppState::shared().setNativeLanguage(QStringLiteral("English"));
    // Long enough that a start that waited shows, on a busy machine too.
    const int wait = 300;
    // Only the configure wait is named; the other two delays take their defaults.
    m_service->setDelays({.configureDelayMs = wait});
    QElapsedTimer elapsed;
    elapsed.start();
    startActive(true);
    // startActive returns after startFinished, so this time spans the whole start, polling
    // included. Under 300 ms means the configure wait was skipped.
    QVERIFY(elapsed.elapsed() < wait);
    // Waits the delay out in full, so that a configuration set late would be seen too.
    QTest::qWait(wait);
    QVERIFY(!m_state->translationConfig());
}

// Each row gives a pair's availability and the answer the fake alert returns, then what should
// follow. The meaning of an answer depends on the alert: for a missing pack 0 downloads, 1 goes on
// without translation and 2 cancels; for an unavailable pair there is no download, so 0 goes on
// without and 1 cancels. A closed alert, -1, counts as cancel.
void TestLiveCaptionService::packDecision_data()
{
    QTest::addColumn<QString>("native");
    QTest::addColumn<OnDeviceTranslator::Availability>("availability");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("alert"); // "" for none
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("translates");

    using A = OnDeviceTranslator::Availability;
    const QString pack = QStringLiteral("Translation Language Pack Required");
    const QString unavailable = QStringLiteral("Translation Unavailable");
    // The pair is unsupported here, yet no alert is expected: equal languages leave nothing to
    // translate, so the captions start without asking.
    QTest::newRow("equal languages") << "English" << A::Unsupported << -1 << "" << true << false;
    QTest::newRow("installed") << "Spanish" << A::Installed << -1 << "" << true << true;
    QTest::newRow("pack: download") << "Spanish" << A::Supported << 0 << pack << true << true;
    QTest::newRow("pack: without") << "Spanish" << A::Supported << 1 << pack << true << false;
    QTest::newRow("pack: cancel") << "Spanish" << A::Supported << 2 << pack << false << false;
    QTest::newRow("pack: closed") << "Spanish" << A::Supported << -1 << pack << false << false;
    QTest::newRow("unsupported: without") << "Spanish" << A::Unsupported << 0 << unavailable << true << false;
    QTest::newRow("unsupported: cancel") << "Spanish" << A::Unsupported << 1 << unavailable << false << false;
}

void TestLiveCaptionService::packDecision()
{
    QFETCH(QString, native);
    QFETCH(OnDeviceTranslator::Availability, availability);
    QFETCH(int, answer);
    QFETCH(QString, alert);
    QFETCH(bool, active);
    QFETCH(bool, translates);

    AppState::shared().setNativeLanguage(native);
    // Drops the pair installed by makeService. An unsupported row then leaves both lists empty.
    m_translator->installed.clear();
    if (availability == OnDeviceTranslator::Availability::Installed)
        m_translator->installed << englishToSpanish;
    if (availability == OnDeviceTranslator::Availability::Supported)
        m_translator->supported << englishToSpanish;
    m_alerts->answer = answer;

    QSignalSpy finished(m_service.get(), &LiveCaptionService::startFinished);
    // No choice is passed, so the service has to decide by availability and, where needed, by the
    // alert's answer.
    m_service->start(std::nullopt);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(m_service->isActive(), active);
    // A failure here returns, so first() below is not reached on an empty list.
    QCOMPARE(m_alerts->shown.size(), alert.isEmpty() ? 0 : 1);
    if (!alert.isEmpty()) {
        QCOMPARE(m_alerts->shown.first().message, alert);
        // The caption language is the source and the native language the target.
        QVERIFY(m_alerts->shown.first().informativeText.contains(QStringLiteral("from English to Spanish")));
    }
    // Delivers the events already posted, so that queued updates have taken effect before the
    // checks below, which do not wait.
    QCoreApplication::sendPostedEvents();
    if (!active) {
        // A cancelled start leaves nothing behind.
        QVERIFY(!m_service->subtitleController().isPanelShown());
        QCOMPARE(m_capture->startCount, 0);
        QVERIFY(!m_service->speechManager().isRunning());
        return;
    }
    QVERIFY(m_service->subtitleController().isPanelShown());
    // Captions can run without translation: for "pack: without" one alert is shown, the service is
    // active and no pair is configured.
    QCOMPARE(m_state->translationConfig().has_value(), translates);
}

void TestLiveCaptionService::refusedPermissionShowsTheError()
{
    CaptionLogRecorder log;
    // Set before the start, which asks for the permission.
    m_engine->status = SpeechRecognizerEngine::AuthorizationStatus::Denied;
    QSignalSpy finished(m_service.get(), &LiveCaptionService::startFinished);
    m_service->start(false);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!m_service->isActive());
    // The number at the end is the value of Denied.
    QVERIFY(log.contains(QStringLiteral("[LiveCaption] Speech recognition not authorized: 1")));
    QTRY_VERIFY(m_service->subtitleController().isPanelShown());
    // Only the beginning is compared; the rest of the message is free to change.
    QTRY_VERIFY(m_state->errorText().startsWith(QStringLiteral("Speech recognition permission denied.")));
    // The permission is settled before the capture is touched.
    QCOMPARE(m_capture->startCount, 0);

    // The panel stays up with the message; a start that succeeds drops it.
    m_engine->status = SpeechRecognizerEngine::AuthorizationStatus::Authorized;
    startActive(false);
    QTRY_VERIFY(!m_state->errorMessage());
    QVERIFY(m_service->subtitleController().isPanelShown());
}

void TestLiveCaptionService::captureFailureStopsTheRecognizer()
{
    CaptionLogRecorder log;
    m_capture->failWith = QStringLiteral("No sound server is running");
    QSignalSpy finished(m_service.get(), &LiveCaptionService::startFinished);
    m_service->start(false);
    QTRY_COMPARE(finished.count(), 1);
    // A failed start ends with startFinished as well, carrying false.
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!m_service->isActive());
    QVERIFY(!m_service->speechManager().isRunning());
    QVERIFY(log.contains(QStringLiteral("[LiveCaption] Audio capture failed: No sound server is running")));
    // The panel gets the same text as the log, without the prefix in brackets.
    QTRY_COMPARE(m_state->errorText(), QStringLiteral("Audio capture failed: No sound server is running"));
    // The panel stays with its message until the captions are stopped.
    QVERIFY(m_service->subtitleController().isPanelShown());
}

// A recognizer error shows on the panel's error line, and goes once text is recognised again;
// the captions run on.
void TestLiveCaptionService::recognizerErrorReachesThePanel()
{
    CaptionLogRecorder log;
    startActive(false);
    // Reports the failure through the recognition task the fake engine handed out last, the way a
    // running recognizer would.
    m_engine->lastTask()->deliverError(RecognitionError::Kind::Failed, 9, QStringLiteral("decoder failed"));
    QTRY_VERIFY(log.contains(QStringLiteral("[LiveCaption] Speech error: decoder failed")));
    QVERIFY(m_service->isActive());
    QTRY_COMPARE(m_state->errorText(), QStringLiteral("decoder failed"));
    // An empty partial result is no recognised text, so it must leave the error in place.
    m_service->handlePartialResult(QString());
    // A fixed wait, because polling would pass at once on a message that is already there; this
    // gives a queued clearing time to arrive.
    QTest::qWait(20);
    QCOMPARE(m_state->errorText(), QStringLiteral("decoder failed"));
    m_service->handlePartialResult(QStringLiteral("hello"));
    QTRY_VERIFY(!m_state->errorMessage());
    QVERIFY(m_service->isActive());
}

void TestLiveCaptionService::languageWithoutModelIsNotSupported()
{
    CaptionLogRecorder log;
    AppState::shared().setCaptionLanguage(QStringLiteral("Chinese (Simplified)"));
    // The start succeeds although the recognizer cannot run: a missing model is reported as a
    // speech error, not as a failed start.
    startActive(false);
    QVERIFY(log.contains(QStringLiteral("[SpeechRecognition] Speech recognition not supported for zh-CN")));
    QVERIFY(log.contains(QStringLiteral("[LiveCaption] Speech error: Speech recognition not supported for zh-CN")));
    // The captions run on with nothing recognised, and the panel says why instead of listening.
    QVERIFY(!m_service->speechManager().isRunning());
    QVERIFY(m_service->audioCaptureManager().isCapturing());
    QTRY_COMPARE(m_state->errorText(), QStringLiteral("Speech recognition not supported for zh-CN"));
}

void TestLiveCaptionService::stoppedStreamIsRecoveredOnce()
{
    CaptionLogRecorder log;
    // The default recovery wait leaves time to see the reconnecting message before the restart;
    // the short one might be over first.
    m_service->setDelays({});
    startActive(false);
    m_capture->endStream(QStringLiteral("Connection terminated"));
    QVERIFY(!m_service->audioCaptureManager().isCapturing());
    QVERIFY(log.contains(QStringLiteral("[AudioCapture] Stream stopped with error: Connection terminated")));
    QVERIFY(log.contains(QStringLiteral("[LiveCaption] Audio stream error, attempting recovery...")));
    QTRY_COMPARE(m_state->errorText(), QStringLiteral("Audio stream interrupted, reconnecting..."));
    // Still the first start only: the message is shown during the wait, before the capture is
    // opened again.
    QCOMPARE(m_capture->startCount, 1);
    QTRY_VERIFY(log.contains(QStringLiteral("[LiveCaption] Audio stream recovered")));
    // One start from the user and one from the recovery.
    QCOMPARE(m_capture->startCount, 2);
    QTRY_VERIFY(!m_state->errorMessage());
    QVERIFY(m_service->isActive());
    // A restarted stream that stops again is handled afresh.
    m_capture->endStream(QStringLiteral("again"));
    // The third start is a second recovery: the limit of one attempt holds for each interruption,
    // and a success allows a new one.
    QTRY_COMPARE(m_capture->startCount, 3);
}

void TestLiveCaptionService::failedRecoveryIsNotRepeated()
{
    CaptionLogRecorder log;
    startActive(false);
    // Set after the captions are active, so only the recovery's start fails.
    m_capture->failWith = QStringLiteral("No sound server is running");
    m_capture->endStream(QStringLiteral("Connection terminated"));
    QTRY_VERIFY(log.contains(QStringLiteral("[LiveCaption] Audio recovery failed: No sound server is running")));
    QTRY_COMPARE(m_state->errorText(), QStringLiteral("Audio capture failed: No sound server is running"));
    // A failed recovery leaves the service active, with the error on the panel, until it is
    // stopped.
    QVERIFY(m_service->isActive());
    // Twice the recovery wait, 200 ms here, so a second attempt would have shown. The count of 2
    // is the first start and the failed recovery.
    QTest::qWait(m_service->delays().recoveryDelayMs * 2);
    QCOMPARE(m_capture->startCount, 2);
}

void TestLiveCaptionService::stopDuringRecoveryWaitPreventsTheRestart()
{
    startActive(false);
    m_capture->endStream(QStringLiteral("Connection terminated"));
    // Called before the event loop runs again, so the recovery is still waiting when the stop
    // comes.
    m_service->stop();
    QTest::qWait(m_service->delays().recoveryDelayMs * 2);
    QCOMPARE(m_capture->startCount, 1);
    QVERIFY(!m_service->isActive());
}

void TestLiveCaptionService::stopResetsTextsButNotTheRequestId()
{
    startActive(true);
    QTRY_VERIFY(m_state->translationSession());
    m_service->handleFinalResult(QStringLiteral("Good morning."));
    // The fake session answers with the sentence in angle brackets, which tells a translation from
    // its source text.
    QTRY_COMPARE(m_state->liveTranslated(), QStringLiteral("<Good morning.>"));
    const qint64 id = m_service->translationRequestId();
    QVERIFY(id > 0);
    m_service->stop();
    QCOMPARE(m_service->committedText(), QString());
    // The id goes on counting across a stop. If it began again, an old answer could carry the same
    // id as a new request.
    QCOMPARE(m_service->translationRequestId(), id);
    // The texts and the id are checked right after stop, while the panel and the configuration are
    // cleared a little later and are polled for.
    QTRY_VERIFY(!m_service->subtitleController().isPanelShown());
    QTRY_VERIFY(!m_state->translationConfig());
    QVERIFY(!m_service->speechManager().isRunning());

    // A new start begins with empty lines; the same sentence is asked for again (the cache is gone).
    startActive(true);
    QCOMPARE(m_state->liveOriginal(), QString());
    QTRY_VERIFY(m_state->translationSession());
    m_service->handleFinalResult(QStringLiteral("Good morning."));
    QTRY_COMPARE(m_state->liveTranslated(), QStringLiteral("<Good morning.>"));
    // Exactly one more request; a sentence still in the cache would have left the id unchanged.
    QCOMPARE(m_service->translationRequestId(), id + 1);
}

void TestLiveCaptionService::stopWhileStartingLeavesNothingRunning()
{
    QSignalSpy finished(m_service.get(), &LiveCaptionService::startFinished);
    // Stopped during the wait before the translation is configured: nothing is started.
    m_service->start(true);
    // No event is handled between the two calls, so the stop surely falls within the wait.
    m_service->stop();
    // stop itself ends the pending start, with false, before it returns.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QTest::qWait(m_service->delays().configureDelayMs * 2);
    QCOMPARE(m_capture->startCount, 0);
    QVERIFY(!m_service->speechManager().isRunning());

    // Stopped while the capture starts: the stream that comes up is stopped again.
    m_capture->autoStart = false;
    m_service->start(false);
    // One in total: the first start was stopped before it reached the capture.
    QCOMPARE(m_capture->startCount, 1);
    m_service->stop();
    m_capture->succeedStart();
    QTRY_COMPARE(m_capture->stopCount, 1);
    QVERIFY(!m_service->isActive());
    QVERIFY(!m_service->audioCaptureManager().isCapturing());
    // One signal for each start; the late success of the capture adds none.
    QCOMPARE(finished.count(), 2);
}

void TestLiveCaptionService::partialsAreTranslatedAtOnceThenDebounced()
{
    // Answers are held until the test gives them, so their order against newer requests can be
    // chosen. Set before the start, which leads to the session.
    m_translator->sessionsAnswerAtOnce = false;
    startActive(true);
    QTRY_VERIFY(m_state->translationSession());
    // Taken only once a session exists.
    FakeTranslationSession *session = m_translator->lastSession;

    // With nothing sent before it, the first partial goes out without the debounce wait.
    m_service->handlePartialResult(QStringLiteral("Hello"));
    QTRY_COMPARE(session->requests, QStringList{"Hello"});
    // Replaced by the next partial within the 50 ms wait, so "Hello wor" is never sent.
    m_service->handlePartialResult(QStringLiteral("Hello wor"));
    m_service->handlePartialResult(QStringLiteral("Hello world"));
    QTRY_COMPARE(session->requests, (QStringList{"Hello", "Hello world"}));
    // The answer for "Hello" comes after newer requests: it is dropped.
    session->answer(QStringLiteral("Hola"));
    // Nothing is expected to change, so there is nothing to poll for.
    QTest::qWait(50);
    QCOMPARE(m_state->liveTranslated(), QString());
    session->answer(QStringLiteral("Hola mundo"));
    QTRY_COMPARE(m_state->liveTranslated(), QStringLiteral("Hola mundo"));
    QTRY_COMPARE(m_state->liveOriginal(), QStringLiteral("Hello world"));
}

void TestLiveCaptionService::repeatedAndCachedSentencesMakeNoRequest()
{
    startActive(true);
    QTRY_VERIFY(m_state->translationSession());
    FakeTranslationSession *session = m_translator->lastSession;
    m_service->handlePartialResult(QStringLiteral("Hello"));
    // The same sentence again adds no request, so a single "Hello" is in the list below.
    m_service->handlePartialResult(QStringLiteral("Hello"));
    m_service->handlePartialResult(QString()); // an empty sentence does nothing
    QTRY_COMPARE(m_state->liveTranslated(), QStringLiteral("<Hello>"));
    QCOMPARE(session->requests, QStringList{"Hello"});

    m_service->handlePartialResult(QStringLiteral("Hello there"));
    QTRY_COMPARE(m_state->liveTranslated(), QStringLiteral("<Hello there>"));
    // Back to the sentence translated last: shown from the cache, without a request or a new id.
    const qint64 id = m_service->translationRequestId();
    m_service->handlePartialResult(QStringLiteral("Hello"));
    m_service->handlePartialResult(QStringLiteral("Hello there"));
    // The one step up comes from "Hello", which is no longer the sentence translated last and is
    // asked for again; "Hello there" adds none.
    QCOMPARE(m_service->translationRequestId(), id + 1);
    // Twice the 50 ms debounce, so a request still waiting would have gone out by now.
    QTest::qWait(100);
    QCOMPARE(session->requests, (QStringList{"Hello", "Hello there", "Hello"}));
}

void TestLiveCaptionService::finalResultTranslatesAtOnceAndResetsTheEdge()
{
    m_translator->sessionsAnswerAtOnce = false;
    startActive(true);
    QTRY_VERIFY(m_state->translationSession());
    FakeTranslationSession *session = m_translator->lastSession;
    m_service->handlePartialResult(QStringLiteral("go"));
    // The first request has to be out before the next partial, which then falls under the
    // debounce.
    QTRY_COMPARE(session->requests.size(), 1);
    m_service->handlePartialResult(QStringLiteral("go forward"));
    // The final result cancels the pending debounced request and goes out at once.
    m_service->handleFinalResult(QStringLiteral("Stop here. Go forward ten meters"));
    // Of the final's two sentences only the last is sent for translation.
    QTRY_COMPARE(session->requests, (QStringList{"go", "Go forward ten meters"}));
    QTest::qWait(m_service->delays().translationDelayMs * 2);
    // Still two after the debounce has passed: "go forward" was dropped, not just delayed.
    QCOMPARE(session->requests.size(), 2);
    // The next partial goes out at once again, and only the partial is offered.
    m_service->handlePartialResult(QStringLiteral("turn"));
    QTRY_COMPARE(session->requests.size(), 3);
    QCOMPARE(session->requests.last(), QStringLiteral("turn"));
    // The line shows the committed text, a space and the running partial, although only "turn" was
    // sent for translation.
    QTRY_COMPARE(m_state->liveOriginal(), QStringLiteral("Stop here. Go forward ten meters turn"));
}

void TestLiveCaptionService::revisedFinal_data()
{
    // Steps: "final N text", "revised N text" (N the final's number) or "partial text".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("translated");

    // The revision carries the newest final's number, so it takes that text's place and is
    // translated afresh.
    QTest::newRow("replaces the newest final")
        << QStringList{"final 1 go for word ten meters", "revised 1 go forward ten meters"} << "go forward ten meters"
        << "<go forward ten meters>";
    // Only the sentence with the revised number changes: "Stop here." stays and "turn lift"
    // becomes "turn left".
    QTest::newRow("after earlier sentences")
        << QStringList{"final 1 Stop here.", "final 2 turn lift", "revised 2 turn left"} << "Stop here. turn left"
        << "<turn left>";
    // Sentence 2 is already the newest when the revision of 1 arrives, so the revision is ignored
    // and both lines stay as they were.
    QTest::newRow("late for an older sentence")
        << QStringList{"final 1 go for word", "final 2 turn left", "revised 1 go forward"} << "go for word turn left"
        << "<turn left>";
    // A partial is not a final, so sentence 1 is still the newest and its text is replaced. The
    // translation stays with the utterance being spoken.
    QTest::newRow("the running utterance keeps its place and translation")
        << QStringList{"final 1 go for word", "partial turn", "revised 1 go forward"} << "go forward turn"
        << "<turn>";
    // The step ends in a space, so the text after the number is empty.
    QTest::newRow("empty revision keeps the final") << QStringList{"final 1 go forward", "revised 1 "} << "go forward"
                                                    << "<go forward>";
}

void TestLiveCaptionService::revisedFinal()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, original);
    QFETCH(QString, translated);

    startActive(true);
    QTRY_VERIFY(m_state->translationSession());
    for (const QString &step : std::as_const(steps)) {
        // Fields are split at spaces: "final 2 turn lift" gives the kind "final", the number 2 and
        // the text "turn lift", which keeps its own spaces. A partial has no number, so its text
        // begins one field earlier.
        const QString kind = step.section(u' ', 0, 0);
        if (kind == QLatin1String("partial")) {
            m_service->handlePartialResult(step.section(u' ', 1));
            continue;
        }
        const qint64 sentence = step.section(u' ', 1, 1).toLongLong();
        const QString text = step.section(u' ', 2);
        if (kind == QLatin1String("final"))
            m_service->handleFinalResult(text, sentence);
        else
            m_service->handleRevisedFinalResult(text, sentence);
    }
    QTRY_COMPARE(m_state->liveOriginal(), original);
    QTRY_COMPARE(m_state->liveTranslated(), translated);
    // The lines are checked again after twice the debounce, so that a late request or answer that
    // overwrites the right text is caught.
    QTest::qWait(m_service->delays().translationDelayMs * 2);
    QCOMPARE(m_state->liveOriginal(), original);
    QCOMPARE(m_state->liveTranslated(), translated);
}

void TestLiveCaptionService::committedTextKeepsItsLast500Characters()
{
    startActive(false);
    const QString word = QStringLiteral("abcdefghi"); // with its space, ten characters
    for (int i = 0; i < 100; ++i)
        m_service->handleFinalResult(word);
    // 100 words of 9 characters and 99 spaces between them: 900 + 99 = 999. The text may grow well
    // past 500 before it is cut.
    QCOMPARE(m_service->committedText().size(), 999);
    m_service->handleFinalResult(QStringLiteral("é")); // 1001 characters: cut to the last 500
    QCOMPARE(m_service->committedText().size(), 500);
    // The cut takes the oldest text away; the newest words stay whole at the end.
    QVERIFY(m_service->committedText().endsWith(QStringLiteral("abcdefghi é")));
}

void TestLiveCaptionService::withoutSessionNothingIsTranslated()
{
    CaptionLogRecorder log;
    startActive(false);
    m_service->handlePartialResult(QStringLiteral("Hello"));
    m_service->handleFinalResult(QStringLiteral("Hello world."));
    // The final takes the place of the partial it completes, so "Hello" is not shown twice.
    QTRY_COMPARE(m_state->liveOriginal(), QStringLiteral("Hello world."));
    QTest::qWait(100);
    QCOMPARE(m_state->liveTranslated(), QString());
    // Without a session the translation step is skipped quietly, with no line in the log.
    QVERIFY(!log.hasLineStartingWith(QStringLiteral("[Translation]")));
}

// Provides main with the application object that the timers and queued calls rely on.
QTEST_MAIN(TestLiveCaptionService)
#include "tst_livecaptionservice.moc"
