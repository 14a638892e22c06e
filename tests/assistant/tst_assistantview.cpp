/*
 * Drives the assistant window and its widgets with synthetic mouse, wheel and button input, then
 * reads the widgets, the model and the chat files to check the outcome. init() resets the user
 * folders and makes a scripted HTTP peer before each test function or data row; openView() saves
 * fixture chats, builds the model and the view on it and waits until loading is done. Tests that
 * stream a reply script the peer first, then set a draft and send; others build turn, thought or
 * image views in a plain host widget without the model. Loading, decoding and layout finish
 * through the event loop, so such results are polled or awaited. cleanup() takes the view down
 * before the model it refers to.
 */
#include "assistant/engine/AssistantModel.h"
#include "assistant/engine/AttachmentImage.h"
#include "assistant/engine/ImageDecoding.h"
#include "assistant/sources/AssistantSiteIcon.h"
#include "assistant/sources/AssistantSourcesPanel.h"
#include "assistant/sources/AssistantSourcesView.h"
#include "assistant/sources/SourceLinkRow.h"
#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIconButtonFace.h"
#include "assistant/window/AssistantChatRow.h"
#include "assistant/window/AssistantChatSelection.h"
#include "assistant/window/AssistantChatSidebar.h"
#include "assistant/window/AssistantEmptyState.h"
#include "assistant/window/AssistantHeader.h"
#include "assistant/window/AssistantImagePreview.h"
#include "assistant/window/AssistantReferenceView.h"
#include "assistant/window/AssistantThoughtView.h"
#include "assistant/window/AssistantTranscript.h"
#include "assistant/window/AssistantTurnView.h"
#include "assistant/window/AssistantView.h"
#include "core/HistoryStore.h"
#include "panel/text/AssistantPalette.h"
#include "panel/text/SelectableChatText.h"
#include "support/CraftedImages.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

namespace {
// Builds a chat in memory; nothing is stored until a caller saves it through the model. A larger
// index gives an older chat, so that with the newest listed first, sidebar row i stands for
// fixture i.
AssistantChat fixtureChat(int index, int turns = 1)
{
    AssistantChat chat;
    // One minute apart: chat 0 gets 1.7e9 seconds, chat 1 gets 1.7e9 - 60. Distinct times keep the
    // order of the rows definite.
    chat.updatedAt = RefDate::fromUnixSeconds(1.7e9 - index * 60);
    for (int t = 0; t < turns; ++t) {
        AssistantTurn turn;
        // The chat and turn numbers in the question let a test tell from the shown text alone
        // which chat and which turn a view belongs to.
        turn.question = QStringLiteral("Chat %1 question %2").arg(index).arg(t);
        turn.reply.text = QStringLiteral("A reply with **bold** text and a list:\n\n- one\n- two\n- three\n\n"
                                         "Another paragraph that runs long enough to wrap across the column once or "
                                         "twice, so the transcript grows tall.");
        turn.reply.summary = QStringLiteral("Thinking about chat %1").arg(index);
        turn.createdAt = chat.updatedAt;
        chat.turns.append(turn);
    }
    return chat;
}

// Window, base and button share one background colour and the three text roles share one
// contrasting colour. Roles not set here keep what a default QPalette gives them.
QPalette themed(bool dark)
{
    QPalette palette;
    const QColor window = dark ? QColor(0x20, 0x22, 0x26) : QColor(0xf6, 0xf6, 0xf6);
    const QColor text = dark ? QColor(0xee, 0xee, 0xee) : QColor(0x1a, 0x1a, 0x1a);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Button, window);
    return palette;
}

// A failed QVERIFY here returns from this helper alone: the test is marked as failed, but its
// caller carries on with the next statement.
void saveShot(QWidget &widget, const QString &name)
{
    QDir().mkpath(TestEnv::outputDir());
    QVERIFY(widget.grab().save(TestEnv::outputDir() + "/" + name + ".png"));
}

// A mouse event delivered as the window system would, to the widget under the point.
void mouse(QWidget *list, QEvent::Type type, const QPoint &pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The target is looked up anew for each event, with no mouse grab imitated, so a move or
    // release goes to whatever lies under its own point. A point outside the list, such as y =
    // 900, finds no child and goes to the list itself with that outside position.
    QWidget *target = list->childAt(pos) ? list->childAt(pos) : list;
    // Positions are given in the list's coordinates, but the receiving child expects its own.
    // Going through global coordinates converts them and also supplies the global position the
    // event carries.
    const QPointF global = list->mapToGlobal(QPointF(pos));
    // As in real events, a move names no button of its own but reports the left one as held, while
    // a release names the left button and reports none held. Code that checks buttons() during a
    // drag depends on this.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, target->mapFromGlobal(global), target->mapFromGlobal(global), global, button, buttons,
                      modifiers);
    QApplication::sendEvent(target, &event);
}

// Sends one wheel event to the middle of the area's viewport, where Qt delivers real ones.
// Positive angles scroll up and negative ones towards the end; 120 is one notch.
void wheel(QAbstractScrollArea *area, int angle)
{
    const QPointF pos(area->viewport()->width() / 2.0, area->viewport()->height() / 2.0);
    QWheelEvent event(pos, area->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &event);
}
}

// Stands in for the desktop's browser: QDesktopServices calls the handler's slot by its name, so
// open() has to remain a slot with this exact name and a QUrl argument. Opened links are only
// recorded, in order.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// The assistant window with fixture chats: the sidebar's selection rules and deletion, the
// transcript following a scripted reply, the practice action and both palettes.
class TestAssistantView : public QObject
{
    Q_OBJECT

    std::unique_ptr<AssistantModel> m_model;
    // Built on a reference to the model, so it must be destroyed first. The order of these two
    // members ensures that, and cleanup() does the same explicitly.
    std::unique_ptr<AssistantView> m_view;
    // Made in init() and deleted in cleanup(), although it has this object as parent, so each test
    // talks to a peer of its own. The pointer is not cleared after deletion and is valid only
    // between those two calls.
    ScriptedHttpPeer *m_peer = nullptr;

    void openView(int chats, int turns = 1);
    QList<int> selectedRows() const;

private Q_SLOTS:
    void init();
    void cleanup();
    void selectionByRow_data();
    void selectionByRow();
    void ctrlClickToggles();
    void deleteChats_data();
    void deleteChats();
    void sidebarHidesAndShows();
    void followsTheStreamingReply();
    void practice_data();
    void practice();
    void palettes();
    void opensOnlyWebLinks();
    void turnParts();
    void thoughtStates();
    void sourcesUnderReplies();
    void sourcesWhileStreaming();
    void storedImagesDecodeWithinBounds_data();
    void storedImagesDecodeWithinBounds();
    void storedImagesDecodeOffTheWindowThread();
    void singleImageTakesItsShape_data();
    void singleImageTakesItsShape();
    void previewsGoneBeforeTheirDecode();
    void transcriptShowsWhatIsStored();
    void newChatKeepsItsPlace_data();
    void newChatKeepsItsPlace();
};

// Qt Test calls this before each test function and again before each data row, so chats saved by
// one row are not found by the next.
void TestAssistantView::init()
{
    TestEnv::resetUserFolders();
    m_peer = new ScriptedHttpPeer(this);
    // The address is put in the environment before the test makes its model, which directs the
    // requests of this run to the peer.
    qputenv("CORVANE_BACKEND_URL", m_peer->baseUrl().toUtf8());
}

// Runs after failed tests too, when a check may have returned before a view or model was made;
// resetting an empty pointer does nothing. The view goes first because it refers to the model, and
// the peer goes once no model is left to use it.
void TestAssistantView::cleanup()
{
    m_view.reset();
    m_model.reset();
    delete m_peer;
    // The history store is shared by the whole process. Without this, the container that
    // practice() opens would still be there for the rows and tests after it.
    HistoryStore::shared().setContainer(nullptr);
}

// Saves the chats, shows the view and leaves an unsaved new chat open, so tests start with no row
// highlighted. The checks in here return from this helper only, so after a failure the calling
// test goes on with whatever had been set up.
void TestAssistantView::openView(int chats, int turns)
{
    m_model = std::make_unique<AssistantModel>(QUuid::createUuid());
    for (int i = 0; i < chats; ++i)
        QVERIFY(m_model->save(fixtureChat(i, turns)));
    // Made after the chats are saved and without a parent, so the unique_ptr is its sole owner.
    m_view = std::make_unique<AssistantView>(*m_model, nullptr);
    m_view->resize(900, 640);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // Loading finishes through the event loop. The row count is compared only afterwards, since
    // until then the sidebar may not list the saved chats.
    QTRY_VERIFY(m_model->hasLoaded());
    QCOMPARE(m_view->sidebar()->rowCount(), chats);
    // Loading opens the newest chat; start from a new one, which no row stands for.
    m_model->select(AssistantChat::newChat());
}

// Reads what the rows show, not the selection the view stores. The two differ after a plain click,
// when the open chat's row is highlighted although no explicit selection exists.
QList<int> TestAssistantView::selectedRows() const
{
    QList<int> rows;
    for (int i = 0; i < m_view->sidebar()->rowCount(); ++i) {
        if (m_view->sidebar()->row(i)->isSelected())
            rows.append(i);
    }
    return rows;
}

void TestAssistantView::selectionByRow_data()
{
    // The positions are in the list's coordinates and may lie outside it. With a pitch of 36, y =
    // 40 falls in row 1, y = 80 in row 2 and y = 150 in row 4; row 0 covers 0 to 32, so y = 34 is
    // in the gap beneath it.
    QTest::addColumn<int>("pressY");
    QTest::addColumn<int>("moveY");
    QTest::addColumn<int>("releaseY");
    QTest::addColumn<int>("opened"); // row of the chat shown afterwards, -1: the one before
    QTest::addColumn<QList<int>>("selected"); // rows shown selected
    QTest::addColumn<bool>("explicitSelection");

    // Rows are 33 high with 3 between them: a row every 36 pixels.
    QTest::newRow("click opens the row") << 40 << 40 << 40 << 1 << QList<int>{1} << false;
    QTest::newRow("gap under a row names that row") << 34 << 34 << 34 << 0 << QList<int>{0} << false;
    QTest::newRow("the press decides, not the release") << 80 << 83 << 83 << 2 << QList<int>{2} << false;
    QTest::newRow("4 pixels is still a click") << 10 << 14 << 14 << 0 << QList<int>{0} << false;
    QTest::newRow("5 pixels is a drag") << 10 << 15 << 15 << -1 << QList<int>{0} << true;
    QTest::newRow("drag selects a range") << 10 << 80 << 80 << -1 << QList<int>{0, 1, 2} << true;
    QTest::newRow("drag upwards") << 150 << 50 << 50 << -1 << QList<int>{1, 2, 3, 4} << true;
    QTest::newRow("release outside the list opens nothing") << 40 << 40 << 900 << -1 << QList<int>{} << false;
}

// Plays one press, move and release over six chats and checks three separate results: which chat
// is open, which rows look selected, and whether the view holds an explicit selection. A click
// leaves the last one unset and the row is highlighted for its open chat; a drag sets it and opens
// nothing.
void TestAssistantView::selectionByRow()
{
    QFETCH(int, pressY);
    QFETCH(int, moveY);
    QFETCH(int, releaseY);
    QFETCH(int, opened);
    QFETCH(QList<int>, selected);
    QFETCH(bool, explicitSelection);

    openView(6);
    // The view opens on a new chat, which is listed nowhere: no row is highlighted.
    QCOMPARE(selectedRows(), QList<int>{});
    // Remembered because rows with opened = -1 expect the chat shown before the gesture to be
    // still the current one.
    const QUuid before = m_model->current().id;
    QWidget *list = m_view->sidebar()->list();
    mouse(list, QEvent::MouseButtonPress, {60, pressY});
    mouse(list, QEvent::MouseMove, {60, moveY});
    mouse(list, QEvent::MouseButtonRelease, {60, releaseY});

    // Row numbers index chats() directly, since the sidebar lists the chats in the model's order.
    if (opened < 0)
        QCOMPARE(m_model->current().id, before);
    else
        QCOMPARE(m_model->current().id, m_model->chats().at(opened).id);
    QCOMPARE(selectedRows(), selected);
    QCOMPARE(m_view->chatSelection().has_value(), explicitSelection);
}

// Starts from an ordinary click, so that row 1 is highlighted merely as the open chat, then
// changes the highlighted rows with Ctrl and finally checks that a pending request locks the list.
void TestAssistantView::ctrlClickToggles()
{
    openView(4);
    AssistantChatSidebar *sidebar = m_view->sidebar();
    QTest::mouseClick(sidebar->row(1), Qt::LeftButton, Qt::NoModifier, {40, 10});
    QCOMPARE(m_model->current().id, m_model->chats().at(1).id);
    QCOMPARE(selectedRows(), QList<int>{1});

    // Ctrl-click passes the selection by and toggles the row; the open chat stays.
    QTest::mouseClick(sidebar->row(3), Qt::LeftButton, Qt::ControlModifier, {40, 10});
    // The toggle starts from what was highlighted: the open row 1 joins row 3 in the selection
    // although it had not been picked with Ctrl itself.
    QCOMPARE(selectedRows(), (QList<int>{1, 3}));
    QCOMPARE(m_model->current().id, m_model->chats().at(1).id);
    QTest::mouseClick(sidebar->row(1), Qt::LeftButton, Qt::ControlModifier, {40, 10});
    QTest::mouseClick(sidebar->row(3), Qt::LeftButton, Qt::ControlModifier, {40, 10});
    QCOMPARE(selectedRows(), QList<int>{});
    // An explicit selection that is empty differs from having none. Chat 1 is still open here, yet
    // its row is not highlighted; with no explicit selection it would be.
    QVERIFY(m_view->chatSelection() && m_view->chatSelection()->isEmpty());
    QTest::mouseClick(sidebar->row(2), Qt::LeftButton, Qt::ControlModifier, {40, 10});
    QCOMPARE(selectedRows(), QList<int>{2});

    // While a reply streams the list takes nothing.
    m_peer->setScript(ScriptedHttpPeer::chunkedStream({}, 2000), ScriptedHttpPeer::Ending::Stall);
    // The list may hold a chat as a summary whose turns are read later. Sending waits until that
    // is done.
    QTRY_VERIFY(!m_model->current().isSummary()); // the open chat's turns have been read
    m_model->setDraft(QStringLiteral("Question"));
    m_model->send();
    QVERIFY(m_model->pending());
    // The script set above supplies no pieces and stalls, so the request is still pending while
    // the locked controls and the click on the list are checked.
    QVERIFY(!sidebar->newChatButton()->isEnabled());
    QVERIFY(!sidebar->selection()->isEnabled());
    const QUuid shown = m_model->current().id;
    mouse(sidebar->list(), QEvent::MouseButtonPress, {60, 10});
    mouse(sidebar->list(), QEvent::MouseButtonRelease, {60, 10});
    QCOMPARE(m_model->current().id, shown);
    // Nothing else would end the stalled request. Waiting for it to finish leaves no request in
    // flight when cleanup() removes the view, the model and the peer.
    m_model->cancelRequest();
    QTRY_VERIFY(!m_model->pending());
}

// There are five chats, so the last column is 5 less the number deleted: 4 after one, 2 after
// three, 5 after a cancel. What is deleted depends on where the menu opens: a row within the
// selection stands for the whole selection, a row outside it for itself alone.
void TestAssistantView::deleteChats_data()
{
    QTest::addColumn<QList<int>>("selection"); // rows selected before the menu opens
    QTest::addColumn<int>("menuRow");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("menuText");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("left");

    QTest::newRow("one chat") << QList<int>{} << 2 << true << "Delete Chat"
                              << "Delete this chat?"
                              << "Delete Chat" << 4;
    QTest::newRow("three selected") << QList<int>{1, 2, 3} << 2 << true << "Delete 3 Chats"
                                    << "Delete 3 chats?"
                                    << "Delete 3 Chats" << 2;
    QTest::newRow("unselected row beside a selection") << QList<int>{1, 2, 3} << 0 << true << "Delete Chat"
                                                       << "Delete this chat?"
                                                       << "Delete Chat" << 4;
    QTest::newRow("cancelled") << QList<int>{1, 2, 3} << 1 << false << "Delete 3 Chats"
                               << "Delete 3 chats?"
                               << "Delete 3 Chats" << 5;
}

// Goes the whole way from the row's menu through the confirmation dialog, then compares the model,
// the sidebar and the stored files, which must agree on how many chats remain.
void TestAssistantView::deleteChats()
{
    QFETCH(QList<int>, selection);
    QFETCH(int, menuRow);
    QFETCH(bool, confirm);
    QFETCH(QString, menuText);
    QFETCH(QString, title);
    QFETCH(QString, button);
    QFETCH(int, left);

    openView(5);
    // selectChatRange() takes vertical positions, not row numbers. Five pixels into a row is
    // inside it: rows 1 and 3 become 41 and 113, which selects 1, 2 and 3.
    if (!selection.isEmpty())
        m_view->selectChatRange(selection.first() * 36 + 5, selection.last() * 36 + 5);
    QCOMPARE(selectedRows(), selection);

    // Made with no parent, so the menu belongs to this pointer and is deleted at the end of the
    // test.
    std::unique_ptr<QMenu> menu(m_view->sidebar()->makeRowMenu(menuRow, nullptr));
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), menuText);
    menu->actions().first()->trigger();

    // trigger() returns while the dialog is still up, so it can be examined and answered from
    // here. A dialog that blocked in exec() would keep the test from reaching this line.
    QMessageBox *dialog = m_view->deleteDialog();
    QVERIFY(dialog);
    QVERIFY(m_view->chatsToDelete());
    QCOMPARE(dialog->text(), title);
    // Found by its role and not by its text, because the text is one of the things compared below.
    QAbstractButton *remove = nullptr;
    for (QAbstractButton *b : dialog->buttons()) {
        if (dialog->buttonRole(b) == QMessageBox::DestructiveRole)
            remove = b;
    }
    QVERIFY(remove);
    QCOMPARE(remove->text(), button);
    if (confirm)
        remove->click();
    else
        dialog->button(QMessageBox::Cancel)->click();
    // The dialog goes through the event loop after the click, so its disappearance is polled. The
    // counts are read after that.
    QTRY_VERIFY(!m_view->deleteDialog());
    QVERIFY(!m_view->chatsToDelete());
    QCOMPARE(m_model->chats().size(), left);
    QCOMPARE(m_view->sidebar()->rowCount(), left);
    // Counts the files as well: a chat that left the list but stayed on disk would come back at
    // the next load.
    QCOMPARE(QDir(m_model->chatsDirectory()).entryList({"*.json"}, QDir::Files).size(), left);
    // None of the selected chats are left after confirming their deletion, so nothing stays selected.
    if (confirm && menuText != QLatin1String("Delete Chat"))
        QVERIFY(!m_view->chatSelection());
}

// Hides and shows the sidebar from the header. The header offers its own new-chat button only
// while the sidebar, which has one too, is hidden.
void TestAssistantView::sidebarHidesAndShows()
{
    openView(3);
    AssistantHeader *header = m_view->header();
    QCOMPARE(header->sidebarToggle()->text(), QStringLiteral("Hide chat sidebar"));
    QVERIFY(header->newChatButton()->isHidden());
    QCOMPARE(header->titleLabel()->text(), QStringLiteral("New chat"));

    QTest::mouseClick(header->sidebarToggle(), Qt::LeftButton, Qt::NoModifier, {2, 2}); // a corner of the tile
    // The state, the toggle's text and the header button change within the click, whereas the
    // column itself may take longer to hide and is polled below.
    QVERIFY(!m_view->showsSidebar());
    QCOMPARE(header->sidebarToggle()->text(), QStringLiteral("Show chat sidebar"));
    QVERIFY(!header->newChatButton()->isHidden());
    QTRY_VERIFY(m_view->sidebarColumn()->isHidden());
    saveShot(*m_view, QStringLiteral("assistant-sidebar-hidden"));

    // "New chat" from the header opens a fresh chat and asks for the composer's focus.
    m_model->select(m_model->chats().at(0));
    // Made after the chat is selected, so the single signal counted below can come only from the
    // header's button.
    QSignalSpy focus(m_view.get(), &AssistantView::composerFocusRequested);
    header->newChatButton()->click();
    QVERIFY(m_model->current().turns.isEmpty());
    QCOMPARE(focus.size(), 1);

    header->sidebarToggle()->click();
    // The column reaches its full width through the event loop, so the final width is awaited and
    // not compared at once.
    QTRY_COMPARE(m_view->sidebarColumn()->width(), AssistantView::sidebarWidth);
    QVERIFY(header->newChatButton()->isHidden());
}

// Follows one long scripted reply through four phases: following at the end, held after a scroll
// up, following again, and held while its thought summary is open. The phases need the reply to be
// still streaming, so they are timed by the amount of text received and not by the clock.
void TestAssistantView::followsTheStreamingReply()
{
    openView(1, 8);
    m_model->select(m_model->chats().first());
    AssistantTranscript *transcript = m_view->transcript();
    QTRY_VERIFY(transcript->isVisible());
    // The eight stored turns must give enough range to scroll up and leave the follow distance; a
    // transcript that nearly fits its window could not show whether following stops.
    QTRY_VERIFY(transcript->verticalScrollBar()->maximum() > 400);
    QTRY_VERIFY(transcript->distanceFromEnd() < AssistantTranscript::followDistance);

    QList<QByteArray> pieces;
    pieces.append(
        "data: "
        + QJsonDocument(QJsonObject{{"thought_summary", "Weighing the question. "}}).toJson(QJsonDocument::Compact)
        + "\n\n");
    for (int i = 0; i < 80; ++i) {
        const QString text = QStringLiteral("Line %1 of a reply that streams in slowly.\n\n").arg(i);
        pieces.append("data: " + QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact) + "\n\n");
    }
    // The token event comes last, after the thought summary and the 80 text pieces.
    pieces.append("data: " + QJsonDocument(QJsonObject{{"continuation_token", "t"}}).toJson(QJsonDocument::Compact)
                  + "\n\n");
    m_peer->setScript(ScriptedHttpPeer::chunkedStream(pieces, 40));
    // The script is in place before the draft is sent, so the request cannot meet a peer with
    // nothing to answer.
    m_model->setDraft(QStringLiteral("Tell me more"));
    // The chat's turns are read off the main thread; on a busy machine they may still be coming.
    QTRY_VERIFY(m_model->canSend());
    m_model->send();
    QVERIFY(m_model->pending());
    // Kept because the turn's view is looked up by this id later, while further text keeps
    // arriving.
    const QUuid turnId = m_model->pending()->id;
    // Gives -1 once no turn is pending, so a wait for more text cannot pass because the reply has
    // ended: it times out instead.
    auto textLength = [this] { return m_model->pending() ? m_model->pending()->reply.text.size() : -1; };

    // Following: the end stays in view as the reply grows.
    QTRY_VERIFY_WITH_TIMEOUT(textLength() > 400, 10000);
    QTRY_VERIFY(transcript->distanceFromEnd() < AssistantTranscript::followDistance);
    QVERIFY(transcript->followReply());
    saveShot(*m_view, QStringLiteral("assistant-streaming-reply"));

    // The user scrolls up: the view stays where the user put it.
    wheel(transcript, 120 * 4);
    QVERIFY(!transcript->followReply());
    // The position is recorded together with the text length. At least 300 more characters must
    // arrive before the comparison, or an unchanged position would prove nothing.
    const int held = transcript->verticalScrollBar()->value();
    const qsizetype at = textLength();
    QTRY_VERIFY_WITH_TIMEOUT(textLength() > at + 300, 10000);
    // Lets layout and scrolling caused by the latest text take place first; otherwise a late jump
    // to the end could be missed.
    QTest::qWait(50);
    QCOMPARE(transcript->verticalScrollBar()->value(), held);

    // Back near the end: following resumes with the next text.
    // One wheel event scrolls a page at most.
    for (int i = 0; i < 50 && !transcript->followReply(); ++i)
        wheel(transcript, -120 * 10);
    // The loop above also ends after 50 tries, so this is what tells resumed following from
    // running out of attempts.
    QVERIFY(transcript->followReply());
    const qsizetype back = textLength();
    QTRY_VERIFY_WITH_TIMEOUT(textLength() > back + 200, 10000);
    QTRY_VERIFY(transcript->distanceFromEnd() < AssistantTranscript::followDistance);

    // Reading the streaming turn's thought summary holds the view still.
    AssistantThoughtView *thought = transcript->row(turnId)->thoughtView();
    // The summary arrived as the first event, so it is complete here although the reply is still
    // streaming.
    QVERIFY(thought->isVisible());
    QCOMPARE(thought->summary(), QStringLiteral("Weighing the question. "));
    thought->toggle();
    QVERIFY(transcript->readingLiveThought());
    // Opening the summary changes the layout. The position to be held is read after that change
    // has settled, not before it.
    QTest::qWait(20);
    const int reading = transcript->verticalScrollBar()->value();
    const qsizetype readAt = textLength();
    // The reply may run out during this phase. Its end is accepted in place of more text, and the
    // position must be unchanged in either case.
    QTRY_VERIFY_WITH_TIMEOUT(textLength() > readAt + 200 || !m_model->pending(), 10000);
    QCOMPARE(transcript->verticalScrollBar()->value(), reading);
    thought->toggle();
    QVERIFY(!transcript->readingLiveThought());

    QTRY_VERIFY_WITH_TIMEOUT(!m_model->pending(), 15000);
    // Eight fixture turns and the one just answered.
    QCOMPARE(m_model->current().turns.size(), 9);
}

// In the last row 14 translations exist and the newest has an empty result. Eleven items are
// expected, one fewer than the twelve of the row above: the empty record takes up a place and is
// not replaced by an older one.
void TestAssistantView::practice_data()
{
    QTest::addColumn<bool>("store");
    QTest::addColumn<int>("translations");
    QTest::addColumn<bool>("emptyNewest");
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("notice");

    QTest::newRow("no store") << false << 0 << false << 0 << "Couldn’t read the recent translation history.";
    QTest::newRow("no records") << true << 0 << false << 0
                                << "Translate something first to practice with your history.";
    QTest::newRow("twelve") << true << 12 << false << 12 << QString();
    QTest::newRow("more, newest empty") << true << 14 << true << 11 << QString();
}

// Checks the practice action both ways. When it cannot proceed it leaves a notice and touches
// neither the draft nor the context; when it can, it replaces the draft and attaches the recent
// translations as context.
void TestAssistantView::practice()
{
    QFETCH(bool, store);
    QFETCH(int, translations);
    QFETCH(bool, emptyNewest);
    QFETCH(int, items);
    QFETCH(QString, notice);

    if (store) {
        QCOMPARE(HistoryStore::openStandardContainer(), QString());
        HistoryContainer *container = HistoryStore::shared().container();
        for (int i = 0; i < translations; ++i) {
            HistoryRecord record;
            record.recordId = QUuid::createUuid();
            record.type = QStringLiteral("translation");
            // The 700 added letters put each original well over the 650 limit checked below, so
            // the cut really takes place.
            record.originalText = QStringLiteral("original %1").arg(i) + QString(700, u'o');
            record.resultText = (emptyNewest && i == translations - 1) ? QString() : QStringLiteral("result %1").arg(i);
            // A higher index is newer, which makes the last one inserted the newest translation.
            record.timestamp = RefDate::fromUnixSeconds(1.7e9 + i);
            container->insert(record);
            HistoryRecord grammar = record;
            grammar.type = QStringLiteral("grammar");
            // The grammar records are later than any of the translations. If the kinds were mixed
            // up, they would come first and take the places of the translations.
            grammar.timestamp = RefDate::fromUnixSeconds(1.8e9 + i);
            container->insert(grammar);
        }
        // Saved before the view opens and the button is clicked, so the action finds the records
        // in the store.
        QVERIFY(container->save());
    }
    openView(0);
    AssistantEmptyState *empty = m_view->emptyState();
    QVERIFY(empty->isVisible() && empty->practiceButton()->isVisible());
    // Some typed text makes both outcomes visible: a refused action has to keep it, a successful
    // one overwrites it.
    m_model->setDraft(QStringLiteral("typed"));
    QSignalSpy focus(m_view.get(), &AssistantView::composerFocusRequested);
    empty->practiceButton()->click();

    // Rows with a notice end here. What follows dereferences the context, which such rows do not
    // have.
    if (!notice.isEmpty()) {
        QCOMPARE(m_model->notice(), std::optional<QString>(notice));
        QCOMPARE(m_model->draft(), QStringLiteral("typed"));
        QVERIFY(!m_model->context());
        QCOMPARE(focus.size(), 0);
        return;
    }
    QCOMPARE(m_model->notice(), std::nullopt);
    QCOMPARE(m_model->draft(), QStringLiteral("Help me practice my recent translations. Ask one question at a time."));
    QVERIFY(m_model->context() && m_model->context()->recentActivity);
    const QList<AssistantContext::StudyItem> study = *m_model->context()->recentActivity;
    QCOMPARE(study.size(), items);
    // Newest first, cut to 650 scalars.
    const int newest = translations - 1 - (emptyNewest ? 1 : 0);
    // Twelve records give index 11. Fourteen with an empty newest give 14 - 1 - 1 = 12, because
    // record 13 has been dropped.
    QCOMPARE(study.first().result, QStringLiteral("result %1").arg(newest));
    // An original such as the one for index 11 is 11 + 700 = 711 characters before the cut. It is
    // plain ASCII, so size() in UTF-16 units equals the number of scalars.
    QCOMPARE(study.first().original.size(), 650);
    QCOMPARE(study.first().kind, QStringLiteral("translation"));
    QVERIFY(focus.size() >= 1);
    // A reference is present now, so the action is no longer offered; the view stays empty.
    QVERIFY(!empty->practiceButton()->isVisible());
    QVERIFY(empty->isVisible());
}

// Grabs the window and compares single pixels with the palette's colours, so a fill that ignores a
// palette change shows up even when the widgets report the right state.
void TestAssistantView::palettes()
{
    openView(2);
    m_model->select(m_model->chats().first());
    // The bubble sampled below belongs to a turn, which exists only once the selected chat has
    // been read beyond its summary.
    QTRY_VERIFY(m_view->transcript()->isVisible() && !m_model->current().isSummary());
    for (bool dark : {false, true}) {
        m_view->setPalette(themed(dark));
        // Lets events caused by the palette change run before the picture is taken, so that it
        // shows the new colours.
        QApplication::processEvents();
        const QImage image = m_view->grab().toImage();
        const int sidebarX = 6;
        // Six pixels above the bottom edge serves as one sampling height for the sidebar, the
        // border and the chat area. Widget coordinates are used as image coordinates, which holds
        // at a device pixel ratio of 1.
        const int bottom = image.height() - 6;
        QCOMPARE(image.pixelColor(sidebarX, bottom),
                 AssistantPalette::color(AssistantPalette::Role::SecondarySurface, dark));
        // The border is the column of pixels directly after the sidebar, at x = sidebarWidth;
        // eight pixels further right the chat's surface is sampled.
        QCOMPARE(image.pixelColor(AssistantView::sidebarWidth, bottom),
                 AssistantPalette::color(AssistantPalette::Role::Border, dark));
        QCOMPARE(image.pixelColor(AssistantView::sidebarWidth + 8, bottom),
                 AssistantPalette::color(AssistantPalette::Role::Surface, dark));
        // The question bubble and the selected row take their fills from the palette too.
        QWidget *bubble = m_view->transcript()->rows().first()->questionBubble();
        // Six pixels in from the bubble's left edge, at half its height, which keeps the sample on
        // the fill and off the question's text. The point is then mapped to the window, since the
        // image covers the whole view.
        const QPoint inBubble = bubble->mapTo(m_view.get(), QPoint(6, bubble->height() / 2));
        QCOMPARE(image.pixelColor(inBubble), AssistantPalette::color(AssistantPalette::Role::QuestionBubble, dark));
        AssistantChatRow *row = m_view->sidebar()->row(0);
        QVERIFY(row->isSelected());
        // Taken four pixels from the row's right end, at the far side from where its title starts.
        const QPoint inRow = row->mapTo(m_view.get(), QPoint(row->width() - 4, row->height() / 2));
        QCOMPARE(image.pixelColor(inRow), AssistantPalette::color(AssistantPalette::Role::SelectionFill, dark));
        saveShot(*m_view, dark ? QStringLiteral("assistant-chat-dark") : QStringLiteral("assistant-chat-light"));
    }
    // The empty state in both palettes, for a look.
    m_view->newChat();
    QTRY_VERIFY(m_view->emptyState()->isVisible());
    // The loop ended with the dark palette, which is still set here; the light one is applied for
    // the shot after this.
    saveShot(*m_view, QStringLiteral("assistant-empty-dark"));
    m_view->setPalette(themed(false));
    saveShot(*m_view, QStringLiteral("assistant-empty-light"));
}

// openLink() has to return true for web links and false for others, and the catcher confirms that
// a refused link did not reach the desktop all the same.
void TestAssistantView::opensOnlyWebLinks()
{
    LinkCatcher catcher;
    // Handlers are set for the refused schemes as well. A link let through by mistake is then
    // recorded and counted, and no real mail program or file viewer opens.
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    openView(0);
    QVERIFY(m_view->openLink(QUrl(QStringLiteral("https://example.com/page"))));
    // QUrl lowers the case of the scheme when it parses the address, so this counts as http.
    QVERIFY(m_view->openLink(QUrl(QStringLiteral("HTTP://example.com/"))));
    QVERIFY(!m_view->openLink(QUrl(QStringLiteral("mailto:someone@example.com"))));
    QVERIFY(!m_view->openLink(QUrl(QStringLiteral("file:///etc/passwd"))));
    QVERIFY(!m_view->openLink(QUrl(QStringLiteral("javascript:alert(1)"))));
    QCOMPARE(catcher.opened.size(), 2);
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

namespace {
// Encodes a plain one-colour picture in memory. The buffer has to be open for writing before the
// image can be saved into it.
QByteArray jpeg(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}
}

// Builds two turns directly, without model or chat: one with an image, a quote, a word lookup and
// a finished reply, the other with a grid of images and recent activity but no question or reply.
// Together they cover the parts shown and the parts that have to stay hidden.
void TestAssistantView::turnParts()
{
    AssistantTurn single;
    single.question = QStringLiteral("What does this sign say?");
    single.images = QList<AssistantAttachment>{AssistantAttachment::make(jpeg({800, 400}, Qt::darkCyan))};
    single.quotes =
        QList<AssistantQuote>{{QUuid::createUuid(), QStringLiteral("a quoted passage"), QStringLiteral("my note")}};
    AssistantContext selection;
    selection.original = QStringLiteral("Hola, ¿cómo estás?");
    selection.translation = QStringLiteral("Hello, how are you?");
    selection.selection = QStringLiteral("how are you");
    selection.selectedFrom = AssistantContext::SelectionSource::WordLookup;
    single.context = selection;
    single.reply.text = QStringLiteral("It says [hello](https://example.com/) and [this](mailto:x@example.com).");
    single.reply.summary = QStringLiteral("Reading the sign.");

    AssistantTurn practice;
    practice.question = QString();
    // The list is optional and has to be set before the loop can append through it; the same goes
    // for recentActivity below.
    practice.images = QList<AssistantAttachment>{};
    // Indices 0 to 3 are real pictures and index 4 is plain text, so exactly the last tile must
    // fail to decode.
    for (int i = 0; i < 5; ++i)
        practice.images->append(
            AssistantAttachment::make(i == 4 ? QByteArray("not an image") : jpeg({300, 200}, Qt::darkRed)));
    AssistantContext recent;
    recent.recentActivity = QList<AssistantContext::StudyItem>{};
    for (int i = 0; i < 12; ++i)
        recent.recentActivity->append(
            {QStringLiteral("translation"), QStringLiteral("original %1").arg(i), QStringLiteral("result %1").arg(i)});
    practice.context = recent;

    // The host lives on the stack and owns both views through their parent, so they are deleted
    // with it when the test ends or a check returns early.
    QWidget host;
    host.resize(700, 900);
    auto *layout = new QVBoxLayout(&host);
    auto *first = new AssistantTurnView(single, false, &host);
    auto *second = new AssistantTurnView(practice, false, &host);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addStretch(1);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    const QList<AssistantImagePreview *> one = first->findChildren<AssistantImagePreview *>();
    QCOMPARE(one.size(), 1);
    // A lone image keeps its proportions: 800 x 400 scaled to a width of 220 is 220 x 110.
    QCOMPARE(one.first()->size(), QSize(220, 110));
    const QList<AssistantImagePreview *> grid = second->findChildren<AssistantImagePreview *>();
    QCOMPARE(grid.size(), 5);
    for (AssistantImagePreview *tile : grid) {
        // In a group, by contrast, the tiles have one fixed height and a width in a small range,
        // whatever the pictures' shapes.
        QCOMPARE(tile->height(), 76);
        QVERIFY(tile->width() >= 80 && tile->width() <= 104);
    }
    // Decoded on the previews' own workers; the one that is no image is told so too.
    for (AssistantImagePreview *tile : grid)
        QTRY_VERIFY(!tile->isDecoding());
    QTRY_VERIFY(!one.first()->isDecoding());
    QVERIFY(one.first()->isDecoded());
    for (int i = 0; i < grid.size(); ++i)
        QCOMPARE(grid.at(i)->isDecoded(), i < grid.size() - 1);
    // The bubble sits at the right and keeps 44 free at the left.
    QVERIFY(first->questionBubble()->geometry().right() >= first->width() - 2);
    QVERIFY(second->questionBubble()->x() >= 44);

    AssistantReferenceView *lookup = first->findChild<AssistantReferenceView *>();
    // The looked-up words serve as the title, not the longer original or its translation.
    QCOMPARE(lookup->title(), QStringLiteral("how are you"));
    lookup->toggle();
    QStringList headings;
    // The labels are read after toggle(), once the body is open, and their order is compared too:
    // the original comes before the lookup.
    for (QLabel *label : lookup->body()->widget()->findChildren<QLabel *>())
        headings.append(label->text());
    QCOMPARE(headings, (QStringList{"Original", "Word Lookup"}));
    AssistantReferenceView *study = second->findChild<AssistantReferenceView *>();
    QCOMPARE(study->title(), QStringLiteral("12 recent translations"));
    QCOMPARE(study->header()->accessibleDescription(), QStringLiteral("Collapsed"));
    study->toggle();
    QCOMPARE(study->header()->accessibleDescription(), QStringLiteral("Expanded"));
    // Twelve items with an original and a result each make 24 texts.
    QCOMPARE(study->body()->widget()->findChildren<SelectableChatText *>().size(), 24);
    QVERIFY(study->body()->height() <= AssistantReferenceView::maxBodyHeight);

    // A finished turn with a summary shows it, not thinking; a passage of the reply goes to the chat.
    QVERIFY(first->thoughtView()->isVisible());
    QVERIFY(!first->thoughtView()->thinking());
    // The second turn has neither summary nor reply text, and neither may leave a visible empty
    // widget behind.
    QVERIFY(!second->thoughtView()->isVisible());
    QVERIFY(!second->replyText()->isVisible());
    QSignalSpy added(first, &AssistantTurnView::addToChatRequested);
    // Emitting the text's own signal stands for the user choosing a passage. The turn view must
    // pass it on once, with both arguments unchanged.
    Q_EMIT first->replyText()->addToChatRequested(QStringLiteral("hello"), QStringLiteral("why?"));
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first(), (QVariantList{"hello", "why?"}));

    // Links in the reply are reported; the window decides which open.
    QSignalSpy links(first, &AssistantTurnView::linkActivated);
    // The reply's document must be up to date before it is searched, because the position of the
    // link is taken from it.
    first->replyText()->flush();
    QTextEdit *text = first->replyText()->textView();
    QTextCursor cursor = text->document()->find(QStringLiteral("hello"));
    QVERIFY(!cursor.isNull());
    // Moves two characters into the word, so that the click lands inside the link and not on its
    // edge, where the hit could go either way.
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint at = text->cursorRect(cursor).center();
    // cursorRect() gives viewport coordinates, so the click goes to the viewport and not to the
    // text widget around it.
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE(links.size(), 1);
    QCOMPARE(links.first().first().toUrl(), QUrl(QStringLiteral("https://example.com/")));
    saveShot(host, QStringLiteral("assistant-turn-parts"));
}

// Covers the label and enabled state with and without a summary, the height of the box, and which
// of two nested scroll areas takes a wheel event.
void TestAssistantView::thoughtStates()
{
    AssistantThoughtView thought;
    thought.resize(500, 300);
    thought.show();
    QVERIFY(QTest::qWaitForWindowExposed(&thought));
    QSignalSpy expansion(&thought, &AssistantThoughtView::expansionChanged);

    // Without a summary there is nothing to open: the button is disabled, and calling toggle()
    // directly must have no effect either.
    thought.setSummary(QString(), true);
    QVERIFY(!thought.toggleButton()->isEnabled());
    QCOMPARE(thought.toggleButton()->text(), QStringLiteral("Thinking…"));
    thought.toggle();
    QVERIFY(!thought.isExpanded());
    thought.setSummary(QString(), false);
    QCOMPARE(thought.toggleButton()->text(), QStringLiteral("Thought summary"));

    // A short summary gives a box as tall as its text; a long one stops at 164 and scrolls.
    thought.setSummary(QStringLiteral("Two short\n\nlines."), true);
    QVERIFY(thought.toggleButton()->isEnabled());
    thought.toggle();
    QCOMPARE(expansion.size(), 1);
    QCOMPARE(expansion.first().first().toBool(), true);
    // The height follows the text layout, which is done later, so it is polled. Being above the
    // initial height shows that the text has been measured.
    QTRY_VERIFY(thought.summaryHeight() > AssistantThoughtView::initialBoxHeight);
    QVERIFY(thought.summaryHeight() < AssistantThoughtView::maxBoxHeight);
    QString longer;
    for (int i = 0; i < 30; ++i) {
        // Grows in steps while open, each step passing the whole text so far, just as a streaming
        // summary would reach the view.
        longer += QStringLiteral("Step %1 of the reasoning.\n\n").arg(i);
        thought.setSummary(longer, true);
    }
    QTRY_COMPARE(thought.summaryHeight(), AssistantThoughtView::maxBoxHeight);
    QScrollBar *bar = thought.box()->verticalScrollBar();
    // While it streams the box stays at its end.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

    // A wheel notch at the box's end goes to the scroll area around it.
    thought.toggle();
    // toggle() closed the box again, and the signal carries the new state as its argument.
    QCOMPARE(expansion.last().first().toBool(), false);
    QScrollArea outer;
    outer.setWidgetResizable(true);
    // The scroll area takes ownership of the page in setWidget(), and the page owns what is added
    // to its layout, so none of them is deleted by hand.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    auto *inner = new AssistantThoughtView(page);
    column->addWidget(inner);
    // The empty space makes the page much taller than the 400 pixel window. Without it the outer
    // area would have no range to scroll.
    column->addSpacing(2000);
    outer.setWidget(page);
    outer.resize(500, 400);
    outer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&outer));
    inner->setSummary(longer, false);
    inner->toggle();
    QTRY_COMPARE(inner->summaryHeight(), AssistantThoughtView::maxBoxHeight);
    QScrollBar *box = inner->box()->verticalScrollBar();
    // The box needs a scroll range of its own first, or its top and its end would be the same
    // position.
    QTRY_VERIFY(box->maximum() > 0);
    QCOMPARE(box->value(), 0); // opened on a finished summary: at the top
    box->setValue(box->maximum());
    const int outerBefore = outer.verticalScrollBar()->value();
    // The box is already at its end, so the notch cannot move it further and has to show up as
    // movement of the outer area.
    wheel(inner->box(), -120);
    QVERIFY(outer.verticalScrollBar()->value() > outerBefore);
    QCOMPARE(box->value(), box->maximum());
    // In the middle the box scrolls itself.
    box->setValue(box->maximum() / 2);
    // Read again because the previous notch moved the outer area; this time it has to stay where
    // it is.
    const int outerNow = outer.verticalScrollBar()->value();
    wheel(inner->box(), -120);
    QCOMPARE(outer.verticalScrollBar()->value(), outerNow);
    QVERIFY(box->value() > box->maximum() / 2);
}

namespace {
AssistantLink link(const QString &title, const QString &url)
{
    return {title, QUrl(url)};
}

// 20 stored sources: 2 repeats and 3 unusable ones; the 15 others over 5 sites, one of them
// reached through grounding redirects whose titles name it.
QList<AssistantLink> twentySources()
{
    // The twenty are 12 pages on four sites, 2 redirects, 1 page on the fifth site, 2 repeats and
    // 3 unusable links. Taking away the last two groups leaves 15, three on each of five sites.
    QList<AssistantLink> sources;
    const QStringList sites = {"en.wikipedia.org", "www.bbc.co.uk", "docs.python.org", "stackoverflow.com"};
    // The index modulo 4 deals the pages out in turn: en.wikipedia.org gets 0, 4 and 8. The first
    // four links therefore fix the order of the first four sites.
    for (int i = 0; i < 12; ++i)
        sources << link(QStringLiteral("Article %1 on a subject long enough to need a second line in the panel").arg(i),
                        QStringLiteral("https://%1/page%2").arg(sites[i % sites.size()]).arg(i));
    sources << link(QStringLiteral("  Example.COM "),
                    QStringLiteral("https://vertexaisearch.cloud.google.com/grounding-api-redirect/AbC1"));
    sources << link(QStringLiteral("example.com"),
                    QStringLiteral("https://vertexaisearch.cloud.google.com/grounding-api-redirect/AbC2"));
    sources << link(QStringLiteral("A page of its own"), QStringLiteral("https://www.example.com/own"));
    // One exact repeat and one with a different title but the same address, so duplicates have to
    // be recognised by address.
    sources << sources.at(0) << link(QStringLiteral("Same page, other title"), sources.at(1).url.toString());
    // Each is unusable for its own reason: a scheme that is not a web one, a user name in the
    // address, and a mail link.
    sources << link(QStringLiteral("Ftp"), QStringLiteral("ftp://files.example.org/"))
            << link(QStringLiteral("User"), QStringLiteral("https://me@example.net/"))
            << link(QStringLiteral("Mail"), QStringLiteral("mailto:someone@example.org"));
    return sources;
}
}

// Takes links from a stored reply through to the opened page: the count on the button, the grouped
// panel, the site icons and a click on a row.
void TestAssistantView::sourcesUnderReplies()
{
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    // Declared after the catcher and so run before the catcher is destroyed, also when a failed
    // check returns early.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
    openView(0);
    // This chat is handed to the model without being saved, so its turns are there from the start.
    AssistantChat chat = fixtureChat(0);
    chat.turns.first().reply.sources = twentySources();
    chat.turns.first().reply.searchSuggestions = {
        link(QStringLiteral("corvane grammar"), QStringLiteral("https://www.google.com/search?q=corvane+grammar"))};
    QCOMPARE(chat.turns.first().reply.sources.size(), 20);
    AssistantTurn bare = fixtureChat(1).turns.first();
    chat.turns.append(bare);
    m_model->select(chat);
    QTRY_COMPARE(m_view->transcript()->rows().size(), 2);

    // The reply with links has the button, with the count of distinct usable sources.
    AssistantTurnView *turn = m_view->transcript()->rows().first();
    AssistantSourcesView *button = turn->sourcesView();
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    // Of the 20 stored links, 2 are repeats and 3 unusable.
    QCOMPARE(button->labelText(), QStringLiteral("Sources 15"));
    QCOMPARE(button->objectName(), QStringLiteral("assistant-sources"));
    // A reply without links has none.
    QVERIFY(!m_view->transcript()->rows().last()->sourcesView());
    // The slot exists for each reply and is merely hidden here, whereas the button itself is not
    // created at all.
    QVERIFY(m_view->transcript()->rows().last()->sourcesSlot()->isHidden());

    // Opened: one card per site in the order the sites first come, the redirects with the site.
    QTRY_COMPARE(button->height(), button->sizeHint().height());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->isPresented());
    AssistantSourcesPanel *panel = button->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QStringList hosts;
    for (const AssistantSourceGroup &group : button->groups())
        hosts << QStringLiteral("%1:%2").arg(group.host).arg(group.links.size());
    QCOMPARE(hosts,
             (QStringList{"en.wikipedia.org:3", "bbc.co.uk:3", "docs.python.org:3", "stackoverflow.com:3",
                          "example.com:3"}));
    QStringList counts;
    for (QLabel *label : panel->findChildren<QLabel *>(QStringLiteral("references")))
        counts << label->text();
    QCOMPARE(counts, QStringList(5, QStringLiteral("3 references")));
    QStringList icons;
    for (AssistantSiteIcon *icon : panel->findChildren<AssistantSiteIcon *>())
        icons << icon->host();
    QCOMPARE(icons,
             (QStringList{"en.wikipedia.org", "bbc.co.uk", "docs.python.org", "stackoverflow.com", "example.com"}));
    QTRY_COMPARE(panel->listHeight(), AssistantSourcesPanel::MaxListHeight);

    // The window's screenshot with the panel over it, where the user sees it.
    QImage shot = m_view->grab().toImage();
    {
        // The panel is not part of what grab() takes from the view, so it is painted in at the
        // place it has on screen. The braces end the painter before the image is saved.
        QPainter painter(&shot);
        painter.drawImage(m_view->mapFromGlobal(panel->mapToGlobal(QPoint(0, 0))), panel->grab().toImage());
    }
    QDir().mkpath(TestEnv::outputDir());
    QVERIFY(shot.save(TestEnv::outputDir() + "/assistant-sources-open.png"));

    // A row opens its page through the window, which lets only web links through.
    const QList<SourceLinkRow *> rows = panel->findChildren<SourceLinkRow *>();
    // Fifteen sources and one search suggestion, which has a row of the same type.
    QCOMPARE(rows.size(), 15 + 1);
    QTest::mouseClick(rows.first(), Qt::LeftButton, Qt::NoModifier, QPoint(20, rows.first()->height() / 2));
    QTRY_COMPARE(catcher.opened.size(), 1);
    // The first row is page 0 of the first site. Exactly one opened link also shows that a click
    // is not handled twice.
    QCOMPARE(catcher.opened.first(), QUrl(QStringLiteral("https://en.wikipedia.org/page0")));

    // Clicking the button again closes the panel.
    button->setPresented(false);
    // Closing completes through the event loop, after which panel() gives null.
    QTRY_VERIFY(!button->panel());
}

// Feeds one turn view a growing reply, as a stream would, and watches when the button is made,
// kept, replaced or hidden.
void TestAssistantView::sourcesWhileStreaming()
{
    AssistantTurn turn;
    turn.question = QStringLiteral("Where is this from?");
    AssistantTurnView view(turn, true);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Nothing yet: no button.
    QVERIFY(!view.sourcesView());
    QVERIFY(view.sourcesSlot()->isHidden());

    // Text arrives, then links: the button shows once they exist and keeps its panel open
    // while the same links stream on.
    turn.reply.text = QStringLiteral("It comes from");
    view.setTurn(turn, true);
    QVERIFY(!view.sourcesView());
    turn.reply.searchSuggestions = {
        link(QStringLiteral("origin"), QStringLiteral("https://www.google.com/search?q=origin"))};
    view.setTurn(turn, true);
    QVERIFY(view.sourcesView());
    QVERIFY(view.sourcesSlot()->isVisible());
    // Suggestions alone are enough for a button, but it then has a label without a count.
    QCOMPARE(view.sourcesView()->labelText(), QStringLiteral("Search suggestions"));
    view.sourcesView()->setPresented(true);
    // The pointer is remembered to show that the very same button survives the next update. A new
    // one in its place would lose the open panel.
    AssistantSourcesView *shown = view.sourcesView();
    turn.reply.text += QStringLiteral(" a poem.");
    view.setTurn(turn, true);
    QCOMPARE(view.sourcesView(), shown);
    QVERIFY(shown->isPresented());

    // New links make a new button; links that are all unusable show none.
    turn.reply.sources = {link(QStringLiteral("Poems"), QStringLiteral("https://poems.example.org/one"))};
    // Becomes null by itself when the old button is destroyed, so the check below never touches a
    // deleted widget.
    const QPointer<AssistantSourcesView> old = shown;
    view.setTurn(turn, false);
    // The new button may be made where the old one was: gone or different, never the same.
    QVERIFY(old.isNull() || view.sourcesView() != old.data());
    // The suggestion is still present but not counted: one source gives 1, not 2.
    QCOMPARE(view.sourcesView()->labelText(), QStringLiteral("Sources 1"));
    turn.reply.sources = {link(QStringLiteral("x"), QStringLiteral("ftp://a.example.org/"))};
    turn.reply.searchSuggestions = {link(QStringLiteral("y"), QStringLiteral("https://u@b.example.org/"))};
    view.setTurn(turn, false);
    // With unusable links only, the button object may exist; what keeps it from the user is the
    // hidden slot.
    QVERIFY(view.sourcesView());
    QVERIFY(view.sourcesSlot()->isHidden());
}

// A valid size means the image must decode to it, while an empty QSize means it must be refused.
// The crafted rows are small in bytes but claim or imply far more work or memory.
void TestAssistantView::storedImagesDecodeWithinBounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG");
    QTest::newRow("an attachment as prepared") << jpeg << QSize(1600, 1200);
    QTest::newRow("PNG text chunk claiming 2 GiB") << CraftedImages::pngWithLongChunk("tEXt", 0x7ffffff0) << QSize();
    QTest::newRow("GIF declaring 5000 x 5000") << CraftedImages::gif(5000, 5000) << QSize();
    // At four bytes a pixel the 5790 x 5790 screen would take about 128 MiB, over the 100 MiB the
    // test allows, although the frame itself is a single pixel.
    QTest::newRow("GIF of a 1 x 1 frame on a 5790 x 5790 screen") << CraftedImages::gif(5790, 5790, 1, 1) << QSize();
    // If the shared PNG were walked anew for each entry, 8190 x 10900 would come to about 89
    // million chunks.
    QTest::newRow("icon of 8190 entries sharing a PNG of 10900 chunks")
        << CraftedImages::icoWithEntries(8190, CraftedImages::pngWithEmptyChunks(10900)) << QSize();
}

// Measures one preview from construction to the end of its decode, in time and in peak memory, and
// then checks whether it holds a picture.
void TestAssistantView::storedImagesDecodeWithinBounds()
{
    // Images come from chat files, which anything may have written.
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    // The baseline is taken first and the peak is reset after it, so the rise measured below comes
    // from this row and not from an earlier one.
    const qint64 before = CraftedImages::residentMemoryKb();
    CraftedImages::resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    AssistantImagePreview preview(bytes);
    // On the thread that shows it only the headers are walked.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
    QSignalSpy finished(&preview, &AssistantImagePreview::decodeFinished);
    // Images refused from their headers may have no decode to wait for, and a wait for their
    // signal would then run the full minute.
    if (preview.isDecoding())
        QVERIFY(finished.wait(60000));
    QVERIFY(!preview.isDecoding());
    // Both values are in kilobytes, so the limit of 100 * 1024 is 100 MiB.
    const qint64 rise = CraftedImages::peakMemoryKb() - before;
    QVERIFY2(rise < 100 * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
    // The timer still runs from before the constructor, so the single second covers the decode as
    // well. The longer wait above lets a slow decode finish and be reported with its time.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
    QCOMPARE(preview.isDecoded(), size.isValid());
    QCOMPARE(preview.imageSize(), size);
    // A preview made on its own holds the picture at full size. Those placed in a turn keep a
    // reduced one, which storedImagesDecodeOffTheWindowThread() checks.
    if (size.isValid())
        QCOMPARE(preview.image().size(), size);
}

namespace {
// Slow to decode but within the bounds: a progressive JPEG of 1600 x 1600 whose scans each walk
// the whole image again.
QByteArray slowStoredImage()
{
    const QByteArray bytes = CraftedImages::progressiveJpeg(1600, 1600, 30);
    // Confirms that the declared size is accepted under the stored bounds; an image refused from
    // its headers would make the tests that rely on a slow decode meaningless. The check exists
    // only in builds with assertions on.
    Q_ASSERT(ImageDecoding::declaredSize(bytes, AttachmentImage::StoredBounds));
    return bytes;
}

AssistantTurn turnWithImages(const QList<QByteArray> &images)
{
    AssistantTurn turn;
    turn.question = QStringLiteral("What do these show?");
    // Sets the optional list so that it can be appended to. With no images passed in, the turn has
    // an empty list, not an absent one.
    turn.images = QList<AssistantAttachment>{};
    for (const QByteArray &bytes : images)
        turn.images->append(AssistantAttachment::make(bytes));
    return turn;
}
}

void TestAssistantView::storedImagesDecodeOffTheWindowThread()
{
    // Sixteen slow images: made at once, decoded a few at a time on workers of their own.
    const QByteArray slow = slowStoredImage();
    // The turn starts its decodes as it is built, before the host is shown.
    QWidget host;
    host.resize(700, 900);
    auto *layout = new QVBoxLayout(&host);
    auto *view = new AssistantTurnView(turnWithImages(QList<QByteArray>(16, slow)), false, &host);
    layout->addWidget(view);
    const QList<AssistantImagePreview *> previews = view->findChildren<AssistantImagePreview *>();
    QCOMPARE(previews.size(), 16);
    for (AssistantImagePreview *preview : previews) {
        // The constructor has returned while the decodes are still outstanding, so they did not
        // run inside it. The size is known already because it comes from the headers.
        QVERIFY(preview->isDecoding());
        QCOMPARE(preview->imageSize(), QSize(1600, 1600));
    }
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    saveShot(host, QStringLiteral("assistant-images-decoding"));

    // Collects the distinct worker threads. The pointers are only compared, never followed, so it
    // does not matter whether a thread still exists.
    QSet<QThread *> threads;
    for (AssistantImagePreview *preview : previews) {
        QTRY_VERIFY_WITH_TIMEOUT(!preview->isDecoding(), 60000);
        QVERIFY(preview->isDecoded());
        QVERIFY(preview->decodeThreadForTesting());
        QVERIFY(preview->decodeThreadForTesting() != QThread::currentThread());
        threads.insert(preview->decodeThreadForTesting());
        // Kept at the size it is shown at, not the picture's.
        const QSize shown = preview->image().size();
        // The width is in logical pixels and the image in device pixels: a tile 100 wide at a
        // ratio of 1.5 may keep 150. Rounding up allows for a fractional product.
        QVERIFY2(shown.width() <= qCeil(preview->width() * preview->devicePixelRatioF()),
                 qPrintable(QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height())));
    }
    // An upper limit only: one worker may have served several images.
    QVERIFY(threads.size() <= AssistantImagePreview::DecodeThreads);
    saveShot(host, QStringLiteral("assistant-images-decoded"));

    // Made anew for another palette, the turn shows the pixels it has without decoding again.
    const QPointer<AssistantImagePreview> first = previews.first();
    view->setPalette(themed(true));
    // The old previews are destroyed within setPalette() itself, so the pointers in the earlier
    // list are no longer valid and the children are looked up again.
    QVERIFY(first.isNull());
    const QList<AssistantImagePreview *> again = view->findChildren<AssistantImagePreview *>();
    QCOMPARE(again.size(), 16);
    for (AssistantImagePreview *preview : again) {
        // Checked right after the change with no event loop in between, so the pixels must have
        // been handed over and not decoded quickly a second time.
        QVERIFY(!preview->isDecoding());
        QVERIFY(preview->isDecoded());
        QCOMPARE(preview->imageSize(), QSize(1600, 1600));
    }
}

void TestAssistantView::singleImageTakesItsShape_data()
{
    // A lone image is fitted into 220 x 150 and never enlarged. Thus 90 x 120 stays as it is, 1600
    // x 1600 becomes 150 x 150, and 300 x 100 becomes 220 x 73, from 73.3.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("before");
    QTest::addColumn<QSize>("after");
    const auto encoded = [](const QSize &size, const char *format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    // Its headers tell the shape at once.
    QTest::newRow("JPEG") << encoded({800, 400}, "JPEG") << QSize(220, 110) << QSize(220, 110);
    QTest::newRow("small PNG") << encoded({90, 120}, "PNG") << QSize(90, 120) << QSize(90, 120);
    QTest::newRow("slow JPEG") << slowStoredImage() << QSize(150, 150) << QSize(150, 150);
    QTest::newRow("BMP") << encoded({300, 100}, "BMP") << QSize(220, 73) << QSize(220, 73);
    // Known only once decoded (which of an icon's images is the decoder's choice): the whole
    // frame is kept until then.
    QTest::newRow("ICO") << encoded({200, 100}, "ICO") << QSize(220, 150) << QSize(200, 100);
    // Headers that pass, pixels that do not decode.
    QTest::newRow("PNG of broken pixels")
        << (CraftedImages::pngHeader(300, 100, 2) + CraftedImages::pngChunk("IDAT", QByteArray(64, 'x'))
            + CraftedImages::pngChunk("IEND", {}))
        << QSize(220, 73) << QSize(1, 1);
}

// Checks the preview's size before and after the decode, and that the bubble around it follows
// when the two differ.
void TestAssistantView::singleImageTakesItsShape()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, before);
    QFETCH(QSize, after);
    QWidget host;
    host.resize(600, 500);
    auto *layout = new QVBoxLayout(&host);
    auto *view = new AssistantTurnView(turnWithImages({bytes}), false, &host);
    layout->addWidget(view);
    layout->addStretch(1);
    AssistantImagePreview *preview = view->findChild<AssistantImagePreview *>();
    QVERIFY(preview);
    // Connected before events are processed, since the decode may finish while the window is being
    // shown.
    QSignalSpy finished(preview, &AssistantImagePreview::decodeFinished);
    QCOMPARE(preview->size(), before);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // One row is enough for the pictures, and the slow image is the one likely to be caught while
    // still decoding.
    const bool shoot = QByteArray(QTest::currentDataTag()) == "slow JPEG";
    if (shoot && preview->isDecoding())
        saveShot(host, QStringLiteral("assistant-single-image-decoding"));
    // The signal may have come already during the wait for the window, and a second one would not
    // follow; hence the look at the count first.
    QVERIFY(finished.size() == 1 || finished.wait(60000));
    QCOMPARE(preview->size(), after);
    // The turn is laid out again around the image's own shape: the bubble pads it 11 above, and
    // the question follows 9 under it.
    QWidget *bubble = view->questionBubble();
    SelectableChatText *question = bubble->findChild<SelectableChatText *>();
    // Polled, because the layout is redone after the size changes. With the 220 x 110 picture the
    // bubble is 141 plus the height of the question.
    QTRY_COMPARE(bubble->height(), 11 + preview->height() + 9 + question->height() + 11);
    QCOMPARE(preview->mapTo(bubble, QPoint()).y(), 11);
    QVERIFY(view->height() >= bubble->height());
    // The broken picture shrinks to 1 x 1 and has no shape to compare.
    if (after != QSize(1, 1)) {
        QVERIFY(preview->isDecoded());
        // Whole pixels make the ratio slightly inexact: 220 / 73 is 3.014 against 3 for the 300 x
        // 100 picture, which lies within the tolerance.
        QVERIFY(qAbs(double(preview->width()) / preview->height()
                     - double(preview->imageSize().width()) / preview->imageSize().height())
                < 0.02);
    }
    if (shoot)
        saveShot(host, QStringLiteral("assistant-single-image-decoded"));
}

// Deletes turns whose images are still being decoded or queued, lets the workers finish and makes
// sure that no late result is delivered to a deleted preview.
void TestAssistantView::previewsGoneBeforeTheirDecode()
{
    const QByteArray slow = slowStoredImage();
    int delivered = 0;
    for (int round = 0; round < 3; ++round) {
        auto *host = new QWidget;
        host->resize(700, 900);
        auto *layout = new QVBoxLayout(host);
        auto *view = new AssistantTurnView(turnWithImages(QList<QByteArray>(12, slow)), false, host);
        layout->addWidget(view);
        // Shared with the handlers by value, so the flag outlives the round that made it. Signals
        // sent before the deletion are legitimate and are not counted.
        const auto gone = std::make_shared<bool>(false);
        for (AssistantImagePreview *preview : view->findChildren<AssistantImagePreview *>()) {
            connect(preview, &AssistantImagePreview::decodeFinished, this, [gone, &delivered] {
                if (*gone)
                    ++delivered;
            });
        }
        host->show();
        // Gone while some decode and others wait: in the first round at once, later once a decode
        // has surely started.
        if (round > 0)
            QTest::qWait(50 * round);
        // Deletes the previews along with their host. The flag is raised straight afterwards,
        // before events run again.
        delete host;
        *gone = true;
    }
    // The decodes under way run out; nothing reaches the previews that went.
    QVERIFY(AssistantImagePreview::waitForDecodesForTesting(60000));
    // The order matters: the workers must have finished before the posted events are delivered,
    // and only then does a count of 0 show that none of their results reached a handler.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 0);
}

namespace {
// The turn views on screen, top to bottom, by their questions.
QStringList shownQuestions(AssistantTranscript *transcript)
{
    // findChildren() does not promise the order on screen, so the views are sorted by their
    // vertical position in the transcript.
    QList<AssistantTurnView *> views = transcript->widget()->findChildren<AssistantTurnView *>();
    std::sort(views.begin(), views.end(), [transcript](AssistantTurnView *a, AssistantTurnView *b) {
        return a->mapTo(transcript->widget(), QPoint()).y() < b->mapTo(transcript->widget(), QPoint()).y();
    });
    QStringList questions;
    for (AssistantTurnView *view : std::as_const(views)) {
        // Views scrolled out of sight still count as visible here. Hidden ones are listed with a
        // mark and not left out, so a stale view makes the comparison fail.
        if (view->isVisibleTo(transcript->widget()))
            questions.append(view->turn().question);
        else
            questions.append(QStringLiteral("(hidden) ") + view->turn().question);
    }
    return questions;
}
}

// Compares the questions on screen with the turns of the open chat after each change: while a
// reply is pending, after it is done, and after switching chats.
void TestAssistantView::transcriptShowsWhatIsStored()
{
    openView(1, 2);
    // A copy, which may still be a summary without its turns. The questions expected of it are
    // therefore taken from the fixture further down.
    const AssistantChat stored = m_model->chats().first();
    AssistantTranscript *transcript = m_view->transcript();
    m_peer->setScript(ScriptedHttpPeer::chunkedStream(
        {"data: " + QJsonDocument(QJsonObject{{"thought_summary", "Weighing it."}}).toJson(QJsonDocument::Compact)
             + "\n\n",
         "data: " + QJsonDocument(QJsonObject{{"text", "An answer."}}).toJson(QJsonDocument::Compact) + "\n\n",
         "data: " + QJsonDocument(QJsonObject{{"continuation_token", "t"}}).toJson(QJsonDocument::Compact) + "\n\n"},
        5));

    // Three questions in the new chat, the second with an image only.
    QStringList asked;
    for (int i = 0; i < 3; ++i) {
        // With an image and no draft the model supplies the question text itself, which is why the
        // expected questions are read from the pending turn.
        if (i == 1)
            m_model->setAttachments({AssistantAttachment::make(jpeg({120, 80}, Qt::darkGreen))});
        else
            m_model->setDraft(QStringLiteral("Question %1").arg(i));
        m_model->send();
        QVERIFY(m_model->pending());
        asked.append(m_model->pending()->question);
        QTRY_COMPARE(shownQuestions(transcript), asked);
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->pending(), 10000);
        QVERIFY2(!m_model->notice(), qPrintable(m_model->notice().value_or(QString())));
        // Compared without waiting: when the pending turn becomes a stored one, its question must
        // not be missing or appear twice, even briefly.
        QCOMPARE(shownQuestions(transcript), asked);
    }
    QCOMPARE(asked.at(1), QStringLiteral("Describe this image."));
    QCOMPARE(transcript->rows().at(1)->findChildren<AssistantImagePreview *>().size(), 1);
    // Keeps the answered chat with its three turns, so that it can be selected again below.
    const AssistantChat answered = m_model->current();

    // Switching to the stored chat and back shows each chat's turns alone; the other chat's
    // views are gone, not kept hidden.
    const QStringList storedQuestions{fixtureChat(0, 2).turns.at(0).question, fixtureChat(0, 2).turns.at(1).question};
    // The second round would reveal views left over from the first.
    for (int round = 0; round < 2; ++round) {
        m_model->select(stored);
        QTRY_COMPARE(shownQuestions(transcript), storedQuestions);
        QCOMPARE(transcript->widget()->findChildren<AssistantTurnView *>().size(), storedQuestions.size());
        m_model->select(answered);
        QTRY_COMPARE(shownQuestions(transcript), asked);
        QCOMPARE(transcript->widget()->findChildren<AssistantTurnView *>().size(), asked.size());
    }

    // Reading the summary of a finished turn does not hold the next reply still.
    for (AssistantTurnView *view : transcript->widget()->findChildren<AssistantTurnView *>()) {
        // With no turn streaming, opening a summary is ordinary reading. In
        // followsTheStreamingReply() the same toggle on a live turn does hold the view.
        QVERIFY(!view->isStreaming());
        view->thoughtView()->toggle();
    }
    QVERIFY(!transcript->readingLiveThought());
    m_model->setDraft(QStringLiteral("One more"));
    m_model->send();
    QVERIFY(!transcript->readingLiveThought());
    // The open summaries of the earlier turns must not keep the transcript from following the new
    // reply.
    QVERIFY(transcript->followReply());
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->pending(), 10000);
    // The expected list is extended by hand, because the turn is no longer pending and cannot be
    // read from there.
    asked.append(QStringLiteral("One more"));
    QTRY_COMPARE(shownQuestions(transcript), asked);
}

void TestAssistantView::newChatKeepsItsPlace_data()
{
    QTest::addColumn<int>("chats");
    QTest::newRow("no chats") << 0;
    QTest::newRow("two chats") << 2;
}

// With or without chats, the sidebar's "New chat" sits at its top.
void TestAssistantView::newChatKeepsItsPlace()
{
    QFETCH(int, chats);
    openView(chats);
    // The position is the same in both rows, so the number of chats listed must not shift the
    // button.
    QTRY_COMPARE(m_view->sidebar()->newChatButton()->y(), 16);
    saveShot(*m_view, QStringLiteral("assistant-sidebar-%1-chats").arg(chats));
}

// Supplies main() with an application object and runs the private slots as tests. The generated
// file has to be included below because classes with Q_OBJECT are defined in this source file and
// not in a header.
QTEST_MAIN(TestAssistantView)
#include "tst_assistantview.moc"
