// Corvane at rest in the tray of a private desktop (openbox, trayer), beside a bare Qt tray
// program (bench_traybare) in the same rounds: over a window at rest that begins once start-up
// has settled, the main thread's wakeups (its context switches), the CPU time of the main
// thread and of the whole process (the scheduler's own count, in nanoseconds), and the resident
// memory, the highest of samples taken every 250 ms from the tray icon on.
//   bench_idle [seconds at rest] [rounds]   (run from the build folder; default 60 s, 1 round)
// Goals: under one wakeup a second, under 5 ms of CPU a minute, at most 45 MB.
#include "BenchDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

using BenchDesktop::median;
using BenchDesktop::readProc;
using BenchDesktop::rssMb;

constexpr int kSettleMs = 8000;

struct Sample
{
    qint64 mainSwitches = 0;
    qint64 mainCpuNs = 0;
    QHash<qint64, qint64> cpuNsByThread;
};

// The CPU time of the threads between two samples; a thread that ended meanwhile is left out.
qint64 processCpuNs(const Sample &begin, const Sample &end)
{
    qint64 total = 0;
    for (auto it = end.cpuNsByThread.cbegin(); it != end.cpuNsByThread.cend(); ++it)
        total += it.value() - begin.cpuNsByThread.value(it.key(), 0);
    return total;
}

struct Program
{
    QString name;
    QString binary;
    QList<double> wakeupsPerMin;
    QList<double> mainCpuMsPerMin;
    QList<double> allCpuMsPerMin;
    QList<double> peakMb;
    QList<double> restMb;
    QList<double> threads;
};

Sample sample(qint64 pid)
{
    Sample s;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    const QByteArray main = readProc(QStringLiteral("%1/%2/status").arg(task).arg(pid));
    s.mainSwitches = BenchDesktop::procField(main, "voluntary_ctxt_switches:")
        + BenchDesktop::procField(main, "nonvoluntary_ctxt_switches:");
    const QStringList tids = QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tids) {
        const qint64 ns = readProc(QStringLiteral("%1/%2/schedstat").arg(task, tid)).split(' ').first().toLongLong();
        s.cpuNsByThread.insert(tid.toLongLong(), ns);
        if (tid.toLongLong() == pid)
            s.mainCpuNs = ns;
    }
    return s;
}

// Waits without waking the measured program: this process only sleeps, and samples the memory.
void restFor(int ms, qint64 pid, double &peak)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QThread::msleep(250);
        peak = std::max(peak, rssMb(pid));
    }
}

bool runOnce(const XDesktopSession &x, Program &program, int restMs)
{
    QTemporaryDir home;
    XDesktopSession::prepareAppHome(home.path());
    QProcess process;
    if (!BenchDesktop::startInTray(x, process, program.binary, x.appEnvironment(home.path()), 20))
        return false;
    double peak = rssMb(process.processId());
    restFor(kSettleMs, process.processId(), peak);
    const Sample begin = sample(process.processId());
    restFor(restMs, process.processId(), peak);
    const Sample end = sample(process.processId());
    const double minutes = restMs / 60000.0;
    program.wakeupsPerMin << double(end.mainSwitches - begin.mainSwitches) / minutes;
    program.mainCpuMsPerMin << double(end.mainCpuNs - begin.mainCpuNs) / 1e6 / minutes;
    program.allCpuMsPerMin << double(processCpuNs(begin, end)) / 1e6 / minutes;
    program.peakMb << peak;
    program.restMb << rssMb(process.processId());
    program.threads << double(end.cpuNsByThread.size());
    XDesktopSession::stopProcess(process);
    return true;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int restMs = (argc > 1 ? std::max(5, atoi(argv[1])) : 60) * 1000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
    const QString build = BenchDesktop::buildDir();
    XDesktopSession x;
    if (!BenchDesktop::start(x))
        return 1;
    QList<Program> programs(2);
    programs[0].name = QStringLiteral("bare Qt tray app");
    programs[0].binary = build + QStringLiteral("/bench/bench_traybare");
    programs[1].name = QStringLiteral("corvane");
    programs[1].binary = build + QStringLiteral("/src/app/corvane");
    // Interleaved, so a change of load falls on both alike.
    for (int round = 0; round < rounds; ++round) {
        for (Program &program : programs) {
            if (!runOnce(x, program, restMs))
                std::fprintf(stderr, "%s: no tray icon\n", qPrintable(program.name));
        }
    }
    std::printf("load: %s", readProc(QStringLiteral("/proc/loadavg")).constData());
    std::printf("%d s at rest from %d s after the tray icon, %d round(s); medians:\n", restMs / 1000, kSettleMs / 1000,
                rounds);
    for (const Program &program : programs) {
        std::printf("%-18s main-thread wakeups %.1f/min, main-thread CPU %.2f ms/min, process CPU %.2f ms/min, "
                    "threads %.0f, RSS at the end %.1f MB, highest %.1f MB\n",
                    qPrintable(program.name), median(program.wakeupsPerMin), median(program.mainCpuMsPerMin),
                    median(program.allCpuMsPerMin), median(program.threads), median(program.restMb),
                    median(program.peakMb));
    }
    return 0;
}
