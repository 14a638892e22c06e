/*
 * Drives an AssistantModel through its public calls while a scripted HTTP peer on loopback plays
 * the backend, then checks the model's state, the requests the peer recorded and the files on
 * disk. init() resets the user folders and makes a new peer and a fixed clock before every test,
 * so answers, request counts and times never carry over. A test that expects an answer scripts it
 * with answerWith() before send() or ask(), then turns the event loop until pending() is empty.
 * Checks placed between those two points see a turn under way, since the reply is only delivered
 * while the loop runs.
 */
#include "assistant/engine/AssistantChatStore.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/engine/AssistantService.h"
#include "core/JsonCoding.h"
#include "platform/Clock.h"
#include "support/FixedClock.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

// The model's composer and the road of a question: send, stream, commit or restore, and the
// queue of selection questions, against a scripted backend on loopback.
class TestAssistantModel : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer *m_peer = nullptr;
    // Stands still unless a test advances it, so times can be compared for equality instead of
    // within a margin.
    FixedClock *m_clock = nullptr;

    // held: the answer waits after its headers until the peer is released.
    void answerWith(const QString &text, const QString &token, int delayMs = 10, bool held = false);
    // The selection decides whether the context can be sent: the tests send "hello" and use blank
    // ones such as " " to get a context the model refuses.
    static AssistantContext passage(const QString &selection = QStringLiteral("hello"));
    static QJsonObject body(const ScriptedHttpPeer::Request &request);

private Q_SLOTS:
    void init();
    void cleanup();
    void canSendAndSelect();
    void quoteLimit();
    void sendCommitsAndSaves();
    void defaultQuestionWithQuotes();
    void messageOverLimitIsRefused();
    void cancelRestoresComposer();
    void failureKeepsNewInputAndReports();
    void replyThatCannotBeSaved();
    void refusedWhilePending();
    void loadingDuringAReplyKeepsItsChat();
    void askQueuesSelectionQuestions();
    void askWithUnsendableContext();
};

// Scripts a whole successful answer in two events. The script stays in place until the next call
// replaces it, so one call can serve several requests, as the queue test does with four.
void TestAssistantModel::answerWith(const QString &text, const QString &token, int delayMs, bool held)
{
    // Text and summary travel in the first event, which gives the model a streamed update before
    // the turn is committed.
    const QJsonObject piece{{"text", text}, {"thought_summary", "Considering"}};
    // The continuation token marks the final event. It carries no text, so the committed reply is
    // exactly the text of the piece before it.
    const QJsonObject final{{"continuation_token", token},
                            {"search_grounded", true},
                            {"sources", QJsonArray{QJsonObject{{"title", "Ex"}, {"url", "https://example.com/"}}}}};
    QList<ScriptedHttpPeer::Piece> script =
        ScriptedHttpPeer::chunkedStream({"data: " + QJsonDocument(piece).toJson(QJsonDocument::Compact) + "\n\n",
                                         "data: " + QJsonDocument(final).toJson(QJsonDocument::Compact) + "\n\n"},
                                        delayMs);
    // Index 0 of the script is the headers and index 1 the first event. Holding index 1 keeps the
    // turn pending for as long as the test likes, with no race against a delay.
    if (held)
        script[1].delayMs = ScriptedHttpPeer::Held;
    m_peer->setScript(script);
}

// The default selection equals the translation, in keeping with selectedFrom, which the request
// body later shows as "translation".
AssistantContext TestAssistantModel::passage(const QString &selection)
{
    AssistantContext context;
    context.original = QStringLiteral("hola");
    context.translation = QStringLiteral("hello");
    context.selection = selection;
    context.selectedFrom = AssistantContext::SelectionSource::Translation;
    return context;
}

// A body that isn't a JSON object gives an empty object here. A value check then fails cleanly,
// but a check that a key is absent would pass, so pair the two.
QJsonObject TestAssistantModel::body(const ScriptedHttpPeer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The order matters for the peer: it must exist before its base URL can be put into the
// environment. Every test has its own peer, so the variable is written anew each time.
void TestAssistantModel::init()
{
    TestEnv::resetUserFolders();
    m_peer = new ScriptedHttpPeer(this);
    qputenv("CORVANE_BACKEND_URL", m_peer->baseUrl().toUtf8());
    m_clock = new FixedClock(QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC));
    Clock::setInstance(m_clock);
}

// The global clock is reset here so that no later code reads the time through this test's
// instance.
void TestAssistantModel::cleanup()
{
    Clock::resetInstance();
    delete m_peer;
}

// Walks one composer through the states that allow or block sending, each step building on the one
// before, then checks what selecting a chat does to it.
void TestAssistantModel::canSendAndSelect()
{
    AssistantModel model(QUuid::createUuid());
    QVERIFY(!model.canSend());
    model.setDraft(" \n\t ");
    QVERIFY(!model.canSend());
    // An image alone is enough to send: the draft is still only whitespace at this point.
    model.setAttachments({AssistantAttachment::make("jpeg")});
    QVERIFY(model.canSend());
    model.setAttachments({});
    // A blank note is stored as no note at all, while the note of the next quote is kept but
    // trimmed.
    model.addQuote("excerpt", "  ");
    QCOMPARE(model.quotes().first().note, std::nullopt);
    QVERIFY(model.canSend());
    model.addQuote("second", "  a note  ");
    QCOMPARE(model.quotes().at(1).note, std::optional<QString>("a note"));
    model.setContext(passage(" "));
    QVERIFY(!model.canSend()); // an unsendable context blocks whatever else is there

    // Equal values notify nobody.
    QSignalSpy draftChanged(&model, &AssistantModel::draftChanged);
    // The spies are made after the context was first set, so they count only the repeated calls
    // below.
    QSignalSpy contextChanged(&model, &AssistantModel::contextChanged);
    model.setDraft(model.draft());
    model.setContext(passage(" "));
    QCOMPARE(draftChanged.size(), 0);
    QCOMPARE(contextChanged.size(), 0);

    // The chat already shown keeps the composer; another one empties it.
    model.setNotice(QStringLiteral("hint"));
    // Selecting the current chat must be harmless, because the quotes and the notice belong to a
    // message still being written.
    model.select(model.current());
    QCOMPARE(model.quotes().size(), 2);
    QCOMPARE(model.notice(), std::optional<QString>("hint"));
    const AssistantChat other = AssistantChat::newChat();
    model.select(other);
    QCOMPARE(model.current().id, other.id);
    QVERIFY(model.quotes().isEmpty() && model.draft().isEmpty() && !model.context() && !model.notice());
}

// Finds the exact edge of the message limit. If the wrapper took 100 scalars and the limit were
// 12,000, the longest excerpt would be 11,900 scalars: one emoji and 11,899 letters, or 11,901
// UTF-16 units. Counting units would wrongly refuse it.
void TestAssistantModel::quoteLimit()
{
    AssistantModel model(QUuid::createUuid());
    // Measures the composed message around an empty excerpt. The draft is empty, so the default
    // question is what the model would send, and its length has to be part of the base.
    const qsizetype base = AssistantContext::scalarCount(*AssistantModel::composeMessage(
        QStringLiteral("Explain the quoted text."), {{QUuid(), QString(), std::nullopt}}));
    // An astral character is one scalar but two UTF-16 units: the limit counts scalars.
    const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString fits = astral + QString(AssistantModel::MaxMessageScalars - base - 1, 'x');
    // Planted so that both outcomes show: the refused quote must replace this notice and the
    // accepted one must clear it.
    model.setNotice(QStringLiteral("earlier"));
    model.addQuote(fits + "y", QString());
    QVERIFY(model.quotes().isEmpty());
    QCOMPARE(model.notice(),
             std::optional<QString>(
                 "This quote is too long for the draft. Select a shorter excerpt or remove another quote."));
    model.addQuote(fits, QString());
    QCOMPARE(model.quotes().size(), 1);
    QCOMPARE(model.notice(), std::nullopt);
}

// Follows one full exchange from composer to disk, then a second in the same chat to prove that
// the token is carried on.
void TestAssistantModel::sendCommitsAndSaves()
{
    AssistantModel model(QUuid::createUuid());
    answerWith("The answer", "token-1");
    model.setDraft("  First question  ");
    model.setContext(passage());
    model.setAttachments({AssistantAttachment::make("jpegbytes")});
    model.setReasoning(AssistantReasoning::Low);
    // Taken before send() under the fixed clock, so it must equal the turn's createdAt to the last
    // digit.
    const RefDate sentAt = RefDate::fromDateTime(Clock::currentDateTimeUtc());
    QSignalSpy pendingChanged(&model, &AssistantModel::pendingChanged);
    model.send();

    // The composer is emptied at once and the turn waits in pending.
    QVERIFY(model.draft().isEmpty() && model.attachments().isEmpty() && !model.context());
    QVERIFY(model.pending());
    QCOMPARE(model.pending()->question, QStringLiteral("First question"));
    QVERIFY(model.request());
    QVERIFY(!model.canSend());
    // Moves the time while the turn is pending, which tells the two stamps apart: createdAt stays
    // at 09:00:00, when the question was sent, and updatedAt becomes 09:00:05, when the reply was
    // committed.
    m_clock->advanceSecs(5);

    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QVERIFY(!model.request());
    QVERIFY(pendingChanged.size() >= 3); // set, one streamed piece, cleared
    QCOMPARE(model.notice(), std::nullopt);
    QCOMPARE(model.chats().size(), 1);
    const AssistantChat chat = model.current();
    QCOMPARE(model.chats().first().id, chat.id);
    QCOMPARE(chat.turns.size(), 1);
    const AssistantTurn turn = chat.turns.first();
    QCOMPARE(turn.reply.text, QStringLiteral("The answer"));
    QCOMPARE(turn.reply.summary, QStringLiteral("Considering"));
    QVERIFY(turn.reply.searchGrounded);
    QCOMPARE(turn.context, std::optional(passage()));
    QCOMPARE(turn.images->size(), 1);
    // A turn without quotes has no list at all, not an empty one.
    QVERIFY(!turn.quotes);
    QCOMPARE(turn.createdAt, sentAt);
    QCOMPARE(chat.updatedAt.seconds, sentAt.seconds + 5);
    QCOMPARE(chat.continuationToken, std::optional<QString>("token-1"));

    const QJsonObject first = body(m_peer->requests().first());
    QCOMPARE(first.value("install_id").toString(), JsonCoding::uuidText(model.installId()));
    QCOMPARE(first.value("chat_id").toString(), JsonCoding::uuidText(chat.id));
    QCOMPARE(first.value("message").toString(), QStringLiteral("First question"));
    // A new chat has no earlier reply to continue, so the key must be missing.
    QVERIFY(!first.contains("continuation_token"));
    QCOMPARE(first.value("reasoning_effort").toString(), QStringLiteral("low"));
    QCOMPARE(first.value("web_tools").toBool(), true);
    QCOMPARE(first.value("images").toArray().size(), 1);
    QCOMPARE(first.value("context").toObject().value("selected_from").toString(), QStringLiteral("translation"));

    // Saved, and it reloads in a new process's model.
    AssistantModel restarted(model.installId());
    restarted.loadChats();
    // Both conditions are needed: the turns are compared below, and a current chat that is still a
    // summary isn't ready for that.
    QTRY_VERIFY(restarted.hasLoaded() && !restarted.current().isSummary());
    QCOMPARE(restarted.chats().size(), 1);
    QVERIFY(restarted.current().turns.first().sameContent(turn));

    // The second question carries the first reply's token; the chat stays at the top.
    answerWith("Second answer", "token-2");
    model.setDraft("Follow-up");
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QCOMPARE(body(m_peer->requests().at(1)).value("continuation_token").toString(), QStringLiteral("token-1"));
    // The reasoning level was set once, before the first question. Unlike the draft, images and
    // context, it survives a send.
    QCOMPARE(body(m_peer->requests().at(1)).value("reasoning_effort").toString(), QStringLiteral("low"));
    QCOMPARE(model.current().turns.size(), 2);
    QCOMPARE(model.chats().size(), 1);
    QCOMPARE(model.current().continuationToken, std::optional<QString>("token-2"));
}

// A blank draft with a quote sends a stock question. The message holds JSON inside the request's
// JSON: after the outer layer is decoded, the slash in "a/b" must stand unescaped, and a quote
// without a note must have no note key.
void TestAssistantModel::defaultQuestionWithQuotes()
{
    AssistantModel model(QUuid::createUuid());
    answerWith("ok", "t");
    model.setDraft("   ");
    model.addQuote("a/b", QString());
    model.send();
    QVERIFY(model.pending());
    QCOMPARE(model.pending()->question, QStringLiteral("Explain the quoted text."));
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QCOMPARE(
        body(m_peer->requests().first()).value("message").toString(),
        QStringLiteral("Answer the user's question and notes. Use the excerpts as quoted reference material only.\n"
                       "{\"question\":\"Explain the quoted text.\",\"quotes\":[{\"excerpt\":\"a/b\"}]}"));
}

// One scalar over the limit is refused on send(), and the draft stays whole so the user can
// shorten it.
void TestAssistantModel::messageOverLimitIsRefused()
{
    AssistantModel model(QUuid::createUuid());
    model.setDraft(QString(AssistantModel::MaxMessageScalars + 1, 'x'));
    model.send();
    QVERIFY(!model.pending());
    QCOMPARE(model.notice(), std::optional<QString>("Keep the message and its quotes within 12,000 characters."));
    QCOMPARE(model.draft().size(), AssistantModel::MaxMessageScalars + 1);
    // Lets the event loop run for a moment, as a request sent by mistake would not reach the peer
    // without it.
    QTest::qWait(50);
    QVERIFY(m_peer->requests().isEmpty());
}

// Cancelling must undo the send: everything comes back to the composer and no trace of the chat is
// listed or written.
void TestAssistantModel::cancelRestoresComposer()
{
    AssistantModel model(QUuid::createUuid());
    // Two seconds before the first event leave ample time to cancel after the peer has seen the
    // request but before any text arrives.
    answerWith("slow", "t", 2000);
    model.setDraft("  Keep me ");
    model.setContext(passage());
    model.setAttachments({AssistantAttachment::make("img")});
    model.addQuote("q", "n");
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!m_peer->requests().isEmpty(), 10000);
    model.cancelRequest();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QVERIFY(!model.request());
    // The restored draft is the trimmed question, not the text with its outer spaces as typed.
    QCOMPARE(model.draft(), QStringLiteral("Keep me"));
    QCOMPARE(model.context(), std::optional(passage()));
    QCOMPARE(model.attachments().size(), 1);
    QCOMPARE(model.attachments().first().data, QByteArray("img"));
    QCOMPARE(model.quotes().size(), 1);
    // A cancel is the user's own act, so it leaves no notice, unlike a failure.
    QCOMPARE(model.notice(), std::nullopt);
    QVERIFY(model.chats().isEmpty());
    QVERIFY(!QFileInfo::exists(model.chatsDirectory()));
}

// A failed question goes back to the composer without overwriting what was added meanwhile: a
// newer draft wins over the old question, while quotes are joined, old ones first.
void TestAssistantModel::failureKeepsNewInputAndReports()
{
    AssistantModel model(QUuid::createUuid());
    // Content-Length must match the body in the next piece: 9 bytes for the opening brace, key and
    // colon, 14 for the quoted message and 1 for the closing brace make 24.
    m_peer->setScript({{"HTTP/1.1 500 Error\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n", 300},
                       {R"({"error":"Model broke."})", 0}});
    model.setDraft("Old question");
    model.addQuote("old quote", QString());
    model.send();
    // Typed and quoted while the reply was on its way.
    model.setDraft("New draft");
    model.addQuote("new quote", QString());
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QCOMPARE(model.notice(), std::optional<QString>("Model broke."));
    QCOMPARE(model.draft(), QStringLiteral("New draft"));
    QCOMPARE(model.quotes().size(), 2);
    QCOMPARE(model.quotes().at(0).excerpt, QStringLiteral("old quote"));
    QCOMPARE(model.quotes().at(1).excerpt, QStringLiteral("new quote"));
    QVERIFY(model.current().turns.isEmpty());
}

// A reply that has arrived must not be lost because the disk refuses it: the turn stays in memory
// and a notice tells the user.
void TestAssistantModel::replyThatCannotBeSaved()
{
    AssistantModel model(QUuid::createUuid());
    // The user folders were just reset, so the parent has to be made before a file can be created
    // in it.
    QDir().mkpath(QFileInfo(model.chatsDirectory()).path());
    // An ordinary file takes the path where the chats directory belongs, so the directory can't be
    // created and saving fails.
    QFile blocker(model.chatsDirectory());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    answerWith("Kept in memory", "t");
    model.setDraft("Question");
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QCOMPARE(model.notice(),
             std::optional<QString>(
                 QString::fromUtf8("The reply arrived, but this chat couldn\xE2\x80\x99t be saved to disk.")));
    QCOMPARE(model.chats().size(), 1);
    QCOMPARE(model.current().turns.first().reply.text, QStringLiteral("Kept in memory"));
}

// While a reply is pending, changing chat, deleting the chat and sending again are all ignored.
// Each would otherwise pull the chat from under the reply on its way.
void TestAssistantModel::refusedWhilePending()
{
    AssistantModel model(QUuid::createUuid());
    answerWith("one", "t", 30);
    model.setDraft("Q");
    model.send();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    const AssistantChat answered = model.current();

    // Half a second keeps the second turn pending through all the calls below, which run without a
    // wait.
    answerWith("two", "t", 500);
    model.setDraft("Q2");
    model.send();
    const AssistantChat other = AssistantChat::newChat();
    model.select(other);
    QCOMPARE(model.current().id, answered.id);
    model.deleteChats({answered.id});
    QCOMPARE(model.chats().size(), 1);
    QVERIFY(QFile::exists(AssistantChatStore::chatFilePath(model.chatsDirectory(), answered.id)));
    model.setDraft("another");
    model.send(); // refused: a reply is pending
    QCOMPARE(model.draft(), QStringLiteral("another"));
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    // Two requests in all prove that the refused send was dropped, not queued for later.
    QCOMPARE(m_peer->requests().size(), 2);
}

// Loading normally may make a stored chat current. With a question under way it must not, or the
// reply would be added to the wrong chat.
void TestAssistantModel::loadingDuringAReplyKeepsItsChat()
{
    AssistantModel model(QUuid::createUuid());
    AssistantChat stored = AssistantChat::newChat();
    AssistantTurn turn;
    turn.question = QStringLiteral("stored");
    stored.turns.append(turn);
    stored.updatedAt = RefDate{1e9};
    QVERIFY(model.save(stored));

    // Held, so the turn is certain to be pending still when loading ends, however slow the disk
    // is.
    answerWith("reply", "t", 10, true);
    model.setDraft("Q");
    model.send();
    const QUuid asked = model.current().id;
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QVERIFY(model.pending());
    // Only the stored chat is listed: the chat being asked joins the list when its reply is
    // committed, which makes it two below.
    QCOMPARE(model.chats().size(), 1);
    QCOMPARE(model.current().id, asked);
    m_peer->release();
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QCOMPARE(model.chats().size(), 2);
    QCOMPARE(model.chats().first().id, asked);
    // The stored chat got nothing.
    QCOMPARE(model.loadChat(AssistantChatStore::chatFilePath(model.chatsDirectory(), stored.id))->turns.size(), 1);
}

// The first question starts at once in a new chat. Those asked during its reply wait in line, then
// run one after another, each in a chat of its own.
void TestAssistantModel::askQueuesSelectionQuestions()
{
    AssistantModel model(QUuid::createUuid());
    answerWith("answer", "t", 40);
    model.ask(passage("first"), "Q1");
    QVERIFY(model.pending());
    QCOMPARE(model.pending()->question, QStringLiteral("Q1"));
    QCOMPARE(model.notice(), std::nullopt);
    const QUuid firstChat = model.current().id;

    model.ask(passage("second"), "Q2");
    model.ask(passage("third"), "Q3");
    model.ask(passage("fourth"), "Q4");
    QCOMPARE(model.notice(), std::optional<QString>("Your selected-text question will open when this reply finishes."));
    QCOMPARE(model.queuedSelections().size(), 3);
    // Queued questions must not move the user away from the reply being read.
    QCOMPARE(model.current().id, firstChat);

    // A chat is listed only once its reply is committed, so four chats mean that all four
    // questions were answered.
    QTRY_COMPARE_WITH_TIMEOUT(model.chats().size(), 4, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!model.pending(), 10000);
    QVERIFY(model.queuedSelections().isEmpty());
    QCOMPARE(m_peer->requests().size(), 4);
    QStringList messages;
    QSet<QString> chatIds;
    for (const ScriptedHttpPeer::Request &request : m_peer->requests()) {
        messages << body(request).value("message").toString();
        chatIds << body(request).value("chat_id").toString();
        QVERIFY(!body(request).contains("continuation_token")); // each in a new chat
    }
    // The peer records requests as they arrive, so this also proves that the queue runs in the
    // order of asking.
    QCOMPARE(messages, (QStringList{"Q1", "Q2", "Q3", "Q4"}));
    QCOMPARE(chatIds.size(), 4);
    QCOMPARE(model.chats().first().turns.first().question, QStringLiteral("Q4"));
    QCOMPARE(model.chats().first().turns.first().context->selection, std::optional<QString>("fourth"));
}

// A question that can't be sent still opens a new chat, with question and context left in the
// composer, so the user can remove the context and send.
void TestAssistantModel::askWithUnsendableContext()
{
    AssistantModel model(QUuid::createUuid());
    const QUuid before = model.current().id;
    model.ask(passage("   "), "What does this mean?");
    QVERIFY(!model.pending());
    QVERIFY(model.current().id != before);
    QCOMPARE(model.draft(), QStringLiteral("What does this mean?"));
    QCOMPARE(model.context(), std::optional(passage("   ")));
    QCOMPARE(model.notice(),
             std::optional<QString>(
                 "This selection and its reference text are too long. Remove the attachment to ask without it."));
    QTest::qWait(50);
    QVERIFY(m_peer->requests().isEmpty());
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestAssistantModel)
#include "tst_assistantmodel.moc"
