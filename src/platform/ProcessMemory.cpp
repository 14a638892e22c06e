/*
 * Trims and measures this process's memory. Two calls steer the C library's allocator; the others
 * read the kernel's list of mappings under /proc/self. Releasing pages and counting resident
 * kilobytes pick libraries through the same line parser, so the same name parts select the same
 * mappings in both.
 */
#include "platform/ProcessMemory.h"

// Says which C library this is.
#include <cstdlib>

#include <algorithm>
#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QFile>

#include <sys/mman.h>

namespace ProcessMemory {

void keepLargeBlocksOutOfHeap()
{
#if defined(__GLIBC__)
    // glibc's own starting value; setting it turns the raising off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    // The 0 asks for no spare room to be kept at the top of the heap.
    malloc_trim(0);
#endif
}

namespace {
struct Mapping
{
    // The end is the first address past the mapping, so end - start is its length in bytes.
    quintptr start = 0;
    quintptr end = 0;
};

// A mapping's line of /proc/self/maps or smaps, "start-end perms offset dev inode path", when its
// path names one of the parts.
std::optional<Mapping> namedMapping(const QByteArray &line, const QStringList &nameParts)
{
    // The kernel pads the path with spaces; simplified() folds them, so the path is the sixth
    // field. An anonymous mapping has only five fields and is turned away here.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields.at(1).size() != 4)
        return std::nullopt;
    const QString path = QString::fromLocal8Bit(fields.at(5));
    if (!std::any_of(nameParts.cbegin(), nameParts.cend(), [&](const QString &part) { return path.contains(part); }))
        return std::nullopt;
    const QList<QByteArray> range = fields.at(0).split('-');
    bool startOk = false;
    bool endOk = false;
    // value() gives an empty array for a missing half, which fails to parse, so the size can be
    // checked afterwards. "7f1c2a000000-7f1c2a021000" gives a length of 0x21000 bytes, 132 KiB.
    const Mapping mapping{quintptr(range.value(0).toULongLong(&startOk, 16)),
                          quintptr(range.value(1).toULongLong(&endOk, 16))};
    if (range.size() != 2 || !startOk || !endOk || mapping.end <= mapping.start)
        return std::nullopt;
    return mapping;
}
}

int releaseLibraryPages(const QStringList &nameParts)
{
#if defined(MADV_PAGEOUT)
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    // One library usually has several mappings (code, read-only data, written data), each counted
    // by itself. A kernel that does not know the advice fails the call, and the count stays 0.
    int asked = 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const std::optional<Mapping> mapping = namedMapping(line, nameParts);
        // Advice only: nothing changes what the pages hold.
        if (mapping
            && madvise(reinterpret_cast<void *>(mapping->start), mapping->end - mapping->start, MADV_PAGEOUT) == 0)
            ++asked;
    }
    return asked;
#else
    Q_UNUSED(nameParts);
    return 0;
#endif
}

QSet<QString> mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // Only an absolute path follows a space with a slash, so anonymous memory and names such
        // as [heap] are left out. The set folds a file's several mappings into one entry.
        const qsizetype path = line.indexOf(" /");
        if (path >= 0)
            files.insert(QString::fromLocal8Bit(line.mid(path + 1)));
    }
    return files;
}

qint64 libraryResidentKb(const QStringList &nameParts, const QByteArray &part)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    bool named = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // In smaps a header line is followed by the figures of that mapping, so named holds from
        // one header to the next. "Rss:    1234 kB" under a named header adds 1234.
        if (line.startsWith(part)) {
            if (named)
                total += line.mid(part.size()).trimmed().split(' ').first().toLongLong();
        } else if (!line.isEmpty() && !line.endsWith(" kB") && line.contains('-')) {
            // The address range gives a header its hyphen. Lines such as VmFlags lack the kB
            // ending too, but have no hyphen, so they leave named as it was.
            named = namedMapping(line, nameParts).has_value();
        }
    }
    return total;
}
}
