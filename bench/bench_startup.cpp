// Cold start of the real corvane on a private X server with a tray host: the time from starting
// the process until its tray icon is mapped, and its resident memory at rest (1.5 s and 6.5 s after the icon), for an
// empty history and one of 100,000 records; beside the same figures of a bare Qt tray program (bench_traybare) started
// in the same rounds, so the ratio holds on a busy machine.
//   bench_startup [rounds]   (run from the build folder; default 10 rounds)
#include "support/XDesktopSession.h"
#include "core/HistoryContainer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace {

struct Program {
    QString name;
    QString binary;
    int records = -1; // -1: not corvane, no history
    QList<double> startMs;
    QList<double> idleMb;
    QList<double> warmedMb;
};

QString trayIcon(const XDesktopSession &x, qint64 pid)
{
    const QStringList windows = x.visibleWindows({QStringLiteral("--pid"), QString::number(pid)});
    for (const QString &window : windows) {
        const QRect rect = x.geometry(window);
        if (rect.width() <= 64 && rect.height() <= 64)
            return window;
    }
    return {};
}

double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void fillHistory(const QString &home, int count)
{
    const QString folder = home + QStringLiteral("/data/com.dunvik.corvane");
    QDir().mkpath(folder);
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(folder + QStringLiteral("/history.store"));
    for (int i = 0; i < count; ++i) {
        const QString original = QStringLiteral("Sentence number %1 that the user wrote in a hurry, with a few mistakes in it.").arg(i);
        container->insert(HistoryRecord(TranslationResult{QUuid::createUuid(), original, original.toUpper(), QStringLiteral("Spanish"),
                                                          QStringLiteral("English"), RefDate{double(i)}}));
    }
    if (!container->save())
        qFatal("could not write the history");
}

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

bool runOnce(const XDesktopSession &x, Program &program, const QString &templateHome)
{
    QTemporaryDir home;
    // A copy of the prepared home, so every start is the first on its own store.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), templateHome + QStringLiteral("/."), home.path()});
    QProcess process;
    process.setProcessEnvironment(x.appEnvironment(home.path()));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program.binary, {});
    if (!process.waitForStarted())
        return false;
    while (trayIcon(x, process.processId()).isEmpty()) {
        if (clock.elapsed() > 20000 || process.state() != QProcess::Running)
            return false;
        QThread::msleep(2);
    }
    program.startMs << double(clock.nsecsElapsed()) / 1e6;
    waitMs(1500);
    program.idleMb << rssMb(process.processId());
    // Later at rest: the recogniser no longer loads on its own (only when the overlay opens).
    waitMs(5000);
    program.warmedMb << rssMb(process.processId());
    XDesktopSession::stopProcess(process);
    return true;
}

QString stats(QList<double> values, const char *unit)
{
    if (values.isEmpty())
        return QStringLiteral("n=0");
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(q * (values.size() - 1) + 0.5))); };
    return QStringLiteral("n=%1 min %2 median %3 p90 %4 %5")
        .arg(values.size())
        .arg(values.first(), 0, 'f', 1)
        .arg(at(0.5), 0, 'f', 1)
        .arg(at(0.9), 0, 'f', 1)
        .arg(QLatin1String(unit));
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QString build = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    const QString missing = XDesktopSession::missingTool({"Xvfb", "openbox", "trayer", "xdotool"});
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s is not installed (scripts/install-deps)\n", qPrintable(missing));
        return 1;
    }
    XDesktopSession x;
    QString error;
    if (!x.start(XDesktopSession::Parts::WindowManagerAndTrayHost, &error)) {
        std::fprintf(stderr, "no desktop: %s\n", qPrintable(error));
        return 1;
    }
    QList<Program> programs(3);
    programs[0].name = QStringLiteral("bare Qt tray app");
    programs[0].binary = build + QStringLiteral("/bench/bench_traybare");
    programs[1].name = QStringLiteral("corvane, empty history");
    programs[1].binary = build + QStringLiteral("/src/app/corvane");
    programs[1].records = 0;
    programs[2].name = QStringLiteral("corvane, 100k records");
    programs[2].binary = programs[1].binary;
    programs[2].records = 100000;
    QList<std::shared_ptr<QTemporaryDir>> homes;
    for (const Program &program : programs) {
        auto home = std::make_shared<QTemporaryDir>();
        XDesktopSession::prepareAppHome(home->path());
        if (program.records > 0)
            fillHistory(home->path(), program.records);
        homes << home;
    }
    // Interleaved, so a change of load falls on every program alike.
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < programs.size(); ++i) {
            if (!runOnce(x, programs[i], homes[i]->path()))
                std::fprintf(stderr, "%s: no tray icon\n", qPrintable(programs[i].name));
        }
    }
    std::printf("load: %s", qPrintable(QString::fromLatin1([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?\n");
                }())));
    const double floor = median(programs.first().startMs);
    for (const Program &program : programs) {
        std::printf("%-24s start -> tray icon: %s (%.2fx the floor)\n", qPrintable(program.name),
                    qPrintable(stats(program.startMs, "ms")), median(program.startMs) / floor);
        std::printf("%-24s RSS idle: %s; 6.5 s after the icon: %s\n", "", qPrintable(stats(program.idleMb, "MB")),
                    qPrintable(stats(program.warmedMb, "MB")));
    }
    return 0;
}
