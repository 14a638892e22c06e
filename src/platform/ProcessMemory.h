#pragma once

#include <QByteArray>
#include <QSet>
#include <QStringList>

// The process's own memory, as the C library keeps it.
namespace ProcessMemory {

// Every block over 128 KiB (a panel's first picture, a decoded image) gets pages of its own that
// go back to the system when it is freed. By default the C library raises that bound to the
// largest block freed so far, so start-up's large passing buffers would land in the heap and keep
// an idle Corvane at their high-water mark. Call first thing in main().
void keepLargeBlocksOutOfHeap();
// Gives the pages of freed blocks back to the system (start-up's passing work, say).
void releaseFreedMemory();
// Asks the kernel to take back the resident pages of the libraries whose file names contain one of
// the parts (e.g. "libtesseract"), once they are at rest: their code and read-only data come back
// from the page cache on their next use. Pages other programs map, or that were written, stay.
// Returns the number of mappings asked for; 0 where the kernel cannot (before Linux 5.4).
int releaseLibraryPages(const QStringList &nameParts);
// The paths of the files mapped now (libraries, fonts, models).
QSet<QString> mappedFiles();
// What those mappings hold resident now, in kB (-1 when the kernel does not say): all of it, or
// one of its parts as smaps names them ("Private_Clean:", the unwritten pages no other process maps).
qint64 libraryResidentKb(const QStringList &nameParts, const QByteArray &part = QByteArrayLiteral("Rss:"));
}
