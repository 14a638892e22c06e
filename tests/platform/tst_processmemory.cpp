#include "platform/ProcessMemory.h"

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
};

QTEST_GUILESS_MAIN(TestProcessMemory)
#include "tst_processmemory.moc"
