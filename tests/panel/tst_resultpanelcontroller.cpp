/*
 * Drives the shared ResultPanelController through its public calls, simulated keys and clicks, and
 * checks the panel, its state, the clipboard and the emitted signals. The controller, AppState,
 * the clipboard and the cursor are shared by the whole process, so what one test leaves in them is
 * there when the next begins. For that reason init() installs a new press monitor and cleanup()
 * dismisses the open panel around each test and data row. Checks with QCOMPARE or QVERIFY expect
 * an effect at once, while the QTRY forms turn the event loop until it arrives, so swapping one
 * for the other changes the rule being tested.
 */
#include "core/AppState.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/TranslationContent.h"
#include "panel/text/ResultTextView.h"
#include "panel/text/SelectableResultText.h"
#include "panel/window/ErrorView.h"
#include "panel/window/PanelGeometry.h"
#include "panel/window/ResultPanelController.h"
#include "panel/window/SelectionChip.h"
#include "panel/window/SelectionChipPresenter.h"
#include "panel/window/TabBarButton.h"
#include "panel/window/UnifiedPanelView.h"
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// The controller's rules on the offscreen platform, with presses in "other applications" from a
// fake monitor. The same panel on a real X server is in tst_resultpanelx11.
class TestResultPanelController : public QObject
{
    Q_OBJECT

    ResultPanelController &controller() { return ResultPanelController::shared(); }
    // Borrowed: init() gives the monitor to the controller and keeps this pointer so that tests
    // can send presses. It must not be deleted here, and it is set anew before each test.
    FakeOutsidePressMonitor *m_presses = nullptr;

    // Null when no panel is open, and also when the open panel holds something else, such as an
    // ErrorView, because the cast then fails. It asks the controller afresh on each call, since
    // showing a panel can replace both the window and its content.
    UnifiedPanelView *view() const
    {
        DraggablePanel *panel = ResultPanelController::shared().panel();
        return panel ? qobject_cast<UnifiedPanelView *>(panel->content()) : nullptr;
    }

    // Window activation arrives through the event loop, so it is polled before a test sends keys
    // or presses. A failed check in here returns from this helper alone: the test is marked as
    // failed, but its caller runs on.
    void showRefine(const QString &text = QStringLiteral("teh cat"), bool canReplace = true)
    {
        controller().showPanel(PanelTab::Grammar, text, canReplace, false, false);
        QVERIFY(controller().panel());
        QTRY_VERIFY(controller().panel()->isActiveWindow());
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        auto presses = std::make_unique<FakeOutsidePressMonitor>();
        // The raw pointer has to be taken before the move, which leaves the unique_ptr null.
        m_presses = presses.get();
        controller().setOutsidePressMonitor(std::move(presses));
    }
    // Runs after each test and data row, also after a failed one, so a panel left open by an early
    // return does not reach the next test. Turning the event loop lets work queued by the close
    // run first.
    void cleanup()
    {
        controller().dismiss();
        QCoreApplication::processEvents();
    }

    void reusesOnlyAVisiblePinnedPanel()
    {
        showRefine();
        // QPointers turn null if the window or state is deleted by the next show. The comparisons
        // below hold either way, as the new panel and state must differ from the old ones or from
        // null.
        QPointer<DraggablePanel> first = controller().panel();
        QPointer<UnifiedPanelState> firstState = controller().panelState();

        // Unpinned: a new window and a new state.
        controller().showPanel(PanelTab::Translate, QStringLiteral("second"), false, false, false);
        QVERIFY(controller().panel() != first.data());
        QVERIFY(controller().panelState() != firstState.data());

        // Pinned: the same window and state, emptied, with the new tab; title and pin stay.
        UnifiedPanelState *state = controller().panelState();
        // Each value set here is checked after the next show: the pin must survive, while the
        // translated text and the toast must be cleared.
        state->setIsPinned(true);
        state->setPanelTitle(QStringLiteral("English → German"));
        state->translationState()->setTranslatedText(QStringLiteral("zweite"));
        state->setShowCopiedToast(true);
        QPointer<DraggablePanel> pinned = controller().panel();
        // Created once the pinned panel is already up, so the count of 1 belongs to the reuse
        // alone: panelWillShow is emitted even when no new window is shown.
        QSignalSpy willShow(&controller(), &ResultPanelController::panelWillShow);
        controller().showPanel(PanelTab::Grammar, QStringLiteral("third"), true, false, false);
        QCOMPARE(controller().panel(), pinned.data());
        QCOMPARE(controller().panelState(), state);
        QCOMPARE(willShow.count(), 1);
        QCOMPARE(state->selectedTab(), PanelTab::Grammar);
        QCOMPARE(state->translationState()->translatedText(), QString());
        QCOMPARE(state->grammarState()->originalText(), QStringLiteral("third"));
        QVERIFY(!state->showCopiedToast());
        QVERIFY(state->isPinned());
        // The controller keeps the title; the new tab's content then writes its own.
        QTRY_COMPARE(pinned->titleLabel()->text(), QStringLiteral("Refining..."));

        // After dismiss the state, its pin and an unused anchor remain.
        controller().setAnchor(QRectF(10, 10, 50, 20), true);
        QSignalSpy closed(&controller(), &ResultPanelController::panelDidClose);
        controller().dismiss();
        QVERIFY(!controller().panel());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(controller().panelState(), state);
        QVERIFY(state->isPinned());
        QCOMPARE(controller().anchorRect(), std::optional<QRectF>(QRectF(10, 10, 50, 20)));
        // A new panel consumes it.
        state->setIsPinned(false);
        showRefine();
        // The optional is empty again, so an anchor places one new panel and cannot affect the one
        // after it.
        QVERIFY(!controller().anchorRect());
    }

    // Panels are built ahead of the shortcut; each still shows only its own capture, at the text
    // size of the moment, with the content of its tab.
    void preparedPanelsCarryNothingOver_data()
    {
        // Both rows run in the same process with the same controller, so the translate row starts
        // with whatever the refine row left prepared.
        QTest::addColumn<PanelTab>("tab");
        QTest::newRow("refine") << PanelTab::Grammar;
        QTest::newRow("translate") << PanelTab::Translate;
    }
    void preparedPanelsCarryNothingOver()
    {
        QFETCH(PanelTab, tab);
        controller().warmUp();
        controller().showPanel(tab, QStringLiteral("first capture"), true, false, false);
        UnifiedPanelState *first = controller().panelState();
        // All texts left behind here start with "first", as does the capture itself. The search
        // for that one word at the end can therefore catch a leftover from any of them.
        first->grammarState()->setCorrectedText(QStringLiteral("first correction"));
        first->grammarState()->setIsComplete(true);
        first->translationState()->setTranslatedText(QStringLiteral("first translation"));
        first->translationState()->setIsComplete(true);
        first->setShowCopiedToast(true);
        controller().dismiss();
        // The next panels are prepared meanwhile; then the text size changes.
        QTest::qWait(300);
        const qint64 size = AppState::shared().resultPanelFontSize();
        AppState::shared().setResultPanelFontSize(size + 2);

        // canReplace goes from true to false between the two captures, so a flag carried over from
        // the first would show up below.
        controller().showPanel(tab, QStringLiteral("second capture"), false, false, false);
        UnifiedPanelState *state = controller().panelState();
        QVERIFY(state != first);
        QCOMPARE(state->selectedTab(), tab);
        QCOMPARE(state->grammarState()->originalText(), QStringLiteral("second capture"));
        QVERIFY(!state->grammarState()->canReplace());
        QVERIFY(state->translationState()->translatedText().isEmpty());
        QVERIFY(!state->showCopiedToast());
        // Compares the class name as text, which works without the declaration of GrammarContent.
        // QCOMPARE compares C strings by content, not by address.
        QCOMPARE(view()->content()->metaObject()->className(),
                 tab == PanelTab::Grammar ? "GrammarContent" : "TranslationContent");
        QCOMPARE(controller().panel()->titleLabel()->text(), state->panelTitle());
        // The expected size is worked out from the changed text size, so a window prepared at the
        // old size must be resized when shown. frameSize() turns the content size into that of the
        // whole window, title bar included.
        QCOMPARE(
            controller().panel()->size(),
            DraggablePanel::frameSize(PanelGeometry::initialContentSize(int(size + 2), true, std::nullopt).toSize()));
        // findChildren() also returns hidden widgets, so old text that is in the panel but not
        // visible fails the test too. The first check needs one view whose whole text is the
        // capture; the second looks for "first" anywhere in the joined texts.
        QStringList shown;
        for (const SelectableResultText *text : controller().panel()->findChildren<SelectableResultText *>())
            shown << text->text();
        QVERIFY2(shown.contains(QStringLiteral("second capture")), qPrintable(shown.join(QLatin1Char('|'))));
        QVERIFY2(!shown.join(QLatin1Char('|')).contains(QStringLiteral("first")),
                 qPrintable(shown.join(QLatin1Char('|'))));
        // The size lives in the shared AppState, so it is put back for the rows and tests that
        // follow.
        AppState::shared().setResultPanelFontSize(size);
    }

    // Each tab keeps one window: hidden on close and shown again for that tab's next capture, with
    // a new view and state inside. A view left in a hidden window goes with its state, and a state
    // kept after its panel closed no longer writes into the window.
    void tabWindowIsReused()
    {
        showRefine(QStringLiteral("first"));
        QPointer<DraggablePanel> refineWindow = controller().panel();
        // Held just to compare addresses later: the same backing store after the window is shown
        // again means that its drawing buffer was not made anew.
        const QBackingStore *buffer = refineWindow->backingStore();
        QVERIFY(buffer);
        QPointer<UnifiedPanelState> firstState = controller().panelState();
        QPointer<QWidget> firstView = refineWindow->content();

        controller().showPanel(PanelTab::Translate, QStringLiteral("second"), true, false, false);
        QVERIFY(controller().panel() != refineWindow.data());
        // Two conditions in one: the QPointer is still set, so the window was not deleted, and it
        // is hidden.
        QVERIFY(refineWindow && !refineWindow->isVisible());
        // The state is deleted in a later turn of the event loop, hence the polling. The view is
        // then checked without a wait, because it must be gone by the time its state is.
        QTRY_VERIFY(!firstState);
        QVERIFY(!firstView);

        controller().dismiss();
        showRefine(QStringLiteral("third"));
        QCOMPARE(controller().panel(), refineWindow.data());
        QCOMPARE(refineWindow->backingStore(), buffer);
        UnifiedPanelState *third = controller().panelState();
        QVERIFY(view() && view()->state() == third);
        QCOMPARE(third->grammarState()->originalText(), QStringLiteral("third"));
        QCOMPARE(refineWindow->titleLabel()->text(), third->panelTitle());

        controller().dismiss();
        // Gives work that follows a close time to run. The controller must still hold the third
        // state after it, yet a title written to that state must no longer reach the label of the
        // hidden window.
        QTest::qWait(300);
        QCOMPARE(controller().panelState(), third);
        third->setPanelTitle(QStringLiteral("stale title"));
        QVERIFY(refineWindow->titleLabel()->text() != QStringLiteral("stale title"));
        showRefine(QStringLiteral("fourth"));
        QCOMPARE(controller().panel(), refineWindow.data());
        QCOMPARE(refineWindow->titleLabel()->text(), controller().panelState()->panelTitle());
        // The window has held the first, third and fourth views by now. Exactly one may be left,
        // otherwise old views would pile up inside the reused window.
        QCOMPARE(refineWindow->findChildren<UnifiedPanelView *>().size(), 1);
    }

    void titleFollowsState()
    {
        showRefine();
        // No event loop turn lies between the setter and the check, so the label has to hold the
        // title as soon as setPanelTitle() returns.
        controller().panelState()->setPanelTitle(QStringLiteral("Refining..."));
        QCOMPARE(controller().panel()->titleLabel()->text(), QStringLiteral("Refining..."));
    }

    void primaryAction_data()
    {
        // The tab travels as an int and is cast back to PanelTab in the test. The "complete" and
        // "wordDefinition" columns are written to the translation state alone, so they do not
        // matter to the refine rows.
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("canReplace");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("wordDefinition");
        QTest::addColumn<QString>("outcome"); // "none", "replace" or "copy"
        const int refine = int(PanelTab::Grammar);
        const int translate = int(PanelTab::Translate);
        // The captured text is "teh cat" in all rows. For refine, a changed result replaces it; an
        // unchanged one does nothing if the selection could be replaced, since that would change
        // nothing, and is copied if it could not.
        QTest::newRow("refine changed") << refine << true << "the cat" << true << false << "replace";
        QTest::newRow("refine unchanged replaceable") << refine << true << "teh cat" << true << false << "none";
        QTest::newRow("refine unchanged not replaceable") << refine << false << "teh cat" << true << false << "copy";
        // With canReplace false, a result that differs from the original would otherwise be
        // copied. Blank text must be ruled out before that choice.
        QTest::newRow("refine blank") << refine << false << " \n " << true << false << "none";
        QTest::newRow("translate complete") << translate << true << "die Katze" << true << false << "replace";
        QTest::newRow("translate not replaceable") << translate << false << "die Katze" << true << false << "copy";
        QTest::newRow("translate streaming") << translate << true << "die" << false << false << "none";
        // Complete and replaceable, yet copied: a word definition must not overwrite the selected
        // word.
        QTest::newRow("word definition") << translate << true << "cat: a small animal" << true << true << "copy";
    }
    void primaryAction()
    {
        QFETCH(int, tab);
        QFETCH(bool, canReplace);
        QFETCH(QString, result);
        QFETCH(bool, complete);
        QFETCH(bool, wordDefinition);
        QFETCH(QString, outcome);
        controller().showPanel(PanelTab(tab), QStringLiteral("teh cat"), canReplace, false, false);
        UnifiedPanelState *state = controller().panelState();
        // Both states get the same result, so the selected tab alone decides which one the action
        // reads and which rules apply.
        state->grammarState()->setCorrectedText(result);
        state->translationState()->setTranslatedText(result);
        state->translationState()->setIsComplete(complete);
        state->translationState()->setIsWordDefinition(wordDefinition);
        // The clipboard outlives a row, so it gets a known text first. Without it, a copy left by
        // an earlier row could pass for one made by this row, or hide that nothing was copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QSignalSpy replaced(&controller(), &ResultPanelController::replaceRequested);

        // The return value is true for a replacement as well as for a copy, so the signal count
        // and the clipboard are needed to tell them apart.
        QCOMPARE(controller().performPrimaryAction(), outcome != QLatin1String("none"));
        QCOMPARE(replaced.count(), outcome == QLatin1String("replace") ? 1 : 0);
        // first() needs a recorded signal, so the argument is read just in the rows that expect
        // one; the count above has already been checked by then.
        if (outcome == QLatin1String("replace"))
            QCOMPARE(replaced.first().first().toString(), result);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 outcome == QLatin1String("copy") ? result : QStringLiteral("before"));
        QCOMPARE(state->showCopiedToast(), outcome == QLatin1String("copy"));
    }

    void keys()
    {
        showRefine();
        UnifiedPanelState *state = controller().panelState();
        state->grammarState()->setCorrectedText(QStringLiteral("the cat"));
        QSignalSpy replaced(&controller(), &ResultPanelController::replaceRequested);
        // Enter on the keypad is a different key from Return and carries a modifier, but must
        // still run the primary action. The panel stays open after the request, as the next key is
        // sent to it.
        QTest::keyClick(controller().panel(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(replaced.count(), 1);
        QTest::keyClick(controller().panel(), Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(!controller().panel());

        // The error panel knows only Escape.
        controller().showError(QStringLiteral("API error (500): boom"));
        QTRY_VERIFY(controller().panel()->isActiveWindow());
        QTest::keyClick(controller().panel(), Qt::Key_Return);
        // The same spy is still counting, so 1 means that Return on the error panel added nothing
        // to the keypad press above.
        QCOMPARE(replaced.count(), 1);
        const int fontSize = int(AppState::shared().resultPanelFontSize());
        QTest::keyClick(controller().panel(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(int(AppState::shared().resultPanelFontSize()), fontSize);
        QTest::keyClick(controller().panel(), Qt::Key_Escape);
        QVERIFY(!controller().panel());
    }

    void errorPanelKeepsState()
    {
        showRefine();
        controller().panelState()->setIsPinned(true);
        controller().panelState()->setPanelTitle(QStringLiteral("Refined"));
        controller().showError(QStringLiteral("Invalid response from server"));
        DraggablePanel *panel = controller().panel();
        // The error panel takes its title from the state of the panel it replaced, so showing an
        // error must not reset that state.
        QCOMPARE(panel->titleLabel()->text(), QStringLiteral("Refined"));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("errorMessage"))->text(),
                 QStringLiteral("Invalid response from server"));
        // Pinned: a press elsewhere leaves it open.
        QTest::qWait(PanelGeometry::outsideClickGraceMs + 20);
        QCursor::setPos(panel->geometry().bottomRight() + QPoint(50, 50));
        m_presses->press(QCursor::pos());
        QVERIFY(controller().panel());
        qobject_cast<ErrorView *>(panel->content())->dismissButton()->click();
        QVERIFY(!controller().panel());
    }

    // Of the four presses, the first three each leave one reason for the panel to stay: the grace
    // period, the slop, then the pin. The last has none of them and closes it. A new case should
    // also change one condition at a time, or it is unclear which rule held.
    void outsidePress()
    {
        showRefine();
        QVERIFY(m_presses->isWatching());
        const QRect frame = controller().panel()->frameGeometry();
        // Too soon after showing.
        QCursor::setPos(frame.topLeft() - QPoint(40, 40));
        m_presses->press(QCursor::pos());
        QVERIFY(controller().panel());
        QTest::qWait(PanelGeometry::outsideClickGraceMs + 20);
        // Within the slop of the edge.
        QCursor::setPos(frame.topLeft() - QPoint(4, 0));
        m_presses->press(QCursor::pos());
        QVERIFY(controller().panel());
        controller().panelState()->setIsPinned(true);
        QCursor::setPos(frame.topLeft() - QPoint(40, 40));
        m_presses->press(QCursor::pos());
        QVERIFY(controller().panel());
        controller().panelState()->setIsPinned(false);
        m_presses->press(QCursor::pos());
        QVERIFY(!controller().panel());
        // The monitor watches while a panel is open and must stop when the panel closes.
        QVERIFY(!m_presses->isWatching());
    }

    void copiedToastGoesAfterFirstCopy()
    {
        showRefine();
        UnifiedPanelState *state = controller().panelState();
        // Two changes are expected in total, one on and one off. The second copy comes while the
        // toast is already showing, so it must not add a third.
        QSignalSpy toast(state, &UnifiedPanelState::showCopiedToastChanged);
        QElapsedTimer clock;
        clock.start();
        controller().copyToPasteboard(QStringLiteral("one"));
        QTest::qWait(500);
        controller().copyToPasteboard(QStringLiteral("two"));
        QVERIFY(state->showCopiedToast());
        QTRY_VERIFY_WITH_TIMEOUT(!state->showCopiedToast(), 3000);
        // The clock runs from the first copy. If the second copy, 500 ms later, restarted the
        // toast's time, the toast would go about 500 ms later than it does now and miss this
        // limit. The clipboard still takes the second text.
        QVERIFY(clock.elapsed() < 1900);
        QCOMPARE(toast.count(), 2);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("two"));
    }

    void tabBar()
    {
        controller().showPanel(PanelTab::Translate, QStringLiteral("cat"), true, false, false);
        UnifiedPanelView *panelView = view();
        QVERIFY(panelView->tabButton(PanelTab::Translate)->isSelected());
        QVERIFY(!panelView->tabButton(PanelTab::Grammar)->isSelected());
        QSignalSpy switched(&controller(), &ResultPanelController::tabSwitchRequested);
        QSignalSpy changed(controller().panelState(), &UnifiedPanelState::selectedTabChanged);
        QPointer<QWidget> translateContent = panelView->content();
        // A click on the tab that is already selected must do nothing, neither request a switch
        // nor write to the state.
        QTest::mouseClick(panelView->tabButton(PanelTab::Translate), Qt::LeftButton);
        QCOMPARE(switched.count(), 0);
        QCOMPARE(changed.count(), 0);
        QTest::mouseClick(panelView->tabButton(PanelTab::Grammar), Qt::LeftButton);
        QCOMPARE(switched.count(), 1);
        QCOMPARE(switched.first().first().value<PanelTab>(), PanelTab::Grammar);
        QVERIFY(panelView->tabButton(PanelTab::Grammar)->isSelected());
        // The old tab's content is deleted rather than kept hidden, but in a later turn of the
        // event loop, hence the polling.
        QTRY_VERIFY(!translateContent);
    }

    void composerRules_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("sendable");
        const int ask = int(ResultSelectionAction::Kind::Ask);
        const int quote = int(ResultSelectionAction::Kind::Quote);
        // The limit counts Unicode scalars, not QString units. The emoji is one scalar stored as
        // two UTF-16 units, so this text has size() 12001 but 11999 + 1 = 12000 scalars and may be
        // sent. One more letter makes 12001 scalars, which is too many for both kinds.
        const QString full = QString(11999, QLatin1Char('a')) + QString::fromUtf8("😀");
        QTest::newRow("ask empty") << ask << QString() << false;
        QTest::newRow("ask blank") << ask << QStringLiteral("  \n ") << false;
        QTest::newRow("ask note") << ask << QStringLiteral("why?") << true;
        // A quote can go without a note, so a blank draft is accepted here, while a question needs
        // some text.
        QTest::newRow("quote blank") << quote << QStringLiteral("  ") << true;
        QTest::newRow("12000 scalars") << ask << full << true;
        QTest::newRow("12001 scalars") << ask << full + QLatin1Char('b') << false;
        QTest::newRow("12001 scalars quote") << quote << full + QLatin1Char('b') << false;
    }
    void composerRules()
    {
        QFETCH(int, kind);
        QFETCH(QString, draft);
        QFETCH(bool, sendable);
        QCOMPARE(InlineSelectionComposer::canSend(ResultSelectionAction::Kind(kind), draft), sendable);
    }

    void askFromSelection()
    {
        // A complete translation offers questions on a selection of its original.
        controller().showPanel(PanelTab::Translate, QStringLiteral("The quick brown fox jumps."), true, false, false);
        QTRY_VERIFY(controller().panel() && controller().panel()->isActiveWindow());
        LiveTranslationState *translation = controller().panelState()->translationState();
        translation->setSourceLanguage(QStringLiteral("English"));
        translation->setTargetLanguage(QStringLiteral("German"));
        translation->setTranslatedText(QStringLiteral("Der schnelle braune Fuchs springt."));
        translation->setIsComplete(true);
        // findChild() searches below a widget and never returns the widget itself. The cast that
        // follows covers the case where the view's content is the TranslationContent directly; the
        // text view is looked up in the same two steps.
        auto *content = view()->content()->findChild<TranslationContent *>();
        if (!content)
            content = qobject_cast<TranslationContent *>(view()->content());
        QVERIFY(content);
        content->flush();
        ResultTextView *text = content->originalText()->findChild<ResultTextView *>();
        if (!text)
            text = qobject_cast<ResultTextView *>(content->originalText());
        QVERIFY(text);
        // The selection is given as positions in the view's own string, so that string has to hold
        // the original before a range is set.
        QTRY_VERIFY(text->string().contains(QLatin1String("quick")));
        // Start and length, not start and end: "The " takes positions 0 to 3, and "quick brown" is
        // 5 + 1 + 5 = 11 characters long.
        text->setSelectedRange({4, 11}); // "quick brown"
        text->selectionAction()->showChip(text, ResultSelectionAction::Kind::Ask);
        SelectionChipPresenter *presenter = SelectionChipPresenter::instance();
        QVERIFY(presenter && presenter->chipWindow());
        QTRY_VERIFY(presenter->chipWindow()->isVisible());
        presenter->showComposer();
        QVERIFY(presenter->composer());
        // The field is still empty, and an empty question cannot be sent.
        QVERIFY(!presenter->composer()->sendButton()->isEnabled());
        QSignalSpy asked(&controller(), &ResultPanelController::askAssistantRequested);
        // The spaces around the draft are there to be trimmed: the signal must carry "why brown?"
        // as its second argument.
        presenter->composer()->field()->setText(QStringLiteral("  why brown? "));
        QTest::keyClick(presenter->composer()->field(), Qt::Key_Return);
        QCOMPARE(asked.count(), 1);
        const auto context = asked.first().first().value<AssistantContext>();
        QCOMPARE(context.selection, std::optional<QString>(QStringLiteral("quick brown")));
        // The selection was made in the original text, not in the translation, and the context has
        // to say so. It carries the full translation along with the selected words.
        QCOMPARE(context.selectedFrom, std::optional(AssistantContext::SelectionSource::Original));
        QCOMPARE(context.translation, std::optional<QString>(QStringLiteral("Der schnelle braune Fuchs springt.")));
        QCOMPARE(asked.first().at(1).toString(), QStringLiteral("why brown?"));
        QVERIFY(!presenter->chipWindow());
        // An ask keeps the selection.
        QCOMPARE(text->selectedRange().length, 11);

        // Closing the panel takes a showing chip with it.
        text->selectionAction()->showChip(text, ResultSelectionAction::Kind::Ask);
        QVERIFY(presenter->chipWindow());
        controller().dismiss();
        QTRY_VERIFY(!presenter->chipWindow());
    }
};

// The test class is declared in this .cpp with Q_OBJECT, so its moc output has to be included
// after it; without that include the meta-object code is missing and the program does not link.
QTEST_MAIN(TestResultPanelController)
#include "tst_resultpanelcontroller.moc"
