#include "platform/CheckedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Closes now, with the result of close() (a delayed write error can show only here).
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

// The folder, held open so the save's files are named relative to it. A folder that the user made
// a link (a configuration folder kept elsewhere) is followed: the files inside it never are.
int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// What save() names its temporary files: the name, a marker no file of the user's carries, and
// six letters or digits. Earlier versions wrote "<name>.XXXXXX", which a user's own
// "<name>.backup" matches: those are never removed.
constexpr char temporaryMarker[] = ".corvane-tmp-";
constexpr int temporarySuffixLength = 6;

QByteArray temporaryName(const QByteArray &name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary = name + temporaryMarker;
    for (int i = 0; i < temporarySuffixLength; ++i)
        temporary += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return temporary;
}

bool writeAll(int fd, const QByteArray &bytes, QString *error)
{
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + total, size_t(bytes.size() - total));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            setError(error,
                     written < 0 ? systemError(errno)
                                 : QStringLiteral("Only %1 of %2 bytes could be written").arg(total).arg(bytes.size()));
            return false;
        }
        total += written;
    }
    return true;
}

// Some file systems cannot sync a file or folder at all; that is no failure of the save.
bool synced(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// When this process started, in nanoseconds since the epoch, to the clock tick (at or before
// the start); 0 when it cannot be told. Seconds would keep a leftover from the same second.
qint64 processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The command name may hold spaces and parentheses: fields are counted after its last ")".
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Field 22 of the line, the start in clock ticks after boot, is the 20th after the name.
    if (fields.size() < 20)
        return 0;
    const qint64 ticks = fields.at(19).toLongLong();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec sinceBoot = {};
    timespec now = {};
    if (ticks <= 0 || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0
        || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 0;
    const qint64 age = nanoseconds(sinceBoot) - ticks * (1000000000 / perSecond);
    return age >= 0 ? nanoseconds(now) - age : 0;
}
}

bool CheckedFile::save(const QString &path, const QByteArray &bytes, QString *error)
{
    const QFileInfo info(path);
    const QString folderPath = info.absolutePath();
    if (!QDir().mkpath(folderPath)) {
        setError(error, QStringLiteral("Cannot create the folder %1").arg(folderPath));
        return false;
    }
    const Descriptor folder(openFolder(folderPath));
    if (folder.get() < 0) {
        setError(error, QStringLiteral("Cannot open the folder %1: %2").arg(folderPath, systemError(errno)));
        return false;
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    // Whatever stands here that is not a plain file stays. One that takes its place later is
    // replaced by the rename below, never followed.
    struct stat status = {};
    const bool replacing = ::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && !S_ISREG(status.st_mode)) {
        setError(error, QStringLiteral("%1 is not a regular file; it was left as it is").arg(path));
        return false;
    }
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryName(name);
        fd = ::openat(folder.get(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        setError(error, QStringLiteral("Cannot create a file in %1: %2").arg(folderPath, systemError(errno)));
        return false;
    }
    Descriptor file(fd);
    // The new file keeps the permissions of the one it replaces.
    bool saved = !replacing || ::fchmod(file.get(), status.st_mode & 07777) == 0;
    if (!saved)
        setError(error, systemError(errno));
    saved = saved && writeAll(file.get(), bytes, error);
    // Some file systems report a full disk only when the data reaches it.
    if (saved && !synced(file.get())) {
        setError(error, systemError(errno));
        saved = false;
    }
    if (file.close() != 0 && saved) {
        setError(error, systemError(errno));
        saved = false;
    }
    if (saved && ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
        setError(error, systemError(errno));
        saved = false;
    }
    if (!saved) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return false;
    }
    // The rename itself lasts only once the folder is on the disk.
    if (!synced(folder.get())) {
        setError(error, systemError(errno));
        return false;
    }
    return true;
}

int CheckedFile::removeLeftovers(const QString &folderPath, const QString &nameWildcard)
{
    const Descriptor folder(openFolder(folderPath));
    if (folder.get() < 0)
        return 0;
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::wildcardToRegularExpression(nameWildcard, QRegularExpression::UnanchoredWildcardConversion)
        + QRegularExpression::escape(QLatin1String(temporaryMarker))
        + QStringLiteral("[A-Za-z0-9]{%1}").arg(temporarySuffixLength)));
    const qint64 started = processStartTime();
    if (started <= 0)
        return 0;
    // A listing of its own, as closedir() closes the descriptor it reads.
    const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR *listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (!pattern.match(entryName).hasMatch())
            continue;
        struct stat status = {};
        // A save of this process may be writing its file right now: only older files go.
        if (::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && nanoseconds(status.st_mtim) < started && ::unlinkat(folder.get(), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

CheckedFile::Reading CheckedFile::read(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error)
{
    bytes->clear();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        setError(error, code == ELOOP ? QStringLiteral("it is a symbolic link") : systemError(code));
        if (code == ENOENT)
            return Reading::Missing;
        return code == ELOOP ? Reading::NotRegular : Reading::Failed;
    }
    struct stat status = {};
    Reading result = Reading::Read;
    if (::fstat(fd, &status) != 0) {
        setError(error, systemError(errno));
        result = Reading::Failed;
    } else if (!S_ISREG(status.st_mode)) {
        setError(error, QStringLiteral("it is not a regular file"));
        result = Reading::NotRegular;
    } else if (status.st_size > maxBytes) {
        setError(error, QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
        result = Reading::TooLarge;
    } else {
        // Read to the cap and one byte past it: a file that grows meanwhile is still refused.
        bytes->resize(qsizetype(status.st_size) + 1);
        qint64 total = 0;
        for (;;) {
            if (total == bytes->size()) {
                if (total > maxBytes)
                    break;
                bytes->resize(qMin<qint64>(maxBytes + 1, total + 65536));
            }
            const ssize_t got = ::read(fd, bytes->data() + total, size_t(bytes->size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                setError(error, systemError(errno));
                result = Reading::Failed;
                break;
            }
            if (got == 0)
                break;
            total += got;
        }
        if (result == Reading::Read && total > maxBytes) {
            setError(error, QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
            result = Reading::TooLarge;
        }
        bytes->resize(result == Reading::Read ? qsizetype(total) : 0);
    }
    ::close(fd);
    return result;
}
