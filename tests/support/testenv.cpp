/*
 * Redirects the process's XDG folders into one temporary root during static initialisation, and
 * hands out or empties paths below it. Everything goes through rootDir(), which creates the root
 * on first use, so later callers get the same folder the environment variables point to.
 */
#include "support/testenv.h"

#include "platform/SharedInstance.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

namespace {
QTemporaryDir *rootDir()
{
    static QTemporaryDir *dir = [] {
        auto *d = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/corvane-test-XXXXXX"));
        d->setAutoRemove(true);
        return d;
    }();
    return dir;
}

void isolate()
{
    const QString root = rootDir()->path();
    for (const char *name : {"config", "data", "cache", "runtime"})
        QDir(root).mkpath(QString::fromLatin1(name));
    // The XDG specification requires the runtime folder to be accessible to its owner alone (mode
    // 0700), which mkpath() under a usual umask does not give.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
}
Q_CONSTRUCTOR_FUNCTION(isolate)
}

QString TestEnv::root()
{
    return rootDir()->path();
}

QString TestEnv::outputDir()
{
    QString dir = qEnvironmentVariable("CORVANE_TEST_OUTPUT");
    // A variable set to an empty string counts as unset here.
    if (dir.isEmpty())
        dir = root() + QStringLiteral("/output");
    QDir().mkpath(dir);
    return dir;
}

void TestEnv::resetUserFolders()
{
    SharedInstances::resetAll();
    QDir(root() + QStringLiteral("/config")).removeRecursively();
    QDir(root() + QStringLiteral("/data")).removeRecursively();
    // Recreated at the same paths, so the variables set by isolate() stay valid; cache and runtime
    // keep their contents.
    QDir(root()).mkpath(QStringLiteral("config"));
    QDir(root()).mkpath(QStringLiteral("data"));
}
