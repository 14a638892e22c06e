// Cold start of the real corvane on a private X server with a tray host: the time from starting
// the process until its tray icon is mapped, and its resident memory at rest (1.5 s and 6.5 s after the icon), for an
// empty history and one of 100,000 records; beside the same figures of a bare Qt tray program (bench_traybare) started
// in the same rounds, so the ratio holds on a busy machine. Both run as scripts/run runs Corvane: a
// session bus with the accessibility bus on it, and the real backend (scripted replies) on
// loopback, which also stands for the update host.
//   bench_startup [rounds]   (run from the build folder; default 10 rounds)
#include "BenchDesktop.h"
#include "BenchHistory.h"
#include "support/BackendProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

struct Program
{
    QString name;
    QString binary;
    int records = -1; // -1: not corvane, no history
    QList<double> startMs;
    QList<double> idleMb;
    QList<double> warmedMb;
};

using BenchDesktop::median;
using BenchDesktop::rssMb;

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

bool runOnce(const XDesktopSession &x, const BackendProcess &backend, Program &program, const QString &templateHome)
{
    QTemporaryDir home;
    // A copy of the prepared home, so every start is the first on its own store.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), templateHome + QStringLiteral("/."), home.path()});
    QProcess process;
    QElapsedTimer clock;
    QProcessEnvironment env = x.appEnvironment(home.path());
    env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QString::fromLatin1(backend.baseUrl()));
    env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QString::fromLatin1(backend.baseUrl()));
    if (!BenchDesktop::startInTray(x, process, program.binary, env, 2, &clock))
        return false;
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
    const auto at = [&](double q) {
        return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(q * (values.size() - 1) + 0.5)));
    };
    return QStringLiteral("n=%1 min %2 median %3 p90 %4 %5")
        .arg(values.size())
        .arg(values.first(), 0, 'f', 1)
        .arg(at(0.5), 0, 'f', 1)
        .arg(at(0.9), 0, 'f', 1)
        .arg(QLatin1String(unit));
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QString build = BenchDesktop::buildDir();
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        qputenv("CORVANE_BIN_DIR", build.toUtf8());
    XDesktopSession x;
    if (!BenchDesktop::start(x, {"Xvfb", "openbox", "trayer", "xdotool", "dbus-daemon"}))
        return 1;
    QString error;
    if (!x.startSessionBus(&error)) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(error));
        return 1;
    }
    BackendProcess backend;
    if (!backend.start({QStringLiteral("--provider"), QStringLiteral("scripted")})) {
        std::fprintf(stderr, "the backend did not start: %s\n", backend.log().constData());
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
            BenchHistory::fill(home->path(), program.records);
        homes << home;
    }
    // Interleaved, so a change of load falls on every program alike.
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < programs.size(); ++i) {
            if (!runOnce(x, backend, programs[i], homes[i]->path()))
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
