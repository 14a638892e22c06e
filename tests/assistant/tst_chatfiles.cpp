/*
 * Saves chats through AssistantModel, upsets the chat folder from outside, and checks both what is
 * left on disk and what a model makes of it. Each test starts from reset user folders and a model
 * with a new install id, and asks AssistantChatStore for the path a chat's id maps to. Loading
 * runs in the background, so a test that calls loadChats() has to wait for hasLoaded() before it
 * looks at chats().
 */
#include "assistant/engine/AssistantChatStore.h"
#include "assistant/engine/AssistantModel.h"
#include "core/JsonCoding.h"
#include "support/FullDisk.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

// The chat files against an unlucky or hostile disk: a full one never replaces a good chat with
// a broken one, and nothing but a regular file in the chat folder is read or written.
class TestChatFiles : public QObject
{
    Q_OBJECT

    static AssistantChat chat(int turns, qsizetype answerLength)
    {
        AssistantChat chat;
        chat.updatedAt = RefDate{100};
        for (int i = 0; i < turns; ++i) {
            AssistantTurn turn;
            turn.question = QStringLiteral("Question %1").arg(i);
            // The answer length sets the size of the encoded chat, which is how a test gets a file
            // larger than the space it leaves free.
            turn.reply.text = QString(answerLength, QLatin1Char('a'));
            turn.createdAt = RefDate{100};
            chat.turns.append(turn);
        }
        return chat;
    }
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened gives empty bytes, the same as an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init() { TestEnv::resetUserFolders(); }

    void fullDiskKeepsTheSavedChat_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::newRow("nothing free") << qint64(0);
        QTest::newRow("a short write") << qint64(512);
        // The longer chat encodes to more than 7000 bytes, so even this row runs out of space
        // before the end.
        QTest::newRow("most of it") << qint64(6000);
    }
    void fullDiskKeepsTheSavedChat()
    {
        QFETCH(qint64, freeBytes);
        AssistantModel model(QUuid::createUuid());
        AssistantChat saved = chat(1, 1500);
        QVERIFY(model.save(saved));
        const QString path = AssistantChatStore::chatFilePath(model.chatsDirectory(), saved.id);
        const QByteArray before = contentOf(path);

        AssistantChat longer = saved;
        longer.turns = chat(4, 1800).turns;
        // Four answers of 1800 characters come to 7200 bytes before any JSON around them. A chat
        // that fitted into the largest freeBytes row would be saved, and the test would no longer
        // see a full disk.
        QVERIFY(longer.encode().size() > 7000);
        QString error;
        {
            FullDiskScope full(model.chatsDirectory(), freeBytes);
            QVERIFY(!model.save(longer, &error));
        }
        QVERIFY(!error.isEmpty());
        QCOMPARE(contentOf(path), before);
        // Hidden files are counted as well, so a temporary left in the folder by the failed save
        // would make this 2.
        QCOMPARE(QDir(model.chatsDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        const std::optional<AssistantChat> loaded = model.loadChat(path);
        QVERIFY(loaded);
        QCOMPARE(loaded->turns.size(), 1);
    }

    void plantedFilesAreSkippedAndNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a chat outside") << QStringLiteral("link");
        QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
        QTest::newRow("fifo") << QStringLiteral("fifo");
    }
    void plantedFilesAreSkippedAndNotWrittenThrough()
    {
        QFETCH(QString, kind);
        QTemporaryDir outside;
        AssistantModel model(QUuid::createUuid());
        QVERIFY(QDir().mkpath(model.chatsDirectory()));
        const AssistantChat planted = chat(1, 10);
        const QString path = AssistantChatStore::chatFilePath(model.chatsDirectory(), planted.id);
        // The target is a valid chat with the matching id, so a loader that followed the link
        // would list it and a save that followed it would change its bytes.
        const QString target = outside.filePath(QStringLiteral("elsewhere.json"));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(planted.encode()), planted.encode().size());
        }
        const QByteArray targetBefore = contentOf(target);
        // The planted entry takes the very name that a chat of this id is saved under. Reading
        // /dev/zero never reaches an end, and opening a FIFO for reading blocks until a writer
        // appears, so simply opening the path would hang in those two rows.
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, path));
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        QElapsedTimer timer;
        timer.start();
        // Has to be set before loading starts. The test also fails if no message matching the
        // pattern arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Corvane\\] Skipped chat file")));
        model.loadChats();
        // The list is read off the main thread; a planted FIFO must not hold it up.
        QTRY_VERIFY_WITH_TIMEOUT(model.hasLoaded(), 5000);
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(model.chats().isEmpty());

        // Saving a chat of that id leaves the planted entry, and what it points at, alone.
        AssistantChat changed = planted;
        changed.turns = chat(2, 20).turns;
        QString error;
        QVERIFY(!model.save(changed, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(contentOf(target), targetBefore);
        // lstat() describes the entry itself, not what a link points at. A save that renamed a new
        // file over the entry would leave a regular file here.
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(!S_ISREG(status.st_mode));
    }

    // A save killed before its rename leaves "<id>.json.corvane-tmp-XXXXXX"; the next start
    // removes it, and keeps the user's own "<id>.json.backup" beside it.
    void leftoverOfAKilledSaveIsRemovedAtStart()
    {
        AssistantModel writer(QUuid::createUuid());
        const AssistantChat saved = chat(1, 10);
        QVERIFY(writer.save(saved));
        const QString path = AssistantChatStore::chatFilePath(writer.chatsDirectory(), saved.id);
        const QString leftover = path + QStringLiteral(".corvane-tmp-aB3dE9");
        const QString backup = path + QStringLiteral(".backup");
        const timespec old = {::time(nullptr) - 600, 0};
        const timespec times[2] = {old, old};
        // Both copies hold the same bytes and are dated ten minutes back, so only their names tell
        // the leftover from the backup.
        for (const QString &copy : {leftover, backup}) {
            QVERIFY(QFile::copy(path, copy));
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
        }

        // A second model with the same install id reads the same folder, which plays the part of
        // the next start.
        AssistantModel model(writer.installId());
        model.loadChats();
        QTRY_VERIFY_WITH_TIMEOUT(model.hasLoaded(), 5000);
        QCOMPARE(model.chats().size(), 1);
        QVERIFY(!QFileInfo::exists(leftover));
        QStringList expected{QFileInfo(path).fileName(), QFileInfo(backup).fileName()};
        // The folder is listed by name, so the expected names are sorted as well.
        expected.sort();
        QCOMPARE(QDir(model.chatsDirectory()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }
};

QTEST_GUILESS_MAIN(TestChatFiles)
#include "tst_chatfiles.moc"
