#include "platform/CheckedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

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
}

bool CheckedFile::save(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("Cannot create the folder %1").arg(folder));
        return false;
    }
    // QSaveFile writes to a link's target; whatever stands here that is not a plain file stays.
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        setError(error, QStringLiteral("%1 is not a regular file; it was left as it is").arg(path));
        return false;
    }
    QSaveFile file(path);
    // Unbuffered, so a short write shows in write()'s result instead of vanishing in a flush
    // whose failure commit() does not always report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        setError(error, file.errorString());
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size() || !file.flush()) {
        setError(error, written < 0 || file.error() != QFileDevice::NoError
                            ? file.errorString()
                            : QStringLiteral("Only %1 of %2 bytes could be written").arg(written).arg(bytes.size()));
        file.cancelWriting();
        file.commit(); // after cancelWriting() this only drops the temporary file; the old one stays
        return false;
    }
    // Some file systems report a full disk only when the data reaches it; commit() syncs
    // without saying whether that worked.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        setError(error, systemError(errno));
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

CheckedFile::Reading CheckedFile::read(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error)
{
    bytes->clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
