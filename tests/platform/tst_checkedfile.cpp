/*
 * Runs CheckedFile's save, read and removeLeftovers against real files, links, fifos and folders
 * in a temporary folder. The tests work in m_dir, which init() empties before each run, while
 * m_outside holds what links point to, so that a write through a link shows up there. Failures are
 * provoked with a simulated full disk, a thread that swaps the file for a link, and a forked child
 * that plays the next start of the program.
 */
#include "platform/CheckedFile.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The one save and the one read: a full disk keeps the old file, and nothing but a regular file
// of a bounded size is read or written over.
class TestCheckedFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Not emptied by init(), so whatever a test leaves here is still seen by later ones; the race
    // test counts on finding precious.txt alone.
    QTemporaryDir m_outside;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Gives an empty array both for an empty file and for one that cannot be opened, so only a
    // comparison with non-empty bytes proves that the file is there.
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A failed check in here returns from this helper only: the test is marked as failed, but its
    // remaining lines still run.
    static void put(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // Hidden and System are needed to list dot files, fifos and dangling links too, which a plain
    // listing would leave out.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row. The folder is
    // removed and made anew under the same path, so m_dir stays usable.
    void init()
    {
        QDir dir(m_dir.path());
        dir.removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::newRow("nothing free") << qint64(0);
        QTest::newRow("a short write") << qint64(100);
        // The save writes 8192 bytes, so here only the very last one finds no room.
        QTest::newRow("one byte short") << qint64(8191);
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(qint64, freeBytes);
        const QString file = path(QStringLiteral("chat.json"));
        const QByteArray good(2048, 'g');
        QVERIFY(CheckedFile::save(file, good));
        QString error;
        {
            // The inner block ends the shortage before the old content and the folder are looked
            // at.
            FullDiskScope full(m_dir.path(), freeBytes);
            QVERIFY(!CheckedFile::save(file, QByteArray(8192, 'n'), &error));
        }
        QVERIFY(!error.isEmpty());
        QCOMPARE(contentOf(file), good);
        // No half-written temporary is left beside it.
        QCOMPARE(entries(), QStringList{QStringLiteral("chat.json")});
    }

    void roomEnoughSaves()
    {
        // Neither folder exists after init(), so the save has to create both.
        const QString file = path(QStringLiteral("nested/folder/prefs.json"));
        // Exactly the size of the file, the counterpart of the 8191 row that must fail.
        FullDiskScope full(m_dir.path(), 8192);
        QString error;
        QVERIFY2(CheckedFile::save(file, QByteArray(8192, 'n'), &error), qPrintable(error));
        QCOMPARE(contentOf(file), QByteArray(8192, 'n'));
    }

    void plantedFilesAreNeitherReadNorWrittenThrough_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file outside") << QStringLiteral("link");
        QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void plantedFilesAreNeitherReadNorWrittenThrough()
    {
        QFETCH(QString, kind);
        const QString file = path(QStringLiteral("planted.json"));
        const QString target = m_outside.filePath(QStringLiteral("precious.txt"));
        put(target, "precious");
        const QByteArray encoded = QFile::encodeName(file);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, file));
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(m_outside.filePath(QStringLiteral("nothing-here")), file));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(file));

        // Filled beforehand, so that finding it empty proves the refused read cleared it.
        QByteArray bytes = "left over";
        QString error;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(CheckedFile::read(file, 1024 * 1024, &bytes, &error), CheckedFile::Reading::NotRegular);
        // A blocking open of a fifo without a writer waits, and /dev/zero never reaches an end, so
        // the refusal has to come before either is read.
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(bytes.isEmpty());
        QVERIFY(!error.isEmpty());

        error.clear();
        QVERIFY(!CheckedFile::save(file, "overwritten", &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(contentOf(target), QByteArray("precious"));
        // Writing through the dangling link would have created this file.
        QVERIFY(!QFileInfo::exists(m_outside.filePath(QStringLiteral("nothing-here"))));
        // The planted thing is still what it was.
        struct stat status = {};
        // lstat looks at the link itself; stat would follow it to precious.txt and report a
        // regular file.
        QCOMPARE(::lstat(encoded.constData(), &status), 0);
        QVERIFY(!S_ISREG(status.st_mode));
    }

    // A link put in place of the file while saves run is replaced, never written through.
    void linkSwappedInDuringSavesIsNeverFollowed()
    {
        const QString target = m_outside.filePath(QStringLiteral("precious.txt"));
        put(target, "precious");
        const QByteArray file = QFile::encodeName(path(QStringLiteral("chat.json")));
        const QByteArray planted = QFile::encodeName(path(QStringLiteral("planted")));
        const QByteArray targetName = QFile::encodeName(target);
        const QByteArray plantedFile = QFile::encodeName(path(QStringLiteral("planted-file")));
        // Both are shared with the racer thread, hence atomic.
        std::atomic_bool done{false};
        std::atomic_int swaps{0};
        // A plain file, then at once a link in its place: a save may see the one and meet the other.
        std::thread racer([&] {
            while (!done) {
                const int fd = ::open(plantedFile.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
                ::rename(plantedFile.constData(), file.constData());
                // symlink fails on a name that exists, so the link is made under a spare name and
                // renamed over the file, which replaces it in one step. Only a completed swap is
                // counted.
                if (::symlink(targetName.constData(), planted.constData()) == 0
                    && ::rename(planted.constData(), file.constData()) == 0)
                    ++swaps;
            }
        });
        int saved = 0;
        // A single save may fail when it meets the link, so successes are counted and not demanded
        // each time.
        for (int i = 0; i < 3000; ++i)
            saved += CheckedFile::save(QFile::decodeName(file), QByteArray(512, 'n')) ? 1 : 0;
        // The thread must be joined before the first check: a failing QVERIFY returns from the
        // function, and destroying a joinable std::thread ends the whole program.
        done = true;
        racer.join();
        // Without at least one swap and one successful save the race never took place, and the
        // checks below would prove nothing.
        QVERIFY(swaps > 0);
        QVERIFY(saved > 0);
        QCOMPARE(contentOf(target), QByteArray("precious"));
        // Also shows that no temporary file was made beside the link's target.
        QCOMPARE(QDir(m_outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"precious.txt"});
        // Only the name and what the racer left: no temporary file stays.
        for (const QString &entry : entries())
            QVERIFY2(entry == QLatin1String("chat.json") || entry.startsWith(QLatin1String("planted")),
                     qPrintable(entry));
    }

    // Files a killed save left behind go at the next start; nothing that only looks alike does,
    // the user's own "<name>.backup" and the six-letter names of earlier versions neither.
    void leftoversOfKilledSavesAreRemoved()
    {
        const QString target = m_outside.filePath(QStringLiteral("precious.txt"));
        put(target, "precious");
        // Sets access and modification time to the given number of seconds ago.
        // AT_SYMLINK_NOFOLLOW makes it age a link itself and not the file it points to.
        const auto age = [](const QString &file, qint64 seconds) {
            const timespec when = {::time(nullptr) - seconds, 0};
            const timespec times[2] = {when, when};
            return ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
        };
        // Only the first two are real leftovers, and old.mid(2) below relies on that order. The
        // others each miss in one way: no marker, three or seven characters at the end instead of
        // six, a name outside *.json, or a wrong separator before or after the marker.
        const QStringList old{QStringLiteral("a.json.corvane-tmp-Ab12Cd"),
                              QStringLiteral("b.json.corvane-tmp-XXXXXX"),
                              QStringLiteral("a.json.backup"),
                              QStringLiteral("b.json.Ab12Cd"),
                              QStringLiteral("c.json.corvane-tmp-Ab1"),
                              QStringLiteral("d.json.corvane-tmp-Ab12Cd3"),
                              QStringLiteral("notes.txt.corvane-tmp-Ab12Cd"),
                              QStringLiteral("e.json-corvane-tmp-Ab12Cd"),
                              QStringLiteral("e.json.corvane-tmpXAb12Cd")};
        for (const QString &name : old) {
            put(path(name), "left");
            QVERIFY(age(path(name), 3600));
        }
        // Written by this process: a save may be under way.
        put(path(QStringLiteral("f.json.corvane-tmp-Zz99Zz")), "new");
        // The name and the age fit, but a link and a folder are not regular files, so both must
        // stay.
        QVERIFY(QFile::link(target, path(QStringLiteral("g.json.corvane-tmp-Ab12Cd"))));
        QVERIFY(age(path(QStringLiteral("g.json.corvane-tmp-Ab12Cd")), 3600));
        QVERIFY(QDir().mkdir(path(QStringLiteral("h.json.corvane-tmp-Ab12Cd"))));
        QVERIFY(age(path(QStringLiteral("h.json.corvane-tmp-Ab12Cd")), 3600));

        QCOMPARE(CheckedFile::removeLeftovers(m_dir.path(), QStringLiteral("*.json")), 2);
        QStringList kept = old.mid(2);
        kept << QStringLiteral("f.json.corvane-tmp-Zz99Zz") << QStringLiteral("g.json.corvane-tmp-Ab12Cd")
             << QStringLiteral("h.json.corvane-tmp-Ab12Cd");
        kept.sort();
        QCOMPARE(entries(), kept);
        QCOMPARE(contentOf(target), QByteArray("precious"));
        QCOMPARE(contentOf(path(QStringLiteral("a.json.backup"))), QByteArray("left"));
        // A folder that does not exist counts as nothing to remove.
        QCOMPARE(CheckedFile::removeLeftovers(m_dir.filePath(QStringLiteral("missing")), QStringLiteral("*.json")), 0);
    }

    // A save killed in the same second as the next start: its file is older than that start and
    // goes then, not a start later.
    void leftoverOfTheSameSecondIsRemoved()
    {
        const QString leftover = path(QStringLiteral("chat.json.corvane-tmp-Ab12Cd"));
        put(leftover, "left");
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        QVERIFY(perSecond > 0);
        // A try counts only if the child starts at least 20 ms into a second; otherwise the next
        // round forks a new one.
        for (int attempt = 0; attempt < 50; ++attempt) {
            int go[2];
            QCOMPARE(::pipe(go), 0);
            // The child has to exist before the leftover gets its time, because that time is
            // derived from the child's own start. The pipe holds it back until then.
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The next start: it waits for the leftover's time, then cleans up.
                ::close(go[1]);
                char answer = 0;
                // A closed pipe counts as "no" as well. The exit status carries the number of
                // files removed, or 100 if no cleanup was run.
                const bool run = ::read(go[0], &answer, 1) == 1 && answer == 'y';
                ::_exit(run ? CheckedFile::removeLeftovers(m_dir.path(), QStringLiteral("*.json")) : 100);
            }
            ::close(go[0]);
            // The child's start, from its clock ticks after boot, in nanoseconds since the epoch.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            QVERIFY(stat.open(QIODevice::ReadOnly));
            const QByteArray line = stat.readAll();
            // The program name stands in parentheses and may itself hold spaces or brackets, so
            // counting begins after the last one. The first part is then field 3 of the line, and
            // index 19 is field 22, the start time in ticks since boot.
            const qint64 ticks = line.mid(line.lastIndexOf(')') + 2).split(' ').value(19).toLongLong();
            timespec boot = {};
            timespec now = {};
            QCOMPARE(::clock_gettime(CLOCK_BOOTTIME, &boot), 0);
            QCOMPARE(::clock_gettime(CLOCK_REALTIME, &now), 0);
            const qint64 nowNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
            // Now minus the time since boot gives the moment of boot, and the ticks are added to
            // it. With 100 ticks a second, a clock at 1000.50 s, 200.50 s since boot and 20025
            // ticks, the child started at 1000.25 s.
            const qint64 started =
                nowNs - (qint64(boot.tv_sec) * 1000000000 + boot.tv_nsec - ticks * (1000000000 / perSecond));
            // The leftover was written at the very start of the second the child started in.
            const qint64 second = started / 1000000000 * 1000000000;
            // In that example the second begins at 1000 s and the child started 250 ms into it,
            // well over the 20 ms asked for. The margin covers the coarse ticks, which are 10 ms
            // each at 100 a second.
            const bool suitable = started - second >= 20000000;
            if (suitable) {
                const timespec when = {time_t(second / 1000000000), 0};
                const timespec times[2] = {when, when};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(leftover).constData(), times, 0), 0);
            }
            // Sent in both cases, so that the child ends and waitpid returns.
            QCOMPARE(::write(go[1], suitable ? "y" : "n", 1), ssize_t(1));
            ::close(go[1]);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            if (!suitable)
                continue;
            // One file removed, namely the leftover. An unsuitable child removes nothing, so the
            // file is still there for the next try.
            QCOMPARE(WEXITSTATUS(status), 1);
            QVERIFY(!QFileInfo::exists(leftover));
            return;
        }
        QFAIL("no child started away from the edge of a second");
    }

    void sizeIsCappedBeforeReading_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << qint64(0) << int(CheckedFile::Reading::Read);
        QTest::newRow("at the cap") << qint64(4096) << int(CheckedFile::Reading::Read);
        // The cap itself is still allowed: 4096 bytes are read, 4097 are refused.
        QTest::newRow("one byte over") << qint64(4097) << int(CheckedFile::Reading::TooLarge);
        // Sparse: claims 4 GiB without using the disk.
        QTest::newRow("huge") << (qint64(4) << 30) << int(CheckedFile::Reading::TooLarge);
    }
    void sizeIsCappedBeforeReading()
    {
        QFETCH(qint64, size);
        QFETCH(int, expected);
        const QString file = path(QStringLiteral("sized.json"));
        put(file, QByteArray());
        // Growing an empty file this way sets its length without writing any data.
        QVERIFY(QFile::resize(file, size));
        QByteArray bytes;
        QCOMPARE(int(CheckedFile::read(file, 4096, &bytes)), expected);
        // A refused file must leave the buffer empty, not filled up to the cap.
        QCOMPARE(bytes.size(), expected == int(CheckedFile::Reading::Read) ? size : 0);
        QCOMPARE(QFileInfo(file).size(), size);
    }

    void missingFileIsMissing()
    {
        QByteArray bytes;
        // A missing file has a result of its own, so a caller can tell it from one that was
        // refused.
        QCOMPARE(CheckedFile::read(path(QStringLiteral("none.json")), 4096, &bytes), CheckedFile::Reading::Missing);
    }
};

QTEST_GUILESS_MAIN(TestCheckedFile)
#include "tst_checkedfile.moc"
