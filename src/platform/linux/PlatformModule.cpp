/*
 * Finds a named module among the search folders, loads it and looks up its factory function,
 * recording which files the load newly mapped. resolve() writes two tables under one mutex: the
 * libraries, kept for the life of the process, and the file lists. releaseResidentPages() works
 * from those lists, so it does nothing for a module that resolve() has not loaded.
 */
#include "platform/linux/PlatformModule.h"

#include "platform/ProcessMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace PlatformModule {

QStringList searchPaths()
{
    QStringList paths;
    const QString appDir = QCoreApplication::applicationDirPath();
    // Qt gives an empty path while no application object exists; then only the build folder is
    // searched.
    if (!appDir.isEmpty())
        paths << QDir::cleanPath(appDir + QStringLiteral("/../" CORVANE_MODULE_INSTALL_SUBDIR));
    paths << QStringLiteral(CORVANE_MODULE_BUILD_DIR);
    return paths;
}

namespace {
// Modules are asked for from the main thread and from warm-up tasks.
QMutex mutex;
QHash<QString, QLibrary *> loaded;
QHash<QString, QStringList> broughtIn;
}

void *resolve(const QString &name, const char *factory, QString *error)
{
    // Held through the load itself, so a second thread asking for the same module waits and then
    // finds it in the table.
    QMutexLocker lock(&mutex);
    QLibrary *library = loaded.value(name);
    if (!library) {
        const QString file = QStringLiteral("libcorvane_%1.so").arg(name);
        QString lastError;
        for (const QString &dir : searchPaths()) {
            const QString path = dir + QLatin1Char('/') + file;
            // A missing file leaves lastError alone, so an empty lastError after the loop means no
            // folder had the module, and the two messages below can tell the cases apart.
            if (!QFileInfo::exists(path))
                continue;
            auto candidate = std::make_unique<QLibrary>(path);
            const QSet<QString> before = ProcessMemory::mappedFiles();
            if (candidate->load()) {
                library = candidate.release();
                // Loads are one at a time, so what appeared came with this module (or with a
                // library another thread loaded meanwhile: its pages then come back on use).
                QStringList files = (ProcessMemory::mappedFiles() - before).values();
                files.sort();
                broughtIn.insert(name, files);
                break;
            }
            lastError = candidate->errorString();
        }
        // A failure is not remembered: the next call searches the folders again.
        if (!library) {
            if (error)
                *error = lastError.isEmpty()
                    ? QCoreApplication::translate("PlatformModule", "The module %1 is not installed (looked in %2).")
                          .arg(file, searchPaths().join(QStringLiteral(", ")))
                    : QCoreApplication::translate("PlatformModule", "The module %1 could not be loaded: %2")
                          .arg(file, lastError);
            return nullptr;
        }
        // Never unloaded: objects it made may live until the process ends.
        loaded.insert(name, library);
    }
    void *symbol = reinterpret_cast<void *>(library->resolve(factory));
    if (!symbol && error)
        *error = QCoreApplication::translate("PlatformModule", "The module %1 has no %2.")
                     .arg(library->fileName(), QLatin1String(factory));
    return symbol;
}

QStringList filesBroughtIn(const QString &name)
{
    QMutexLocker lock(&mutex);
    return broughtIn.value(name);
}

QFuture<void> releaseResidentPages(const QString &name)
{
    // This copies the list and lets go of the mutex, so the pool task runs without blocking
    // resolve().
    const QStringList files = filesBroughtIn(name);
    if (files.isEmpty())
        return QtFuture::makeReadyFuture();
    return QtConcurrent::run([files] { ProcessMemory::releaseLibraryPages(files); });
}
}
