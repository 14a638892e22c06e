/*
 * Follows a text from its capture through the request to the panel and the history. A Desk joins
 * fake desktop parts to a real SelectionCapture and real TextActions, whose results land in a
 * FakePanel. CORVANE_BACKEND_URL decides who answers: init() points it at the backend process all
 * tests share, and a test that scripts its own peer changes it before its request starts.
 * Streaming, clipboard reads and history writes finish later on the event loop or the store's
 * thread, so the tests poll for them and then check that nothing more was written.
 */
#include "app/actions/RefineRequestTask.h"
#include "app/actions/ResultPanelPresenter.h"
#include "app/actions/TextActions.h"
#include "app/actions/TranslateRequestTask.h"
#include "app/capture/SelectionCapture.h"
#include "core/AppState.h"
#include "core/HistoryStore.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"
#include "support/BackendProcess.h"
#include "support/CaptureFakes.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// The panel as the text actions see it, recording what it was asked to do.
class FakePanel : public ResultPanelPresenter
{
    Q_OBJECT
public:
    void setAnchor(const QRectF &rect, bool fromAccessibility) override
    {
        anchor = rect;
        anchorFromAccessibility = fromAccessibility;
    }
    // Mirrors the real panel's rule for state: a visible, pinned panel keeps its state object, and
    // in other cases a new one is made. Tests pin the panel to send a second text into the same
    // state, or leave it unpinned to see the first state go.
    UnifiedPanelState *showPanel(PanelTab tab, const QString &originalText, bool canReplace, bool isSourceNative,
                                 bool fitWidthToText) override
    {
        // All three conditions count. A pinned state on a dismissed panel is replaced, and so is
        // one that was never pinned.
        if (!(visible && state && state->isPinned())) {
            // As the real panel does: a new panel's state replaces the old one, which goes.
            if (state)
                state->deleteLater();
            state = new UnifiedPanelState(this);
        }
        // Both tabs receive the text, whichever one is shown. That is why a failed translation can
        // still be checked through grammarState()->originalText().
        state->grammarState()->reset(originalText, canReplace);
        state->translationState()->reset(originalText, canReplace);
        state->translationState()->setIsSourceNative(isSourceNative);
        state->setSelectedTab(tab);
        fittedToText = fitWidthToText;
        visible = true;
        // Counts calls, not new panels: a pinned panel that takes a second text adds one here too.
        ++shown;
        Q_EMIT visibilityChanged(true);
        return state;
    }
    void showError(const QString &message) override { errors << message; }
    // Hides the panel but leaves the state in place, so a test can still read results after the
    // panel has gone.
    void dismiss() override
    {
        visible = false;
        ++dismissed;
        Q_EMIT visibilityChanged(false);
    }
    UnifiedPanelState *panelState() const override { return state; }
    bool isVisible() const override { return visible; }

    // Becomes null by itself once deleteLater() has run, so panelState() can't hand out a deleted
    // state. It is also null before the first showPanel().
    QPointer<UnifiedPanelState> state;
    QRectF anchor;
    bool anchorFromAccessibility = false;
    bool fittedToText = false;
    bool visible = false;
    int shown = 0;
    int dismissed = 0;
    QStringList errors;
};

// The desk the user works at: a window whose selection a copy puts on the clipboard.
struct Desk
{
    // Kept as pointers next to the capture that uses them, so a test can change the active window,
    // hold keys or read what was posted while a capture is under way.
    FakeActiveWindow *activeWindow = new FakeActiveWindow;
    FakeClipboard *clipboard = new FakeClipboard;
    FakeSyntheticKeys *keys = new FakeSyntheticKeys;
    SelectionCapture capture{
        CaptureBackends{new FakeAccessibility, activeWindow, clipboard, new FakePrimarySelection, keys}};
    FakePanel panel;
    // Members are built in the order they are declared: the fakes, then the capture, then the
    // panel, and last the actions, which take the addresses of the two before them. They are
    // destroyed in reverse, so the actions go while the capture and the panel still exist.
    TextActions actions{&capture, &panel};

    explicit Desk(const QString &selection = {})
    {
        // Window 42 is where a capture starts. The replace test expects this same id to be
        // activated again before the paste.
        activeWindow->window = WindowInfo{42, QStringLiteral("editor"), QStringLiteral("Editor"), 4242};
        // Plays the part of the editor: a copy chord puts the selection on the clipboard, and a
        // paste chord does nothing. The capture is the connection's context object, so the
        // connection ends with it.
        QObject::connect(keys, &FakeSyntheticKeys::chordPosted, &capture, [this, selection](EditChord chord) {
            if (chord == EditChord::Copy)
                clipboard->takenBy(selection);
        });
    }
};

// A body that isn't a JSON object gives an empty object, so a malformed request shows up as a
// failed comparison.
QJsonObject json(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// The bodies of the generate requests a peer received (the daily check-in goes there too).
QList<QByteArray> generateBodies(const ScriptedHttpPeer &peer)
{
    QList<QByteArray> bodies;
    for (const ScriptedHttpPeer::Request &request : peer.requests()) {
        if (request.path == "/api/generate")
            bodies << request.body;
    }
    return bodies;
}

// Builds one server-sent event around a piece of text. For "Eins" it gives data:
// {"candidates":[{"content":{"parts":[{"text":"Eins"}]}}]} and then an empty line, which ends the
// event.
QByteArray dataLine(const QString &text)
{
    const QJsonObject part{{"text", text}};
    const QJsonObject content{{"parts", QJsonArray{part}}};
    const QJsonObject candidate{{"content", content}};
    return "data: " + QJsonDocument(QJsonObject{{"candidates", QJsonArray{candidate}}}).toJson(QJsonDocument::Compact)
        + "\n\n";
}

} // namespace

// The text actions and their requests: against the real backend process for the streamed
// results and the SQLite history, and a scripted loopback peer where the exact bytes matter.
class TestTextActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void singleWord_data();
    void singleWord();
    void payloads_data();
    void payloads();
    void refineFromTheShortcutStreamsAndIsStored();
    void translateAndWordDefinition();
    void laterTranslateSupersedesTheEarlier();
    void failuresAreShown_data();
    void failuresAreShown();
    void cancellationIsSilent();
    void blankCaptureStartsNothing();
    void resultIsStoredAfterItsPanelMovedOn_data();
    void resultIsStoredAfterItsPanelMovedOn();
    void replacePastesIntoTheSourceWindow();
    void aCaptureStoppedSaysWhy();
    void tabSwitchRerunsOnlyWhenNeeded();
    void recognizedTextIsTranslatedWithoutReplace();

private:
    // Affects requests started after the call. One already under way keeps the address it was
    // started with.
    void useBackend() { qputenv("CORVANE_BACKEND_URL", m_backend.baseUrl()); }
    // An empty type asks for records of both kinds. A fetch that gives no value reads as an empty
    // list, so callers can poll this without unwrapping a result.
    QList<HistoryRecord> stored(const QString &type = {}) const
    {
        return HistoryStore::shared().container()->fetch(-1, type).value_or(QList<HistoryRecord>{});
    }

    // Started once for the whole class, so its log grows from test to test.
    BackendProcess m_backend;
};

void TestTextActions::initTestCase()
{
    QVERIFY2(QFile::exists(BackendProcess::binary()), qPrintable(BackendProcess::binary()));
    // The backend's own log is the failure message, since a process that does not come up leaves
    // its reason there.
    QVERIFY2(m_backend.startWithFixtures({}, 7, 2), m_backend.log().constData());
}

void TestTextActions::cleanupTestCase()
{
    m_backend.stop();
}

void TestTextActions::init()
{
    // Comes before the container is opened, so that each test and each data row gets a store in
    // fresh folders.
    TestEnv::resetUserFolders();
    QCOMPARE(HistoryStore::openStandardContainer(), QString());
    // The expected payloads and language checks rely on this pair: German as the native language,
    // English as the one being learned.
    AppState::shared().setNativeLanguage(QStringLiteral("German"));
    AppState::shared().setLearningLanguage(QStringLiteral("English"));
    // Undoes the address a previous test may have pointed at its own peer, which is gone by now.
    useBackend();
}

// The rows set the rule for a single word: plain Latin letters, with straight or curly apostrophes
// and hyphens allowed inside. An accented letter, a digit or a space makes it a text to translate,
// so "café" is not looked up as a word while "don't" is.
void TestTextActions::singleWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("single");
    QTest::newRow("letters") << "apple" << true;
    QTest::newRow("apostrophe") << "don't" << true;
    QTest::newRow("hyphen") << "well-known" << true;
    QTest::newRow("right single quotes") << QStringLiteral("rock’n’roll") << true;
    QTest::newRow("two words") << "hello world" << false;
    QTest::newRow("accented") << QStringLiteral("café") << false;
    QTest::newRow("digit") << "x2" << false;
    QTest::newRow("non-Latin") << QStringLiteral("猫") << false;
    QTest::newRow("empty") << "" << false;
}

void TestTextActions::singleWord()
{
    QFETCH(QString, text);
    QFETCH(bool, single);
    QCOMPARE(TranslateRequestTask::isSingleWord(text), single);
}

void TestTextActions::payloads_data()
{
    QTest::addColumn<int>("tab"); // -1: a word lookup of "lives" in the text
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QString>("storedType"); // empty: nothing stored

    QTest::newRow("refine") << int(PanelTab::Grammar) << " I live here. "
                            << QJsonObject{{"action", "grammar"},
                                           {"text", " I live here. "},
                                           {"native_language", "German"}}
                            << "grammar";
    QTest::newRow("translation keeps the text untrimmed") << int(PanelTab::Translate) << " I live here.\n"
                                                          << QJsonObject{{"action", "translate_rich"},
                                                                         {"text", " I live here.\n"},
                                                                         {"native_language", "German"},
                                                                         {"learning_language", "English"}}
                                                          << "translation";
    // The surrounding blanks decide nothing: "  apple\n" counts as one word and is sent as
    // "apple". The full translation above sends its text with the blanks kept.
    QTest::newRow("a single word is defined, trimmed, never stored") << int(PanelTab::Translate) << "  apple\n"
                                                                     << QJsonObject{{"action", "word_definition"},
                                                                                    {"word", "apple"},
                                                                                    {"native_language", "German"},
                                                                                    {"learning_language", "English"}}
                                                                     << "";
    QTest::newRow("word lookup") << -1 << "She lives here."
                                 << QJsonObject{{"action", "word_lookup"},
                                                {"word", "lives"},
                                                {"sentence", "She lives here."},
                                                {"native_language", "German"}}
                                 << "";
}

// Sends each text to a scripted peer and compares the whole JSON body, so an extra field fails as
// surely as a missing one. The same run checks the status message and how many history records
// were added.
void TestTextActions::payloads()
{
    QFETCH(int, tab);
    QFETCH(QString, text);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, storedType);

    ScriptedHttpPeer peer;
    // Carries both translate and refine elements, so the one reply serves each kind of request.
    const QString reply = QStringLiteral("<translate label=\"A\" note=\"\">Eins</translate>\n"
                                         "<translate label=\"B\" note=\"\">Zwei</translate>\n"
                                         "<refine label=\"C\" note=\"\">Fixed.</refine>\n---\nWhy");
    // The first event ends after 20 characters, at <translate label="A", in the middle of the
    // opening tag. A parser that expected whole tags in each event would fail here.
    peer.setScript(ScriptedHttpPeer::chunkedStream({dataLine(reply.left(20)), dataLine(reply.mid(20))}));
    qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());

    Desk desk;
    QSignalSpy processing(&AppState::shared(), &AppState::isProcessingChanged);
    qsizetype storedBefore = 0;
    // A word lookup belongs to a panel that already shows a text, so a translation runs first. The
    // record it leaves is counted in storedBefore, and the checks at the end see what the lookup
    // alone added.
    if (tab < 0) {
        desk.actions.handleCapturedText(PanelTab::Translate, text, true, false);
        QTRY_VERIFY(!AppState::shared().isProcessing());
        // The translation is written on the store's own thread: counted once it is there.
        QTRY_VERIFY(!stored().isEmpty() && stored().first().originalText == text);
        storedBefore = stored().size();
        desk.panel.state->requestWordLookup(QStringLiteral("lives"), text);
        QTRY_VERIFY(desk.panel.state->wordLookupState()->isComplete());
        // The lookup shows the reply as it came, tags included. It does not parse it into
        // alternatives.
        QCOMPARE(desk.panel.state->wordLookupState()->meaningMarkdown(), reply);
    } else {
        desk.actions.handleCapturedText(PanelTab(tab), text, true, false);
    }
    QTRY_VERIFY(!generateBodies(peer).isEmpty());
    QTRY_VERIFY(!AppState::shared().isProcessing());
    // The last body is taken because the word lookup row has already sent a translation to the
    // same peer.
    QCOMPARE(json(generateBodies(peer).last()), expected);
    // At least one change to busy and one back to idle.
    QVERIFY(processing.size() >= 2);
    QCOMPARE(AppState::shared().statusMessage(), QStringLiteral("Ready"));
    QVERIFY2(desk.panel.errors.isEmpty(), qPrintable(desk.panel.errors.join('\n')));

    // A stored result is written on the store's own thread.
    if (!storedType.isEmpty())
        QTRY_COMPARE(stored().size() - storedBefore, 1);
    const QList<HistoryRecord> records = stored();
    // For a row with a stored type this repeats the count after the wait. For the others it is the
    // check that no record was added.
    QCOMPARE(records.size() - storedBefore, storedType.isEmpty() ? 0 : 1);
    if (!storedType.isEmpty()) {
        QCOMPARE(records.first().type, storedType);
        QCOMPARE(records.first().originalText, text);
    }
}

void TestTextActions::refineFromTheShortcutStreamsAndIsStored()
{
    const QString sentence = QStringLiteral("I live here since two years.");
    Desk desk(sentence);
    QSignalSpy status(&AppState::shared(), &AppState::statusMessageChanged);
    QSignalSpy panelStatus(&desk.actions, &TextActions::panelStatusChanged);

    // Returns before anything is captured: the copy and the clipboard read happen on the event
    // loop, hence the wait for the panel.
    desk.actions.captureFromShortcut(PanelTab::Grammar);
    // Bounds first (at the pointer: this desk has no accessibility), then the copy, then the panel.
    QTRY_COMPARE(desk.panel.shown, 1);
    QCOMPARE(desk.panel.anchorFromAccessibility, false);
    QCOMPARE(desk.keys->posted, QList<EditChord>{EditChord::Copy});
    // The text read is exactly the selection the fake editor put on the clipboard, with nothing
    // trimmed or added.
    QCOMPARE(desk.actions.lastCapturedText(), sentence);
    QCOMPARE(AppState::shared().statusMessage(), QStringLiteral("Refining..."));
    QVERIFY(!panelStatus.isEmpty() && panelStatus.last().at(0).toBool());

    LiveGrammarState *grammar = desk.panel.state->grammarState();
    // Attached as soon as the panel is up. Two or more changes mean that the alternatives came in
    // steps, where a reply handled in one piece at the end would give a single change.
    QSignalSpy updates(grammar, &LiveGrammarState::alternativesChanged);
    QTRY_VERIFY_WITH_TIMEOUT(grammar->isComplete(), 10000);
    QVERIFY2(updates.size() >= 2, "the alternatives arrive while the reply streams");
    QCOMPARE(grammar->alternatives().size(), 2);
    // The first alternative is also the corrected text, and that text is what the history record
    // must hold.
    QCOMPARE(grammar->correctedText(), grammar->alternatives().first().expression);
    QCOMPARE(AppState::shared().statusMessage(), QStringLiteral("Ready"));
    QVERIFY(!AppState::shared().isProcessing());

    QTRY_COMPARE(stored().size(), 1); // written on the store's own thread
    const QList<HistoryRecord> records = stored();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().type, QStringLiteral("grammar"));
    QCOMPARE(records.first().originalText, sentence);
    QCOMPARE(records.first().resultText, grammar->correctedText());
    QVERIFY(m_backend.log().contains("action=grammar"));
}

void TestTextActions::translateAndWordDefinition()
{
    Desk desk;
    desk.actions.handleCapturedText(PanelTab::Translate, QStringLiteral("I live here since two years."), true, false);
    LiveTranslationState *translation = desk.panel.state->translationState();
    QTRY_VERIFY_WITH_TIMEOUT(translation->isComplete(), 10000);
    QCOMPARE(translation->alternatives().size(), 2);
    QVERIFY(translation->isRichMode());
    QVERIFY(translation->isSourceNative());
    QCOMPARE(translation->sourceLanguage(), QStringLiteral("English"));
    QCOMPARE(translation->targetLanguage(), QStringLiteral("German"));
    QTRY_COMPARE(stored(QStringLiteral("translation")).size(), 1); // written on the store's own thread
    QCOMPARE(stored(QStringLiteral("translation")).first().resultText, translation->translatedText());

    desk.actions.handleCapturedText(PanelTab::Translate, QStringLiteral(" serendipity\n"), true, false);
    // The panel isn't pinned, so the second text brought a new state. The old pointer must not be
    // used after this call.
    translation = desk.panel.state->translationState();
    QVERIFY(translation->isWordDefinition());
    QTRY_VERIFY_WITH_TIMEOUT(translation->isComplete(), 10000);
    QVERIFY(!translation->translatedText().isEmpty());
    QCOMPARE(translation->sourceLanguage(), QStringLiteral("English"));
    QCOMPARE(translation->targetLanguage(), QStringLiteral("German"));
    // Still the one record from the translation: a word definition is shown but not stored.
    QCOMPARE(stored().size(), 1);
    QVERIFY(m_backend.log().contains("action=word_definition"));
}

// The second text arrives while the first reply is still streaming into the same pinned state. The
// first request must end without an error, add nothing to the second result and leave no record.
void TestTextActions::laterTranslateSupersedesTheEarlier()
{
    Desk desk;
    desk.panel.visible = true;
    const QString first = QStringLiteral("The first sentence.");
    const QString second = QStringLiteral("The second sentence.");
    desk.actions.handleCapturedText(PanelTab::Translate, first, true, false);
    desk.panel.state->setIsPinned(true); // the same state takes the second text
    LiveTranslationState *translation = desk.panel.state->translationState();
    // Waits until the first reply has begun to show, so that the second request really interrupts
    // a stream and not one that has yet to start.
    QTRY_VERIFY(!translation->partialTranslation().isEmpty() || !translation->alternatives().isEmpty());

    desk.actions.handleCapturedText(PanelTab::Translate, second, true, false);
    QCOMPARE(desk.panel.state->translationState(), translation);
    QTRY_VERIFY_WITH_TIMEOUT(translation->isComplete(), 10000);
    QCOMPARE(translation->originalText(), second);
    QTest::qWait(100); // the earlier reply would have ended by now
    QVERIFY2(desk.panel.errors.isEmpty(), qPrintable(desk.panel.errors.join('\n')));
    QTRY_COMPARE(stored().size(), 1); // written on the store's own thread
    const QList<HistoryRecord> records = stored();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().originalText, second);
    QVERIFY(!AppState::shared().isProcessing());
}

void TestTextActions::failuresAreShown_data()
{
    QTest::addColumn<int>("tab"); // -1: a word lookup
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");

    QTest::newRow("refine, 500") << int(PanelTab::Grammar) << 500 << QByteArray("{\"error\":\"provider down\"}")
                                 << "API error (500): {\"error\":\"provider down\"}";
    QTest::newRow("translate, 500") << int(PanelTab::Translate) << 500 << QByteArray("overloaded")
                                    << "API error (500): overloaded";
    // The request itself succeeds with status 200, but the text holds no translate element. A
    // stream that ends without an alternative counts as a failure and not as an empty result.
    QTest::newRow("translate without any alternative") << int(PanelTab::Translate) << 200 << dataLine("Just some words")
                                                       << "Failed to parse response: No complete translation received";
    QTest::newRow("word lookup, 500") << -1 << 500 << QByteArray("overloaded")
                                      << "Lookup failed: API error (500): overloaded";
}

// A failed refinement or translation is reported through the panel's showError() and the status
// message. A failed word lookup stays inside the lookup's own state and leaves the panel as it
// was.
void TestTextActions::failuresAreShown()
{
    QFETCH(int, tab);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);

    Desk desk;
    const QString text = QStringLiteral("She lives here.");
    ScriptedHttpPeer peer;
    if (tab < 0) {
        // The translation itself succeeds; only the lookup fails.
        desk.actions.handleCapturedText(PanelTab::Translate, text, true, false);
        QTRY_VERIFY_WITH_TIMEOUT(desk.panel.state->translationState()->isComplete(), 10000);
        // Changed after the translation is complete, so the translation went to the real backend
        // and the peer receives lookups alone.
        qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());
        peer.setReply(status, reply, "text/plain");
        LiveWordLookupState *lookup = desk.panel.state->wordLookupState();
        desk.panel.state->requestWordLookup(QStringLiteral("lives"), text);
        QTRY_VERIFY(lookup->isComplete());
        QCOMPARE(lookup->meaningMarkdown(), message);
        QVERIFY(lookup->hasError());
        QVERIFY(!lookup->isLoading());
        QVERIFY(desk.panel.errors.isEmpty());
        QVERIFY(desk.panel.visible);
        // The same word again is asked anew.
        desk.panel.state->requestWordLookup(QStringLiteral("lives"), text);
        // Two lookups for the same word, the failed one and its repeat. A failure kept as the
        // answer would leave the count at one.
        QTRY_COMPARE(generateBodies(peer).size(), 2);
        return;
    }
    qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());
    // A success has to arrive as an event stream to reach the parser. An error is an ordinary
    // reply whose body becomes part of the message.
    if (status == 200)
        peer.setScript(ScriptedHttpPeer::chunkedStream({reply}));
    else
        peer.setReply(status, reply, "text/plain");
    desk.actions.handleCapturedText(PanelTab(tab), text, true, false);
    QTRY_COMPARE(desk.panel.errors, QStringList{message});
    QCOMPARE(AppState::shared().statusMessage(), QStringLiteral("Error occurred"));
    QVERIFY(!AppState::shared().isProcessing());
    QVERIFY(stored().isEmpty());
    // The captured text is still there to retry with.
    QCOMPARE(desk.panel.state->grammarState()->originalText(), text);
}

void TestTextActions::cancellationIsSilent()
{
    ScriptedHttpPeer peer;
    // Sends the headers and then nothing more, with the connection left open. The request stays in
    // flight until the test cancels it.
    peer.setScript({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 0}}, ScriptedHttpPeer::Ending::Stall);
    qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());
    Desk desk;
    desk.actions.handleCapturedText(PanelTab::Grammar, QStringLiteral("Stalled."), true, false);
    QTRY_COMPARE(generateBodies(peer).size(), 1);
    QVERIFY(AppState::shared().isProcessing());
    // The task is deleted after it is cancelled, and the QPointer lets the test wait for that
    // without touching freed memory.
    QPointer<RefineRequestTask> task = desk.actions.grammarTask();
    QVERIFY(task);
    QSignalSpy failed(task.data(), &TextRequestTask::failed);
    task->cancel();
    QTRY_VERIFY(!task);
    QVERIFY(failed.isEmpty());
    QVERIFY(desk.panel.errors.isEmpty());
    QVERIFY(!AppState::shared().isProcessing());
    // Cancelling puts the status back to "Ready", where a failure would have left "Error
    // occurred".
    QCOMPARE(AppState::shared().statusMessage(), QStringLiteral("Ready"));
    QVERIFY(!desk.panel.state->grammarState()->isComplete());
}

// The copy works, but all it brings is a line break. Such a capture ends without a panel, a
// request or a remembered text.
void TestTextActions::blankCaptureStartsNothing()
{
    ScriptedHttpPeer peer;
    qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());
    Desk desk(QStringLiteral("\n"));
    desk.actions.captureFromShortcut(PanelTab::Grammar);
    QTRY_COMPARE(desk.keys->posted, QList<EditChord>{EditChord::Copy});
    // Nothing will signal that a capture was dropped, so the test waits past the moment the
    // clipboard is read. Checking earlier would pass even if the blank text went on to start a
    // request.
    QTest::qWait(SelectionCapture::CopyReadDelayMs + 200);
    QCOMPARE(desk.panel.shown, 0);
    QVERIFY(desk.actions.lastCapturedText().isEmpty());
    QVERIFY(generateBodies(peer).isEmpty());
    QVERIFY(!AppState::shared().isProcessing());
    QVERIFY(stored().isEmpty());
}

void TestTextActions::resultIsStoredAfterItsPanelMovedOn_data()
{
    QTest::addColumn<int>("streamingTab");
    QTest::newRow("translation") << int(PanelTab::Translate);
    QTest::newRow("refine") << int(PanelTab::Grammar);
}

// A new capture replaces the unpinned panel while a request still streams into the old one:
// the old panel's state goes, and the finished result is stored all the same.
void TestTextActions::resultIsStoredAfterItsPanelMovedOn()
{
    QFETCH(int, streamingTab);
    const auto tab = PanelTab(streamingTab);
    // The second capture goes to the other tab on purpose. One on the same tab would supersede the
    // first request, as laterTranslateSupersedesTheEarlier() shows, and leave nothing of it to
    // store.
    const auto other = tab == PanelTab::Translate ? PanelTab::Grammar : PanelTab::Translate;
    const QString first = QStringLiteral("The first sentence is long enough to stream for a while.");
    const QString second = QStringLiteral("The second sentence.");
    Desk desk;
    desk.actions.handleCapturedText(tab, first, true, false);
    QPointer<UnifiedPanelState> firstState = desk.panel.state;
    QTRY_VERIFY(tab == PanelTab::Translate ? !firstState->translationState()->partialTranslation().isEmpty()
                        || !firstState->translationState()->alternatives().isEmpty()
                                           : !firstState->grammarState()->alternatives().isEmpty());
    // Makes sure the reply is still arriving. If it were complete, the test would no longer cover
    // a panel that is replaced in mid-stream.
    QVERIFY(tab == PanelTab::Translate ? !firstState->translationState()->isComplete()
                                       : !firstState->grammarState()->isComplete());

    desk.actions.handleCapturedText(other, second, true, false);
    // The fake lets the old state go with deleteLater(), so it disappears once the event loop runs
    // and not during the call above.
    QTRY_VERIFY(firstState.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!AppState::shared().isProcessing(), 10000);
    QVERIFY2(desk.panel.errors.isEmpty(), qPrintable(desk.panel.errors.join('\n')));
    const QString firstType = tab == PanelTab::Translate ? QStringLiteral("translation") : QStringLiteral("grammar");
    QTRY_COMPARE(stored().size(), 2); // written on the store's own thread
    const QList<HistoryRecord> firstRecords = stored(firstType);
    QCOMPARE(firstRecords.size(), 1);
    QCOMPARE(firstRecords.first().originalText, first);
    QVERIFY(!firstRecords.first().resultText.isEmpty());
    // The languages have to be on the record although the panel state that showed them no longer
    // exists.
    if (tab == PanelTab::Translate) {
        QCOMPARE(firstRecords.first().sourceLanguage, QStringLiteral("English"));
        QCOMPARE(firstRecords.first().targetLanguage, QStringLiteral("German"));
    }
    QCOMPARE(stored().size(), 2);
}

void TestTextActions::replacePastesIntoTheSourceWindow()
{
    ScriptedHttpPeer peer;
    qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());
    Desk desk(QStringLiteral("teh text"));
    desk.actions.captureFromShortcut(PanelTab::Grammar);
    QTRY_COMPARE(desk.panel.shown, 1);
    // The panel took the focus meanwhile.
    desk.activeWindow->window = WindowInfo{7, QStringLiteral("corvane"), QStringLiteral("Corvane"), 1};
    // Drops the copy chord of the capture, so that the paste is the one entry left to compare.
    desk.keys->posted.clear();

    // Happens in two steps. The panel is dismissed and window 42 is activated within the call,
    // while the paste waits until that window is reported active. Posting it at once would send
    // the keys to whichever window has the focus at that moment.
    desk.panel.state->requestReplace(QStringLiteral("the text"));
    QCOMPARE(desk.panel.dismissed, 1);
    QCOMPARE(desk.activeWindow->activated, QList<quint64>{42});
    QVERIFY(desk.keys->posted.isEmpty()); // not before the panel is gone
    // The window manager makes it active again.
    desk.activeWindow->window = WindowInfo{42, QStringLiteral("editor"), QStringLiteral("Editor"), 4242};
    QTRY_COMPARE(desk.keys->posted, QList<EditChord>{EditChord::Paste});
    // Rules out the paste message alone, since the outcome of the refine request is not part of
    // this test.
    QVERIFY(!desk.panel.errors.join(u'\n').contains(QStringLiteral("could not be pasted")));
    QCOMPARE(desk.clipboard->text, QStringLiteral("the text"));
}

// The focus left the window before the copy: no key, no request, and the user reads why.
void TestTextActions::aCaptureStoppedSaysWhy()
{
    ScriptedHttpPeer peer;
    qputenv("CORVANE_BACKEND_URL", peer.baseUrl().toLatin1());
    Desk desk(QStringLiteral("teh text"));
    // Keeps the capture waiting for the user's own keys to be let go, which opens the gap in which
    // the window can change.
    desk.keys->keysHeld = true;
    desk.actions.captureFromShortcut(PanelTab::Grammar);
    QTRY_COMPARE(desk.keys->waiting.size(), 1);
    // A different window id, 43 where the capture began in 42. After release() the capture
    // compares the two and stops before it posts a copy.
    desk.activeWindow->window = WindowInfo{43, QStringLiteral("xterm"), QStringLiteral("XTerm"), 4343};
    desk.keys->release();
    QTRY_COMPARE(desk.panel.errors.size(), 1);
    QVERIFY(desk.panel.errors.first().contains(QStringLiteral("window changed")));
    QVERIFY(desk.keys->posted.isEmpty());
    QCOMPARE(desk.panel.shown, 0);
}

void TestTextActions::tabSwitchRerunsOnlyWhenNeeded()
{
    Desk desk;
    const QString text = QStringLiteral("I live here since two years.");
    desk.actions.handleCapturedText(PanelTab::Grammar, text, true, false);
    UnifiedPanelState *state = desk.panel.state;
    QTRY_VERIFY_WITH_TIMEOUT(state->grammarState()->isComplete(), 10000);

    // The other tab holds nothing yet: it runs for the same text.
    desk.actions.switchToTab(PanelTab::Translate);
    QCOMPARE(state->selectedTab(), PanelTab::Translate);
    // Checked right after the switch: the task must exist at once, without another capture.
    QVERIFY(desk.actions.translationTask());
    QTRY_VERIFY_WITH_TIMEOUT(state->translationState()->isComplete(), 10000);
    QCOMPARE(state->translationState()->originalText(), text);

    // Both tabs are done for this text: switching back sends nothing.
    const qsizetype records = stored().size();
    desk.actions.switchToTab(PanelTab::Grammar);
    // No task means no request. The grammar result is complete for this same text, so it is shown
    // again as it stands.
    QVERIFY(!desk.actions.grammarTask());
    QCOMPARE(stored().size(), records);
}

void TestTextActions::recognizedTextIsTranslatedWithoutReplace()
{
    Desk desk;
    const QRectF area(100, 200, 300, 50);
    // An empty recognition gives a message in place of a panel, and no request is started.
    desk.actions.translateRecognizedText(QString(), area);
    QCOMPARE(desk.panel.errors, QStringList{QStringLiteral("No text recognized in the selected area.")});
    QCOMPARE(desk.panel.shown, 0);
    QVERIFY(!desk.actions.translationTask());

    desk.actions.translateRecognizedText(QStringLiteral("Text from the screen area."), area);
    QCOMPARE(desk.panel.shown, 1);
    // The selected area itself is the anchor and is passed on as an exact rectangle. A shortcut
    // capture without accessibility falls back to the pointer.
    QCOMPARE(desk.panel.anchor, area);
    QVERIFY(desk.panel.anchorFromAccessibility);
    QVERIFY(desk.panel.fittedToText);
    QCOMPARE(desk.panel.state->selectedTab(), PanelTab::Translate);
    // The text was read from the screen, so there is no selection in a source window that a result
    // could replace.
    QVERIFY(!desk.panel.state->translationState()->canReplace());
    QTRY_VERIFY_WITH_TIMEOUT(desk.panel.state->translationState()->isComplete(), 10000);
    QTRY_COMPARE(stored(QStringLiteral("translation")).size(), 1); // written on the store's own thread
}

QTEST_MAIN(TestTextActions)
#include "tst_textactions.moc"
