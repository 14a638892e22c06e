// The recognition slot rules with a scripted engine: what each kind of result passes on and
// when the slot starts again, the 55-second full restart with its held-back audio, and the
// generation that makes late restarts harmless.
#include "captions/SpeechRecognitionManager.h"
#include "support/CaptionFakes.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Fills the whole block with one value, which then serves as the block's label when a test checks
// what arrived and in which order.
AudioBlock blockOf(float value)
{
    AudioBlock block;
    block.samples = QVector<float>(800, value);
    return block;
}

// Reduces each block to its label. Every block must hold at least one sample, since first() may
// not be called on an empty list.
QList<float> firstSamples(const QList<AudioBlock> &blocks)
{
    QList<float> values;
    for (const AudioBlock &block : blocks)
        values << block.samples.first();
    return values;
}
}

// Plays the engine's part by hand: a test starts the manager, delivers results through the fake
// task and counts the entries in engine->tasks, where each start of recognition adds one. Results
// and delayed restarts need the event loop, so checks either let it run or show that nothing
// happens before it does. Tasks are held in QPointer because the manager may let go of one, and a
// null pointer then counts as ended.
class TestSpeechRecognitionManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolveLocale_data();
    void resolveLocale();
    void resultHandling_data();
    void resultHandling();
    void startWhileRunningChangesNothing();
    void unsupportedLocaleIsReportedAndStaysStopped();
    void recognizerMissingLeavesNoSlot();
    void revisionReplacesItsOwnFinal_data();
    void revisionReplacesItsOwnFinal();
    void fullRestartHoldsBackAndReplaysAudio();
    void fullRestartGapPassesTextButRefusesSlotRestart();
    void slotRestartScheduledBeforeStopDoesNothing();
    void timerRestartsAllSlots();
    void stopIsAllowedInAnyState();

private:
    // The order of the members matters: the manager needs the engine, and the spies need the
    // manager. The spies are connected before a test calls start, so they also catch signals sent
    // during it. The engine is shared so that the test can look into it while the manager uses it.
    struct Fixture
    {
        std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
        SpeechRecognitionManager manager{engine};
        QSignalSpy partials{&manager, &SpeechRecognitionManager::partialResult};
        QSignalSpy finals{&manager, &SpeechRecognitionManager::finalResult};
        QSignalSpy revised{&manager, &SpeechRecognitionManager::finalResultRevised};
        QSignalSpy errors{&manager, &SpeechRecognitionManager::recognitionError};
    };
};

void TestSpeechRecognitionManager::resolveLocale_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QStringList>("supported");
    QTest::addColumn<QString>("resolved"); // "" for none

    const QStringList installed{QStringLiteral("en-US"), QStringLiteral("de-DE")};
    QTest::newRow("exact") << "de-DE" << installed << "de-DE";
    // No en-GB is installed, so the language part "en" decides and en-US is taken.
    QTest::newRow("same language") << "en-GB" << installed << "en-US";
    QTest::newRow("underscore form") << "en_AU" << installed << "en-US";
    QTest::newRow("other language") << "zh-CN" << installed << "";
    // With an empty list even a common locale resolves to nothing.
    QTest::newRow("nothing installed") << "en-US" << QStringList() << "";
}

void TestSpeechRecognitionManager::resolveLocale()
{
    QFETCH(QString, requested);
    QFETCH(QStringList, supported);
    QFETCH(QString, resolved);
    QCOMPARE(SpeechRecognitionManager::resolveLocale(requested, supported).value_or(QString()), resolved);
}

void TestSpeechRecognitionManager::resultHandling_data()
{
    QTest::addColumn<RecognitionResult>("result");
    QTest::addColumn<QStringList>("partials");
    QTest::addColumn<QStringList>("finals");
    QTest::addColumn<int>("errorsPassedOn");
    QTest::addColumn<QString>("logLine"); // "" for none
    QTest::addColumn<int>("restartDelay"); // -1: the slot is not restarted

    auto text = [](const QString &t, bool isFinal) {
        RecognitionResult r;
        r.text = t;
        r.isFinal = isFinal;
        return r;
    };
    auto error = [](RecognitionError::Kind kind, int code, const QString &description) {
        RecognitionResult r;
        r.error = RecognitionError{kind, code, description};
        return r;
    };
    RecognitionResult textAndError = text(QStringLiteral("go forward"), true);
    textAndError.error = RecognitionError{RecognitionError::Kind::Failed, 7, QStringLiteral("boom")};

    QTest::newRow("partial") << text(QStringLiteral("go for"), false) << QStringList{"go for"} << QStringList() << 0
                             << "" << -1;
    // A final ends the task in the normal way, so the slot restarts with no delay; the error rows
    // wait 150 ms.
    QTest::newRow("final") << text(QStringLiteral("go forward"), true) << QStringList() << QStringList{"go forward"}
                           << 0 << "[SpeechRecognition] Task finished on en-US, restarting slot" << 0;
    // Silence is logged and restarts the slot, but it is not passed on as an error.
    QTest::newRow("no speech") << error(RecognitionError::Kind::NoSpeech, 216, QStringLiteral("No speech detected"))
                               << QStringList() << QStringList() << 0
                               << "[SpeechRecognition] No speech detected on en-US, restarting slot" << 150;
    // Restarting a slot cancels its task, so a cancellation must not itself cause a restart, a log
    // line or an error.
    QTest::newRow("cancelled") << error(RecognitionError::Kind::Cancelled, 1, QString()) << QStringList()
                               << QStringList() << 0 << "" << -1;
    QTest::newRow("other error") << error(RecognitionError::Kind::Failed, 7, QStringLiteral("boom")) << QStringList()
                                 << QStringList() << 1
                                 << "[SpeechRecognition] Error on en-US: boom (code=7), restarting slot" << 150;
    // The text goes first; the error then restarts the slot and the final flag adds nothing.
    QTest::newRow("text and error") << textAndError << QStringList() << QStringList{"go forward"} << 1
                                    << "[SpeechRecognition] Error on en-US: boom (code=7), restarting slot" << 150;
}

void TestSpeechRecognitionManager::resultHandling()
{
    QFETCH(RecognitionResult, result);
    QFETCH(QStringList, partials);
    QFETCH(QStringList, finals);
    QFETCH(int, errorsPassedOn);
    QFETCH(QString, logLine);
    QFETCH(int, restartDelay);

    CaptionLogRecorder log;
    Fixture f;
    f.manager.start(QStringLiteral("en-US"));
    QCOMPARE(f.engine->tasks.size(), 1);
    // Drops the "Slot ready" line from start, leaving only what the result itself logs.
    log.clear();
    f.engine->lastTask()->deliver(result);
    // Results are handled later on the main thread, never inside the engine's call.
    QCOMPARE(f.partials.count() + f.finals.count() + f.errors.count(), 0);
    // Runs the queued handling without waiting for the 150 ms timers, so the checks below see the
    // signals before a delayed restart.
    QCoreApplication::sendPostedEvents();

    QStringList gotPartials, gotFinals;
    for (const QList<QVariant> &args : f.partials)
        gotPartials << args.first().toString();
    for (const QList<QVariant> &args : f.finals)
        gotFinals << args.first().toString();
    QCOMPARE(gotPartials, partials);
    QCOMPARE(gotFinals, finals);
    QCOMPARE(f.errors.count(), errorsPassedOn);
    QCOMPARE(log.lines(), logLine.isEmpty() ? QStringList() : QStringList{logLine});

    if (restartDelay < 0) {
        // No restart also means that the old task is still there and still running.
        QVERIFY(f.engine->tasks.first());
        QVERIFY(!f.engine->tasks.first()->cancelled);
        return;
    }
    // The slot's task is ended at once and a new one started after the delay.
    QVERIFY(!f.engine->tasks.first() || f.engine->tasks.first()->cancelled);
    if (restartDelay > 0) {
        // A third of the way in, 50 ms of 150, the new task must not have started yet.
        QTest::qWait(restartDelay / 3);
        QCOMPARE(f.engine->tasks.size(), 1);
    }
    QTRY_COMPARE(f.engine->tasks.size(), 2);
    // Waits longer than the longest delay to catch a second restart. The row with text and error
    // is the likely case, as both its final flag and its error could ask for one.
    QTest::qWait(200);
    QCOMPARE(f.engine->tasks.size(), 2);
}

void TestSpeechRecognitionManager::revisionReplacesItsOwnFinal_data()
{
    QTest::addColumn<QString>("firstPass"); // "" for none
    // A flat list of pairs: {"go forward ten meters", "1"} is one revision that replaces final
    // number 1.
    QTest::addColumn<QStringList>("revisions"); // text and the number of its final

    QTest::newRow("after its final") << "go for word ten meters" << QStringList{"go forward ten meters", "1"};
    // With no final to replace, the revision is dropped.
    QTest::newRow("without a final") << "" << QStringList();
}

void TestSpeechRecognitionManager::revisionReplacesItsOwnFinal()
{
    QFETCH(QString, firstPass);
    QFETCH(QStringList, revisions);

    Fixture f;
    f.manager.start(QStringLiteral("en-US"));
    QPointer<FakeRecognitionTask> first = f.engine->lastTask();
    RecognitionResult revision;
    revision.text = QStringLiteral("go forward ten meters");
    revision.isFinal = true;
    revision.revisesFinal = true;
    // As the decoder does: the revision is on its way before the slot ends the task.
    if (!firstPass.isEmpty())
        first->deliverText(firstPass, true);
    // Both results are queued before either is handled. The final is handled first and ends the
    // task, so the revision comes from a task already ended and must still find its final's
    // number.
    first->deliver(revision);
    QTest::qWait(50);

    QStringList got;
    for (const QList<QVariant> &args : std::as_const(f.revised))
        got << args.at(0).toString() << args.at(1).toString();
    QCOMPARE(got, revisions);
    // A revision is no new final and moves no slot on.
    const int expectedTasks = firstPass.isEmpty() ? 1 : 2;
    QCOMPARE(f.finals.count(), expectedTasks - 1);
    QTRY_COMPARE(f.engine->tasks.size(), expectedTasks);
    QTest::qWait(50);
    QCOMPARE(f.engine->tasks.size(), expectedTasks);
    QPointer<FakeRecognitionTask> current = f.engine->lastTask();
    QVERIFY(current && !current->cancelled);

    // The next final gets a number of its own, so a late revision cannot be taken for it.
    current->deliverText(QStringLiteral("turn left"), true);
    QTRY_COMPARE(f.finals.count(), expectedTasks);
    // Finals are numbered from 1 and a revision uses up no number: this one is 2 after a first
    // pass and 1 without.
    QCOMPARE(f.finals.last().at(1).toLongLong(), qint64(expectedTasks));
}

void TestSpeechRecognitionManager::startWhileRunningChangesNothing()
{
    CaptionLogRecorder log;
    Fixture f;
    f.manager.start(QStringLiteral("en-US"));
    // The second call must add no slot, no task and no log line.
    f.manager.start(QStringLiteral("en-US"));
    QCOMPARE(f.manager.slotCount(), 1);
    QCOMPARE(f.engine->tasks.size(), 1);
    QCOMPARE(log.lines(), QStringList{"[SpeechRecognition] Slot ready: en-US"});
    QVERIFY(f.manager.hasRestartTimer());
    QCOMPARE(f.manager.activeLocale().value_or(QString()), QStringLiteral("en-US"));
}

void TestSpeechRecognitionManager::unsupportedLocaleIsReportedAndStaysStopped()
{
    CaptionLogRecorder log;
    Fixture f;
    f.manager.start(QStringLiteral("zh-CN"));
    QCOMPARE(log.lines(), QStringList{"[SpeechRecognition] Speech recognition not supported for zh-CN"});
    QCOMPARE(f.errors.count(), 1);
    // The spy keeps the signal's argument as a QVariant, so the error has to be taken out by type.
    // Its description is the log line without the prefix.
    const auto error = f.errors.first().first().value<RecognitionError>();
    QCOMPARE(error.code, 0);
    QCOMPARE(error.description, QStringLiteral("Speech recognition not supported for zh-CN"));
    QVERIFY(!f.manager.isRunning());
    QVERIFY(!f.manager.hasRestartTimer());
    // Audio may still arrive after a failed start; it must neither start a task nor disturb the
    // stop that follows.
    f.manager.appendAudio(blockOf(0.1f));
    QVERIFY(f.engine->tasks.isEmpty());
    f.manager.stop();
    QVERIFY(!f.manager.isRunning());
}

void TestSpeechRecognitionManager::recognizerMissingLeavesNoSlot()
{
    CaptionLogRecorder log;
    Fixture f;
    // The locale is supported here, but the engine hands out no recognizer. The manager then
    // counts as running with no slot and reports nothing.
    f.engine->makesRecognizers = false;
    f.manager.start(QStringLiteral("en-US"));
    QVERIFY(f.manager.isRunning());
    QCOMPARE(f.manager.slotCount(), 0);
    QVERIFY(!f.manager.activeLocale());
    QVERIFY(log.lines().isEmpty());
    // With no slot to take the block, the call only has to return normally.
    f.manager.appendAudio(blockOf(0.1f));
}

void TestSpeechRecognitionManager::fullRestartHoldsBackAndReplaysAudio()
{
    Fixture f;
    f.manager.start(QStringLiteral("en-US"));
    QPointer<FakeRecognitionTask> first = f.engine->lastTask();
    f.manager.appendAudio(blockOf(0.1f));
    f.manager.appendAudio(AudioBlock()); // no samples: dropped
    // Only the labelled block arrived; the empty one never reached the task.
    QCOMPARE(firstSamples(first->received), QList<float>{0.1f});

    const qint64 generation = f.manager.restartGeneration();
    f.manager.restartAllSlots();
    QVERIFY(f.manager.isRestarting());
    // Each full restart raises the generation by one, which is how delayed steps from before it
    // can be told apart.
    QCOMPARE(f.manager.restartGeneration(), generation + 1);
    QVERIFY(first->audioEnded);
    QVERIFY(first->cancelled);
    // The old task has ended and the new one does not exist yet, so these two blocks have to wait
    // in the manager.
    f.manager.appendAudio(blockOf(0.2f));
    f.manager.appendAudio(blockOf(0.3f));
    QCOMPARE(f.manager.pendingBufferCount(), 2);

    QTRY_VERIFY(!f.manager.isRestarting());
    QCOMPARE(f.engine->tasks.size(), 2);
    f.manager.appendAudio(blockOf(0.4f));
    // The held blocks come before the new one. Any other order would hand the recognizer scrambled
    // speech.
    QCOMPARE(firstSamples(f.engine->lastTask()->received), (QList<float>{0.2f, 0.3f, 0.4f}));
    QCOMPARE(f.manager.pendingBufferCount(), 0);
}

void TestSpeechRecognitionManager::fullRestartGapPassesTextButRefusesSlotRestart()
{
    Fixture f;
    f.manager.start(QStringLiteral("en-US"));
    QPointer<FakeRecognitionTask> first = f.engine->lastTask();
    f.manager.restartAllSlots();
    // The ended task still delivers its text during the gap.
    first->deliverText(QStringLiteral("ten meters"), true);
    QTRY_COMPARE(f.finals.count(), 1);
    QTRY_VERIFY(!f.manager.isRestarting());
    QTest::qWait(50);
    // Two tasks are the first and the one from the full restart; a third would come from the
    // final.
    QCOMPARE(f.engine->tasks.size(), 2);
}

void TestSpeechRecognitionManager::slotRestartScheduledBeforeStopDoesNothing()
{
    Fixture f;
    f.manager.start(QStringLiteral("en-US"));
    f.engine->lastTask()->deliverError(RecognitionError::Kind::Failed, 5, QStringLiteral("broken"));
    QTRY_COMPARE(f.errors.count(), 1);
    // The slot restart waits 0.15 s; a stop and a new start come first.
    f.manager.stop();
    f.manager.start(QStringLiteral("en-US"));
    // The first task and the one from the second start; the slot restart is still waiting.
    QCOMPARE(f.engine->tasks.size(), 2);
    // Twice the 150 ms delay, so the old slot restart has come due. The stop raised the
    // generation, and the restart must therefore leave the new slot alone.
    QTest::qWait(300);
    QCOMPARE(f.engine->tasks.size(), 2);
    QCOMPARE(f.manager.slotCount(), 1);
}

void TestSpeechRecognitionManager::timerRestartsAllSlots()
{
    Fixture f;
    // Shortens the interval so that the test need not wait 55 seconds. It is set before start,
    // which sets up the timer.
    f.manager.setRestartInterval(300);
    f.manager.start(QStringLiteral("en-US"));
    QPointer<FakeRecognitionTask> first = f.engine->lastTask();
    QTRY_VERIFY(!first || first->cancelled);
    QTRY_COMPARE(f.engine->tasks.size(), 2);
    // At least 1 and not exactly 1, because the timer keeps running and may fire again before this
    // check.
    QVERIFY(f.manager.restartGeneration() >= 1);
}

void TestSpeechRecognitionManager::stopIsAllowedInAnyState()
{
    Fixture f;
    const qint64 generation = f.manager.restartGeneration();
    f.manager.stop();
    // Stopping a manager that never started still raises the generation.
    QCOMPARE(f.manager.restartGeneration(), generation + 1);

    f.manager.start(QStringLiteral("en-US"));
    QPointer<FakeRecognitionTask> task = f.engine->lastTask();
    f.manager.restartAllSlots();
    // Lands in the gap and is held back, so the stop has a waiting block to throw away as well as
    // a restart to break off.
    f.manager.appendAudio(blockOf(0.5f));
    f.manager.stop();
    QVERIFY(!f.manager.isRunning());
    QVERIFY(!f.manager.isRestarting());
    QCOMPARE(f.manager.pendingBufferCount(), 0);
    QCOMPARE(f.manager.slotCount(), 0);
    QVERIFY(!f.manager.hasRestartTimer());
    // The delayed step of the interrupted full restart starts nothing.
    QTest::qWait(200);
    // Only the task from start: the second half of the full restart found itself out of date.
    QCOMPARE(f.engine->tasks.size(), 1);
}

// No window is needed, but the application object is: queued results and restart timers run on its
// event loop.
QTEST_GUILESS_MAIN(TestSpeechRecognitionManager)
#include "tst_speechrecognitionmanager.moc"
