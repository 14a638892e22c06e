#include "platform/ProcessMemory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Large blocks keep pages of their own, however large a block freed before them was.
class TestProcessMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void largeBlocksStayOutOfTheHeap()
    {
#if defined(__GLIBC__)
        ProcessMemory::keepLargeBlocksOutOfHeap();
        // Freeing a mapped block of 8 MiB would raise the bound to 8 MiB by default.
        void *big = std::malloc(8 << 20);
        QVERIFY(big);
        std::free(big);
        const struct mallinfo2 before = mallinfo2();
        void *block = std::malloc(1 << 20);
        QVERIFY(block);
        const struct mallinfo2 during = mallinfo2();
        std::free(block);
        QCOMPARE(during.hblks, before.hblks + 1);
        QCOMPARE(mallinfo2().hblks, before.hblks);
#else
        QSKIP("only the GNU C library is told");
#endif
    }

    // A library's resident pages go back to the page cache on request, and come back on use.
    void libraryPagesGoOnRequest()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("libcorvane-pageout-probe.so")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray page(4096, 'x');
        for (int i = 0; i < 1024; ++i)
            QCOMPARE(file.write(page), page.size());
        QVERIFY(file.flush());
        uchar *mapped = file.map(0, file.size(), QFileDevice::MapPrivateOption);
        QVERIFY(mapped);
        const QStringList name{QStringLiteral("libcorvane-pageout-probe")};
        int sum = 0;
        for (qint64 at = 0; at < file.size(); at += 4096)
            sum += mapped[at];
        QCOMPARE(sum, 1024 * 'x');
        const qint64 touched = ProcessMemory::libraryResidentKb(name);
        QVERIFY2(touched >= 3 * 1024, qPrintable(QString::number(touched)));
        QCOMPARE(ProcessMemory::releaseLibraryPages(name), 1);
        const qint64 released = ProcessMemory::libraryResidentKb(name);
        QVERIFY2(released < touched / 4, qPrintable(QStringLiteral("%1 -> %2 kB").arg(touched).arg(released)));
        // Nothing of what the pages hold changed.
        sum = 0;
        for (qint64 at = 0; at < file.size(); at += 4096)
            sum += mapped[at];
        QCOMPARE(sum, 1024 * 'x');
        QVERIFY(file.unmap(mapped));
    }
};

QTEST_GUILESS_MAIN(TestProcessMemory)
#include "tst_processmemory.moc"
