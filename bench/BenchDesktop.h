#pragma once

// What the benchmarks that run the real corvane share: a private desktop with a window manager and
// a tray host (XDesktopSession of the test helpers), a program started in its tray, and the
// process's memory as /proc gives it. Run from the build folder's bench/ (the programs are found
// beside it).
#include "support/XDesktopSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace BenchDesktop {

// The build folder, from this benchmark's place in it.
inline QString buildDir()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

// Xvfb, openbox and trayer up, with the tools the benchmark names; false with the reason on the
// console.
inline bool start(XDesktopSession &desktop, const QStringList &tools = {"Xvfb", "openbox", "trayer", "xdotool"})
{
    const QString missing = XDesktopSession::missingTool(tools);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s is not installed (scripts/install-deps)\n", qPrintable(missing));
        return false;
    }
    QString error;
    if (!desktop.start(XDesktopSession::Parts::WindowManagerAndTrayHost, &error)) {
        std::fprintf(stderr, "no desktop: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

inline QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A "Name:   value kB" field of a /proc file (status, smaps_rollup); 0 when it is not there.
inline qint64 procField(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Resident memory (VmRSS) in MB of 1024 KiB; 0 once the process is gone.
inline double rssMb(qint64 pid)
{
    return double(procField(readProc(QStringLiteral("/proc/%1/status").arg(pid)), "VmRSS:")) / 1024.0;
}

// Proportional set size: the process's own pages plus its share of the pages it shares.
inline double pssMb(qint64 pid)
{
    return double(procField(readProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)), "Pss:")) / 1024.0;
}

// Resident memory in KiB per mapped file (or [heap], [anon], ...) from /proc/<pid>/smaps.
inline QHash<QString, qint64> residentByMapping(qint64 pid)
{
    QHash<QString, qint64> resident;
    QString current;
    for (const QByteArray &line : readProc(QStringLiteral("/proc/%1/smaps").arg(pid)).split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.at(0) >= 'A' && line.at(0) <= 'Z' && line.contains(':') && !line.contains('-')) {
            if (line.startsWith("Rss:"))
                resident[current] += line.mid(4).trimmed().split(' ').first().toLongLong();
            continue;
        }
        // A mapping's first line: "start-end perms offset dev inode [path]".
        const QList<QByteArray> fields = line.simplified().split(' ');
        current = fields.size() > 5 ? QString::fromUtf8(fields.mid(5).join(' ')) : QStringLiteral("[anon]");
    }
    return resident;
}

// The program's tray icon (a small window of its own); empty while it has none.
inline QString trayIcon(const XDesktopSession &desktop, qint64 pid)
{
    const QStringList windows = desktop.visibleWindows({QStringLiteral("--pid"), QString::number(pid)});
    for (const QString &window : windows) {
        const QRect rect = desktop.geometry(window);
        if (rect.width() <= 64 && rect.height() <= 64)
            return window;
    }
    return {};
}

// Starts the program and waits, polling every pollMs, until its tray icon is mapped; false when
// it did not start or showed none within 20 s. clock (when given) runs from just before the start.
// With keepOutput its output (errors included) is left to be read from the process.
inline bool startInTray(const XDesktopSession &desktop, QProcess &process, const QString &binary,
                        const QProcessEnvironment &env, int pollMs, QElapsedTimer *clock = nullptr,
                        bool keepOutput = false)
{
    process.setProcessEnvironment(env);
    if (keepOutput) {
        process.setProcessChannelMode(QProcess::MergedChannels);
    } else {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    QElapsedTimer started;
    started.start();
    if (clock)
        clock->start();
    process.start(binary, {});
    if (!process.waitForStarted())
        return false;
    while (trayIcon(desktop, process.processId()).isEmpty()) {
        if (started.elapsed() > 20000 || process.state() != QProcess::Running)
            return false;
        QThread::msleep(pollMs);
    }
    return true;
}

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace BenchDesktop
