/*
 * Both functions first choose an unused name beside the file, then rename or copy to it, returning
 * that name or nothing with the file's error text.
 */
#include "platform/DamagedFile.h"

#include "platform/Clock.h"

#include <QFile>
#include <QFileInfo>

namespace {
QString asideName(const QString &filePath)
{
    const QString stamp = Clock::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = filePath + QStringLiteral(".damaged-") + stamp;
    // The plain name counts as the first, so a second file in the same second ends in "-2".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = filePath + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    return target;
}
}

std::optional<QString> moveDamagedFileAside(const QString &filePath, const QStringList &sideFileSuffixes, QString *why)
{
    const QString target = asideName(filePath);
    QFile file(filePath);
    if (!file.rename(target)) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    // Side files follow only once the main file has moved, under the same stamped name so the set
    // still belongs together.
    for (const QString &suffix : sideFileSuffixes) {
        if (QFileInfo::exists(filePath + suffix))
            QFile::rename(filePath + suffix, target + suffix);
    }
    return target;
}

std::optional<QString> copyDamagedFileAside(const QString &filePath, QString *why)
{
    const QString target = asideName(filePath);
    QFile file(filePath);
    if (!file.copy(target)) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    return target;
}
