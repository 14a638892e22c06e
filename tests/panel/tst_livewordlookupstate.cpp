/*
 * Checks when a click on a word starts a new lookup, how a running call is cancelled, and the
 * order in which the lookup state notifies about its fields. A lookup goes through start(), then
 * setCurrentTask() with the call made by the caller, then finish() with the meaning; reset() drops
 * everything. The state remembers the last word and sentence, and start() returns false when that
 * pair is already loading or answered. Cancelling comes before clearing, so the old call cannot
 * write into the new lookup.
 */
#include "core/GenerateCall.h"
#include "panel/LiveWordLookupState.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// A call that never reaches the network: it would fail on the next event-loop turn.
GenerateCall *makeTask(QObject *parent)
{
    return new GenerateCall(GeminiError::invalidURL(), parent);
}

using LookupStep = std::function<void(LiveWordLookupState &)>;

}

Q_DECLARE_METATYPE(LookupStep)

class TestLiveWordLookupState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void start_data();
    void start();
    void startCancelsTheRunningTaskFirst();
    void resetCancelsAndClears();
    void finishLeavesTheErrorFlag();
    void writeOrder_data();
    void writeOrder();
};

void TestLiveWordLookupState::start_data()
{
    // The held lookup (always of "gato" in "El gato duerme.") and the click that follows.
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("starts");

    const QString gato = QStringLiteral("gato");
    const QString sentence = QStringLiteral("El gato duerme.");
    // A start is refused when word and sentence both match and the lookup is either loading or
    // complete without an error. A failed lookup is complete as well, but its error flag lets the
    // same click try again.
    QTest::newRow("same pair while loading") << true << false << false << gato << sentence << false;
    QTest::newRow("same pair answered") << false << true << false << gato << sentence << false;
    QTest::newRow("same pair failed") << false << true << true << gato << sentence << true;
    QTest::newRow("same pair never completed") << false << false << false << gato << sentence << true;
    QTest::newRow("same word, other sentence") << true << false << false << gato << QStringLiteral("Un gato.") << true;
    QTest::newRow("other word, same sentence")
        << false << true << false << QStringLiteral("duerme") << sentence << true;
    // The words are compared with case, so Gato and gato are two lookups.
    QTest::newRow("case differs") << false << true << false << QStringLiteral("Gato") << sentence << true;
}

void TestLiveWordLookupState::start()
{
    QFETCH(bool, loading);
    QFETCH(bool, complete);
    QFETCH(bool, error);
    QFETCH(QString, word);
    QFETCH(QString, sentence);
    QFETCH(bool, starts);

    LiveWordLookupState state;
    state.setWord(QStringLiteral("gato"));
    state.setSentence(QStringLiteral("El gato duerme."));
    // This text shows the outcome: a refused start leaves it in place, an accepted one clears it.
    state.setMeaningMarkdown(QStringLiteral("**gato**: cat"));
    // The flags are set directly so that a row can describe any combination, including a failed
    // lookup, without running one.
    state.setIsLoading(loading);
    state.setIsComplete(complete);
    state.setHasError(error);

    QCOMPARE(state.start(word, sentence), starts);
    if (!starts) {
        QCOMPARE(state.meaningMarkdown(), QStringLiteral("**gato**: cat"));
        QCOMPARE(state.isLoading(), loading);
        return;
    }
    QCOMPARE(state.word(), word);
    QCOMPARE(state.sentence(), sentence);
    QVERIFY(state.meaningMarkdown().isEmpty());
    QVERIFY(state.isLoading());
    QVERIFY(!state.isComplete());
    QVERIFY(!state.hasError());
}

void TestLiveWordLookupState::startCancelsTheRunningTaskFirst()
{
    LiveWordLookupState state;
    QVERIFY(state.start(QStringLiteral("gato"), QStringLiteral("El gato.")));
    // start() does not create a call. The caller makes one and hands it over, and only then is
    // there something for the next start() to cancel.
    GenerateCall *task = makeTask(&state);
    state.setCurrentTask(task);

    // The task must already be cancelled when the fields are cleared, so no chunk of the old
    // lookup can land in the new one.
    bool cancelledBeforeClearing = false;
    // The slot runs while start() is still writing, so it sees the call as it is at the moment the
    // word changes. The new word has to differ from the old one, or the signal would not fire and
    // the flag would stay false.
    connect(&state, &LiveWordLookupState::wordChanged, this, [&] { cancelledBeforeClearing = task->isCancelled(); });
    QVERIFY(state.start(QStringLiteral("mesa"), QStringLiteral("La mesa.")));
    QVERIFY(cancelledBeforeClearing);
    // start() cancels the call but keeps the pointer; replacing it is up to the caller. reset()
    // does set it to null.
    QCOMPARE(state.currentTask(), task);
}

void TestLiveWordLookupState::resetCancelsAndClears()
{
    LiveWordLookupState state;
    QSignalSpy taskChanged(&state, &LiveWordLookupState::currentTaskChanged);
    state.reset();
    // There was no task to drop, so nothing is notified.
    QCOMPARE(taskChanged.count(), 0);

    QVERIFY(state.start(QStringLiteral("gato"), QStringLiteral("El gato.")));
    // A QPointer turns null when its object is deleted, so the check after reset() can accept a
    // call that is already gone as well as one that is cancelled but still alive.
    QPointer<GenerateCall> task = makeTask(&state);
    state.setCurrentTask(task);
    state.setMeaningMarkdown(QStringLiteral("partial"));
    state.reset();
    QVERIFY(task.isNull() || task->isCancelled());
    QCOMPARE(state.currentTask(), nullptr);
    QVERIFY(state.word().isEmpty());
    QVERIFY(state.sentence().isEmpty());
    QVERIFY(state.meaningMarkdown().isEmpty());
    QVERIFY(!state.isLoading());
    QVERIFY(!state.isComplete());
    QVERIFY(!state.hasError());
}

void TestLiveWordLookupState::finishLeavesTheErrorFlag()
{
    LiveWordLookupState state;
    QVERIFY(state.start(QStringLiteral("gato"), QStringLiteral("El gato.")));
    state.finish(QStringLiteral("**gato**: cat"));
    QCOMPARE(state.meaningMarkdown(), QStringLiteral("**gato**: cat"));
    // finish() clears loading and sets complete, and that pair is what makes the repeated click
    // below return false.
    QVERIFY(!state.isLoading());
    QVERIFY(state.isComplete());
    QVERIFY(!state.hasError());
    // Answered: the same click does not start again.
    QVERIFY(!state.start(QStringLiteral("gato"), QStringLiteral("El gato.")));
}

void TestLiveWordLookupState::writeOrder_data()
{
    // After `arrange`, every field differs from what `act` writes, so each write must notify,
    // in this order.
    QTest::addColumn<LookupStep>("arrange");
    QTest::addColumn<LookupStep>("act");
    QTest::addColumn<QStringList>("notified");
    // Nothing to arrange: writeOrder() has already given each field a value that reset() changes.
    // The task comes first in the list, so it is dropped before the fields are cleared.
    QTest::newRow("reset") << LookupStep([](LiveWordLookupState &) {}) << LookupStep([](LiveWordLookupState &state) {
        state.reset();
    }) << QStringList{"currentTask", "word", "sentence", "meaningMarkdown", "isLoading", "isComplete", "hasError"};
    // Loading is switched off first because start() turns it on, and writing the same value would
    // not notify. The current task is missing from the list since start() leaves the pointer
    // alone.
    QTest::newRow("start") << LookupStep([](LiveWordLookupState &state) { state.setIsLoading(false); })
                           << LookupStep([](LiveWordLookupState &state) {
                                  QVERIFY(state.start(QStringLiteral("mesa"), QStringLiteral("La mesa.")));
                              })
                           << QStringList{"word", "sentence", "meaningMarkdown", "isLoading", "isComplete", "hasError"};
    // Completion is switched off first for the same reason. The error flag is true here and
    // finish() does not write it, so it is not in the list.
    QTest::newRow("finish") << LookupStep([](LiveWordLookupState &state) {
        state.setIsComplete(false);
    }) << LookupStep([](LiveWordLookupState &state) { state.finish(QStringLiteral("**mesa**: table")); })
                            << QStringList{"meaningMarkdown", "isLoading", "isComplete"};
}

void TestLiveWordLookupState::writeOrder()
{
    QFETCH(LookupStep, arrange);
    QFETCH(LookupStep, act);
    QFETCH(QStringList, notified);

    LiveWordLookupState state;
    state.setWord(QStringLiteral("gato"));
    state.setSentence(QStringLiteral("El gato."));
    state.setMeaningMarkdown(QStringLiteral("Lookup failed: offline"));
    state.setIsLoading(true);
    state.setIsComplete(true);
    state.setHasError(true);
    // Without a task the reset row would have no currentTask notification to log.
    state.setCurrentTask(makeTask(&state));
    arrange(state);

    QStringList names;
    // A generic lambda, because each signal is a member pointer that may have its own type. The
    // connections are made after arrange(), and each signal gets one, so the recorded order is the
    // order of the writes and not the order of the lines below.
    const auto log = [&](auto signal, const char *name) {
        connect(&state, signal, this, [&names, name] { names << QString::fromLatin1(name); });
    };
    log(&LiveWordLookupState::wordChanged, "word");
    log(&LiveWordLookupState::sentenceChanged, "sentence");
    log(&LiveWordLookupState::meaningMarkdownChanged, "meaningMarkdown");
    log(&LiveWordLookupState::isLoadingChanged, "isLoading");
    log(&LiveWordLookupState::isCompleteChanged, "isComplete");
    log(&LiveWordLookupState::hasErrorChanged, "hasError");
    log(&LiveWordLookupState::currentTaskChanged, "currentTask");

    act(state);
    QCOMPARE(names, notified);
}

QTEST_GUILESS_MAIN(TestLiveWordLookupState)
#include "tst_livewordlookupstate.moc"
