/*
 * Drives AssistantModel through saving, loading, opening and deleting, and compares its list and
 * its notice with the files in the chat folder. Loading has two steps: the folder is listed as
 * summaries without turns, then the newest chat is opened and its turns are read. Tests therefore
 * wait until hasLoaded() is true and current() is no longer a summary. Each test starts from reset
 * user folders and its own install id, and a second model with the same install id shows what
 * really reached the disk.
 */
#include "assistant/engine/AssistantChatStore.h"
#include "assistant/engine/AssistantModel.h"
#include "core/JsonCoding.h"
#include "platform/Clock.h"
#include "support/FixedClock.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

// The chat files on disk: loading once, skipping what is not a chat without touching it, the
// order, the expiry rewrite, saving and deleting.
class TestChatStore : public QObject
{
    Q_OBJECT

    static AssistantChat chat(double updatedAt, const QString &question = QStringLiteral("Q"), bool grounded = false,
                              const QDateTime &createdAt = QDateTime::currentDateTimeUtc());
    // Creates the parent folders as needed, so a test can write into a chat folder before a model
    // has made one, or turn a path into a folder by writing a file below it.
    static void writeFile(const QString &path, const QByteArray &bytes);
    // Gives empty bytes for a file that cannot be opened, the same as for an empty file.
    static QByteArray readFile(const QString &path);

private Q_SLOTS:
    void init();
    void cleanup();
    void missingFolder();
    void skipsWhatIsNotAChat();
    void ordersNewestFirstAndLoadsOnce();
    void unlistableFolder();
    void expiryRewrite();
    void saveRoundTripAndFailure();
    void deleteChats();
    void deleteFailures();
    void listsTitlesAndOpensTurnsLater();
    void otherSpellingsOfAName_data();
    void otherSpellingsOfAName();
};

// Builds a chat with one turn. The id is left to AssistantChat, and the tests count on it being
// different for each call. The updatedAt value decides the place in the list, while createdAt
// together with grounded decides whether the reply can expire, so with the defaults nothing
// expires.
AssistantChat TestChatStore::chat(double updatedAt, const QString &question, bool grounded, const QDateTime &createdAt)
{
    AssistantChat chat;
    chat.updatedAt = RefDate{updatedAt};
    AssistantTurn turn;
    turn.question = question;
    turn.reply.text = QStringLiteral("answer");
    turn.reply.summary = QStringLiteral("summary");
    turn.reply.sources = {AssistantLink{QStringLiteral("A"), QUrl(QStringLiteral("https://a.example/"))}};
    turn.reply.searchGrounded = grounded;
    turn.createdAt = RefDate::fromDateTime(createdAt);
    chat.turns.append(turn);
    return chat;
}

void TestChatStore::writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed check here leaves only this helper; the failure is recorded, but the calling test
    // goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray TestChatStore::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestChatStore::init()
{
    TestEnv::resetUserFolders();
}

void TestChatStore::cleanup()
{
    // Runs after each test, failed ones included, so the fixed time set by expiryRewrite() does
    // not reach the tests after it.
    Clock::resetInstance();
}

void TestChatStore::missingFolder()
{
    AssistantModel model(QUuid::createUuid());
    // With nothing to open, the model has to keep the empty chat it started with instead of
    // replacing it; the id shows which one it is.
    const QUuid before = model.current().id;
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QVERIFY(model.hasLoaded());
    QVERIFY(model.chats().isEmpty());
    QCOMPARE(model.notice(), std::nullopt);
    QCOMPARE(model.current().id, before);
    QVERIFY(!QFileInfo::exists(model.chatsDirectory())); // loading creates nothing
}

void TestChatStore::skipsWhatIsNotAChat()
{
    AssistantModel model(QUuid::createUuid());
    const QString dir = model.chatsDirectory();
    // The install id is the last part of the path, so models with different ids never see each
    // other's chats.
    QVERIFY(dir.endsWith("/com.dunvik.corvane/assistant/" + JsonCoding::uuidText(model.installId())));
    const AssistantChat good = chat(10);
    QVERIFY(model.save(good));

    // A lower-case id still counts as a chat name. With 20 against 10 this chat also has to come
    // before the good one.
    AssistantChat lower = chat(20);
    writeFile(dir + "/" + JsonCoding::uuidText(lower.id).toLower() + ".json", lower.encode());
    // Its date of 30 is the newest here, so if the check of the id against the file name were
    // lost, this chat would show up first in the list.
    const AssistantChat moved = chat(30);
    // One file for each reason to skip: no JSON name, an upper-case extension, a name that is no
    // id, an id other than the one in the name, broken JSON, and an empty file.
    const QMap<QString, QByteArray> skipped{
        {"notes.txt", "hello"},
        {JsonCoding::uuidText(QUuid::createUuid()) + ".JSON", chat(1).encode()},
        {"not-a-uuid.json", chat(2).encode()},
        {JsonCoding::uuidText(QUuid::createUuid()) + ".json", moved.encode()}, // id differs from its name
        {JsonCoding::uuidText(QUuid::createUuid()) + ".json", "{\"id\": broken"},
        {JsonCoding::uuidText(QUuid::createUuid()) + ".json", QByteArray()},
    };
    for (auto it = skipped.begin(); it != skipped.end(); ++it)
        writeFile(dir + "/" + it.key(), it.value());

    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QCOMPARE(model.chats().size(), 2);
    QCOMPARE(model.chats().at(0).id, lower.id);
    QCOMPARE(model.chats().at(1).id, good.id);
    // Skipping is silent for the user; a notice is for a folder that cannot be read at all.
    QCOMPARE(model.notice(), std::nullopt);
    // Every skipped file is still there, byte for byte.
    for (auto it = skipped.begin(); it != skipped.end(); ++it)
        QCOMPARE(readFile(dir + "/" + it.key()), it.value());
}

void TestChatStore::ordersNewestFirstAndLoadsOnce()
{
    AssistantModel model(QUuid::createUuid());
    // Saved out of order, so neither the order of saving nor its reverse gives the expected 30,
    // 20, 10.
    for (const double at : {10.0, 30.0, 20.0})
        QVERIFY(model.save(chat(at)));
    // Attached after the saves, so only what loading and later calls emit is counted.
    QSignalSpy chatsChanged(&model, &AssistantModel::chatsChanged);
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QCOMPARE(model.chats().size(), 3);
    QCOMPARE(model.chats().at(0).updatedAt.seconds, 30.0);
    QCOMPARE(model.chats().at(1).updatedAt.seconds, 20.0);
    QCOMPARE(model.chats().at(2).updatedAt.seconds, 10.0);
    QCOMPARE(model.current().id, model.chats().first().id);

    // This chat is on disk but not in the list: save() does not add it, and the second loadChats()
    // does not read the folder again. The count stays 3 and chatsChanged stays at the one signal
    // of the first load.
    QVERIFY(model.save(chat(40)));
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QCOMPARE(model.chats().size(), 3);
    QCOMPARE(chatsChanged.size(), 1);

    // Equal dates keep their relative order.
    AssistantChat a = chat(5), b = chat(5), c = chat(6);
    const QList<AssistantChat> sorted = AssistantModel::sortChats({a, b, c});
    QCOMPARE(sorted.at(0).id, c.id);
    QCOMPARE(sorted.at(1).id, a.id);
    QCOMPARE(sorted.at(2).id, b.id);
}

void TestChatStore::unlistableFolder()
{
    // A file where the folder should be cannot be listed, by root either.
    AssistantModel model(QUuid::createUuid());
    // writeFile() makes the parent folders and then puts a plain file at the path where the chat
    // folder belongs.
    writeFile(model.chatsDirectory(), "not a folder");
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QVERIFY(model.chats().isEmpty());
    QCOMPARE(model.notice(),
             std::optional<QString>(QString::fromUtf8("Couldn\xE2\x80\x99t open the local chat history.")));
    // The load must not clear the obstacle away to make room for a folder.
    QCOMPARE(readFile(model.chatsDirectory()), QByteArray("not a folder"));

    // A folder without read permission; root reads it anyway, so only as another user.
    if (::geteuid() == 0)
        return;
    AssistantModel other(QUuid::createUuid());
    QVERIFY(other.save(chat(1)));
    // Write permission alone does not allow listing. The chat saved just before makes sure there
    // is something the load could have shown.
    QFile::setPermissions(other.chatsDirectory(), QFileDevice::WriteOwner);
    other.loadChats();
    QTRY_VERIFY(other.hasLoaded() && !other.current().isSummary());
    // Given back before the checks below, so a failing one does not leave a folder behind that
    // cannot be listed.
    QFile::setPermissions(other.chatsDirectory(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(other.chats().isEmpty());
    QVERIFY(other.notice());
}

void TestChatStore::expiryRewrite()
{
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // Set before the model exists, so all it does in this test sees 1 March 2026, 12:00 UTC.
    Clock::setInstance(new FixedClock(now));
    AssistantModel model(QUuid::createUuid());

    // Two years and a day back is 29 February 2024, just past the limit for grounded replies. The
    // years are taken off in local time and the result is turned back into UTC, so the limit is a
    // calendar date and not a fixed number of seconds.
    const AssistantChat old = chat(1, "old", true, now.toLocalTime().addYears(-2).addDays(-1).toUTC());
    // Two years less a day, 2 March 2024, is still inside the limit although the reply is
    // grounded.
    AssistantChat mixed = chat(2, "recent", true, now.toLocalTime().addYears(-2).addDays(1).toUTC());
    // Ten years old but not grounded: age alone must not expire a reply. With this turn the chat
    // has both reasons to stay as it is.
    mixed.turns.append(chat(2, "ancient but not grounded", false, now.addYears(-10)).turns.first());
    QVERIFY(model.save(old));
    QVERIFY(model.save(mixed));
    const QString mixedPath = AssistantChatStore::chatFilePath(model.chatsDirectory(), mixed.id);
    // Taken before loading, to show later that a chat with nothing to expire is not written again,
    // not even with equal content in another form.
    const QByteArray mixedBytes = readFile(mixedPath);

    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QCOMPARE(model.chats().size(), 2);
    // Listed chats carry titles only; opening one reads its turns.
    QVERIFY(model.chats().at(1).isSummary() && model.chats().at(1).turns.isEmpty());
    // The mixed chat has the later date, 2 against 1, so it is at index 0 and is opened by the
    // load itself; the old one is at index 1 and has to be selected. The copy is needed because
    // select() changes current().
    const AssistantChat loadedMixed = model.current();
    model.select(model.chats().at(1));
    QTRY_VERIFY(!model.current().isSummary());
    const AssistantChat loadedOld = model.current();
    QCOMPARE(loadedOld.turns.first().reply, AssistantChatStore::expiredReply());
    QCOMPARE(loadedOld.turns.first().reply.text, QStringLiteral("This Google Search reply has expired."));
    QCOMPARE(loadedOld.turns.first().question, QStringLiteral("old"));
    // Only the reply is replaced; the question and the date of the turn stay.
    QCOMPARE(loadedOld.turns.first().createdAt, old.turns.first().createdAt);
    // Rewritten on disk; the chat that had nothing to expire is untouched.
    const auto reread =
        AssistantChat::decode(readFile(AssistantChatStore::chatFilePath(model.chatsDirectory(), old.id)));
    // Read straight from the file, so this holds for what was written and not just for what the
    // model has in memory.
    QCOMPARE(reread->turns.first().reply, AssistantChatStore::expiredReply());
    QCOMPARE(readFile(mixedPath), mixedBytes);
    QVERIFY(loadedMixed.turns.at(0).reply.searchGrounded);
    QCOMPARE(loadedMixed.turns.at(1).reply.text, QStringLiteral("answer"));
}

void TestChatStore::saveRoundTripAndFailure()
{
    AssistantModel model(QUuid::createUuid());
    AssistantChat saved = chat(12.5, "with / slash");
    saved.continuationToken = QStringLiteral("token");
    QVERIFY(model.save(saved));
    const QString path = AssistantChatStore::chatFilePath(model.chatsDirectory(), saved.id);
    // The encoder writes a slash as a backslash and a slash, and the file has to keep that form.
    QVERIFY(readFile(path).contains("with \\/ slash"));
    QCOMPARE(QDir(model.chatsDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left
    // loadChat() reads the file with all its turns, without loadChats() and without touching the
    // list.
    const auto loaded = model.loadChat(path);
    QVERIFY(loaded && loaded->turns.first().sameContent(saved.turns.first()));
    QCOMPARE(loaded->continuationToken, saved.continuationToken);

    // The install folder's parent is a file: the folder cannot be made, by root either.
    AssistantModel blocked(QUuid::createUuid());
    // The parent is removed first, since a file cannot be written where a folder stands. Making
    // the install folder then fails at that part of the path.
    QDir(QFileInfo(blocked.chatsDirectory()).path()).removeRecursively();
    writeFile(QFileInfo(blocked.chatsDirectory()).path(), "a file, not a folder");
    QString error;
    QVERIFY(!blocked.save(chat(1), &error));
    QVERIFY(!error.isEmpty());

    // A read-only folder keeps its file as it was; root writes there anyway, so only as another user.
    if (::geteuid() == 0)
        return;
    AssistantChat changed = saved;
    changed.turns.first().question = QStringLiteral("changed");
    const QByteArray before = readFile(path);
    QFile::setPermissions(model.chatsDirectory(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool written = model.save(changed);
    QFile::setPermissions(model.chatsDirectory(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!written);
    QCOMPARE(readFile(path), before);
}

void TestChatStore::deleteChats()
{
    AssistantModel model(QUuid::createUuid());
    // The dates make a the newest, so the load opens a and deleting it also has to change the
    // current chat.
    const AssistantChat a = chat(30), b = chat(20), c = chat(10);
    for (const AssistantChat &each : {a, b, c})
        QVERIFY(model.save(each));
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QCOMPARE(model.current().id, a.id);
    // Both values are set so that the checks below can see the delete clear them.
    model.setDraft(QStringLiteral("typed"));
    model.setNotice(QStringLiteral("old notice"));

    // The file of b is already gone: it leaves the list without a notice.
    QFile::remove(AssistantChatStore::chatFilePath(model.chatsDirectory(), b.id));
    // Three cases in one call: a with its file, b without one, and an id the model has never seen.
    // Only a failed removal is worth a notice, so neither of the last two gives one.
    model.deleteChats({a.id, b.id, QUuid::createUuid()});
    QCOMPARE(model.chats().size(), 1);
    // The deleted chat was the current one, so the next chat left in the list takes its place.
    QCOMPARE(model.current().id, c.id);
    QCOMPARE(model.draft(), QString());
    QCOMPARE(model.notice(), std::nullopt);
    QVERIFY(!QFile::exists(AssistantChatStore::chatFilePath(model.chatsDirectory(), a.id)));

    model.deleteChats({c.id});
    QVERIFY(model.chats().isEmpty());
    QVERIFY(model.current().turns.isEmpty());
    // With the list empty the model starts a new chat. A kept id would let the next save bring the
    // deleted chat back under its old name.
    QVERIFY(model.current().id != c.id);
}

void TestChatStore::deleteFailures()
{
    AssistantModel model(QUuid::createUuid());
    const AssistantChat a = chat(30), b = chat(20), c = chat(10);
    for (const AssistantChat &each : {a, b, c})
        QVERIFY(model.save(each));
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    // A non-empty folder in place of a file cannot be removed as a file, by root either.
    auto block = [&](const AssistantChat &chat) {
        const QString path = AssistantChatStore::chatFilePath(model.chatsDirectory(), chat.id);
        QFile::remove(path);
        writeFile(path + "/inside", "x");
    };
    block(b);
    // a goes and b fails, so the list keeps b and c. One failure must neither stop the other
    // deletion nor take b off the list while its entry is still on disk.
    model.deleteChats({a.id, b.id});
    QCOMPARE(model.chats().size(), 2);
    QCOMPARE(model.chats().at(0).id, b.id);
    QCOMPARE(model.notice(),
             std::optional<QString>(QString::fromUtf8("Couldn\xE2\x80\x99t delete one selected chat.")));

    block(c);
    // Now both fail and both stay. The notice has its own wording for one chat and gives the
    // number from two on.
    model.deleteChats({b.id, c.id});
    QCOMPARE(model.chats().size(), 2);
    QCOMPARE(model.notice(), std::optional<QString>(QString::fromUtf8("Couldn\xE2\x80\x99t delete 2 selected chats.")));
}

// The list holds titles and dates; a chat's turns and images are read when it is opened, and a
// file gone by then leaves the chat unopened with a notice, never a chat saved without its turns.
void TestChatStore::listsTitlesAndOpensTurnsLater()
{
    AssistantModel model(QUuid::createUuid());
    // Held newest first, the order the model lists: the dates run 10, 11, 12 and each chat is
    // prepended, so saved.at(0) is Question 2.
    QList<AssistantChat> saved;
    for (int i = 0; i < 3; ++i) {
        AssistantChat stored = chat(10 + i, QStringLiteral("Question %1").arg(i));
        // Each chat gets 50000 bytes of its own letter, so an image read from the wrong file does
        // not compare equal.
        stored.turns.first().images =
            QList<AssistantAttachment>{AssistantAttachment::make(QByteArray(50000, char('a' + i)))};
        stored.continuationToken = QStringLiteral("token-%1").arg(i);
        QVERIFY(model.save(stored));
        saved.prepend(stored);
    }
    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QCOMPARE(model.chats().size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The title and the token have to come with the summary, as the turns they could be looked
        // up from are not there.
        const AssistantChat &listed = model.chats().at(i);
        QCOMPARE(listed.id, saved.at(i).id);
        QCOMPARE(listed.title(), saved.at(i).title());
        QCOMPARE(listed.updatedAt, saved.at(i).updatedAt);
        QCOMPARE(listed.continuationToken, saved.at(i).continuationToken);
        QVERIFY(listed.isSummary() && listed.turns.isEmpty());
    }
    // The newest chat was opened by the load, so its image is already here.
    QCOMPARE(model.current().turns.first().attachments().first().data,
             saved.first().turns.first().attachments().first().data);

    // Opening a listed chat: its title at once, its turns a moment later; no question meanwhile.
    model.select(model.chats().at(1));
    QCOMPARE(model.current().title(), saved.at(1).title());
    QVERIFY(model.current().turns.isEmpty());
    // With a draft in place, the missing turns are what keeps canSend() false. The same call gives
    // true below, once they have arrived.
    model.setDraft(QStringLiteral("Too early"));
    QVERIFY(!model.canSend());
    QString why;
    // The summary has no turns, so writing it would replace the stored chat with an empty one.
    // save() has to refuse it.
    QVERIFY(!model.save(model.current(), &why));
    QTRY_VERIFY(!model.current().isSummary());
    QVERIFY(model.current().turns.first().sameContent(saved.at(1).turns.first()));
    QVERIFY(model.canSend());

    // A file gone since the listing: the chat does not open and the rest stays as it was.
    QVERIFY(QFile::remove(AssistantChatStore::chatFilePath(model.chatsDirectory(), saved.at(2).id)));
    model.select(model.chats().at(2));
    QTRY_VERIFY(model.notice().has_value());
    // It stays a summary, so sending and saving stay blocked for it, and the list still shows all
    // three.
    QVERIFY(model.current().isSummary());
    QVERIFY(!model.canSend());
    QCOMPARE(model.chats().size(), 3);
}

void TestChatStore::otherSpellingsOfAName_data()
{
    QTest::addColumn<bool>("alsoCanonical");
    QTest::newRow("lower-case name alone") << false;
    QTest::newRow("beside the canonical name") << true;
}

// A chat file under a lower-case id is the same chat: listed once, renamed once, saved and
// deleted as one.
void TestChatStore::otherSpellingsOfAName()
{
    QFETCH(bool, alsoCanonical);
    AssistantModel model(QUuid::createUuid());
    const QString dir = model.chatsDirectory();
    AssistantChat older = chat(20, QStringLiteral("Older"));
    const QString lowerPath = dir + "/" + JsonCoding::uuidText(older.id).toLower() + ".json";
    const QString canonicalPath = dir + "/" + JsonCoding::uuidText(older.id) + ".json";
    writeFile(lowerPath, older.encode());
    // The second chat takes over the id of the first but differs in title and date, so the title
    // shows which file was listed. The canonical file is also the newer one.
    AssistantChat newer = chat(40, QStringLiteral("Newer"));
    newer.id = older.id;
    if (alsoCanonical)
        writeFile(canonicalPath, newer.encode());

    model.loadChats();
    QTRY_VERIFY(model.hasLoaded() && !model.current().isSummary());
    QCOMPARE(model.chats().size(), 1);
    QCOMPARE(model.chats().first().title(), alsoCanonical ? QStringLiteral("Newer") : QStringLiteral("Older"));
    QVERIFY(QFileInfo::exists(canonicalPath));
    // Renamed only when the name was free; nothing is written over.
    QCOMPARE(QFileInfo::exists(lowerPath), alsoCanonical);
    if (!alsoCanonical)
        QCOMPARE(readFile(canonicalPath), older.encode());

    // Saving after the load must go to the canonical name and not bring a second entry into the
    // list of the next model.
    QVERIFY(model.save(model.current()));
    AssistantModel again(model.installId());
    again.loadChats();
    QTRY_VERIFY(again.hasLoaded() && !again.current().isSummary());
    QCOMPARE(again.chats().size(), 1);

    // Deletes by id, which has to take both spellings along. A lower-case file left behind would
    // be listed as a chat again at the next load, which the last model checks.
    again.deleteChats({older.id});
    QVERIFY(again.chats().isEmpty());
    QVERIFY(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    AssistantModel after(model.installId());
    after.loadChats();
    QTRY_VERIFY(after.hasLoaded() && !after.current().isSummary());
    QVERIFY(after.chats().isEmpty());
}

QTEST_GUILESS_MAIN(TestChatStore)
#include "tst_chatstore.moc"
