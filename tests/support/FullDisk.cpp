/*
 * Simulates a disk that runs full by defining write() in the test program, ahead of the C
 * library's. While active, a write to a file below the chosen folder uses up a byte budget and
 * then fails with ENOSPC; other writes go straight to the real function, found through dlsym.
 */
#include "support/FullDisk.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {
std::mutex lock;
std::atomic<bool> active{false};
std::string folder;
qint64 freeBytes = 0;

using WriteFunction = ssize_t (*)(int, const void *, size_t);

WriteFunction realWrite()
{
    static const WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return next;
}

bool isUnderFolder(int fd)
{
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    // readlink() does not terminate the string, which is why one byte of the buffer was held back.
    target[length] = '\0';
    return std::strncmp(target, folder.c_str(), folder.size()) == 0;
}
}

void FullDisk::fill(const QString &under, qint64 bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    // The trailing slash keeps /tmp/ab from matching /tmp/a.
    folder = QFile::encodeName(under + QLatin1Char('/')).toStdString();
    freeBytes = bytes;
    active = true;
}

void FullDisk::clear()
{
    active = false;
}

// Every write of this process passes here before the C library's.
extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    if (active && isUnderFolder(fd)) {
        std::lock_guard<std::mutex> guard(lock);
        if (freeBytes <= 0) {
            errno = ENOSPC;
            return -1;
        }
        // With 100 bytes free, a write of 150 stores 100 and returns 100; the next one fails.
        const size_t allowed = std::min<size_t>(size, size_t(freeBytes));
        const ssize_t written = realWrite()(fd, data, allowed);
        if (written > 0)
            freeBytes -= written;
        return written;
    }
    return realWrite()(fd, data, size);
}
