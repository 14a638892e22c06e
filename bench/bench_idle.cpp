// Corvane at rest in the tray of a private desktop (openbox, trayer), beside a bare Qt tray
// program (bench_traybare) in the same rounds, both run as scripts/run runs Corvane: a session bus
// with the accessibility bus on it, and the real backend (scripted replies) on loopback, which
// also stands for the update host. Over a window at rest that begins once start-up has settled:
// the main thread's wakeups (its context switches), the CPU time of the main thread and of the
// whole process (the scheduler's own count, in nanoseconds), and the resident memory, the highest
// of samples taken every 250 ms from the tray icon on.
// Then, in corvane's last round, a use as a user makes it: the text of another program's window
// selected, Alt+E, the reply streamed into the panel, Escape; and the two minutes after it, in
// slices of 10 s, each thread's wakeups and CPU time by its name, so a thread that keeps waking
// after the use (the network's, say) shows, with the last slice in which it woke.
//   bench_idle [seconds at rest] [rounds]   (run from the build folder; default 60 s, 1 round)
// Goals: under one wakeup a second, under 5 ms of CPU a minute, at most 45 MB; after a use, the
// network threads quiet within 10 s.
#include "BenchDesktop.h"
#include "support/BackendProcess.h"
#include "support/CorvaneProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>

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
    QHash<qint64, qint64> switchesByThread;
    QHash<qint64, QString> nameByThread;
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
        const QByteArray status = readProc(QStringLiteral("%1/%2/status").arg(task, tid));
        s.switchesByThread.insert(tid.toLongLong(),
                                  BenchDesktop::procField(status, "voluntary_ctxt_switches:")
                                      + BenchDesktop::procField(status, "nonvoluntary_ctxt_switches:"));
        s.nameByThread.insert(tid.toLongLong(),
                              QString::fromUtf8(readProc(QStringLiteral("%1/%2/comm").arg(task, tid))).trimmed());
        if (tid.toLongLong() == pid)
            s.mainCpuNs = ns;
    }
    return s;
}

// What the desktop's programs are started with, as scripts/run starts Corvane: the buses of the
// desktop, and the backend for the requests and the update check.
QProcessEnvironment runEnvironment(const XDesktopSession &x, const QString &home, const BackendProcess &backend)
{
    QProcessEnvironment env = x.appEnvironment(home);
    env.insert(QStringLiteral("CORVANE_BACKEND_URL"), QString::fromLatin1(backend.baseUrl()));
    env.insert(QStringLiteral("CORVANE_UPDATE_HOST"), QString::fromLatin1(backend.baseUrl()));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true"));
    return env;
}

// One Refine as a user makes it: the target's text selected, Alt+E, the reply streamed in, Escape
// once the panel holds the focus. False with the reason.
bool refine(const XDesktopSession &x, const QString &targetWindow, QProcess &corvane, QByteArray &log, QString *error)
{
    const auto logged = [&](const char *text) {
        log += corvane.readAll();
        return log.count(text);
    };
    x.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), targetWindow});
    x.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    const qsizetype ended = logged("Request ended: ");
    x.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+e")});
    if (!QTest::qWaitFor([&] { return logged("Request ended: ") > ended; }, 20000)) {
        *error = QStringLiteral("no reply");
        return false;
    }
    const auto activePid = [&] {
        return x.xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")}).toLongLong();
    };
    if (!QTest::qWaitFor([&] { return activePid() == corvane.processId(); }, 10000)) {
        *error = QStringLiteral("the panel did not take the focus");
        return false;
    }
    x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    if (!QTest::qWaitFor([&] { return activePid() != corvane.processId(); }, 10000)) {
        *error = QStringLiteral("Escape did not close the panel");
        return false;
    }
    return true;
}

// Per thread name: wakeups and CPU time in each slice after the use.
struct AfterUse
{
    int sliceMs = 10000;
    std::map<QString, std::vector<std::pair<qint64, qint64>>> byName; // (wakeups, CPU ns) per slice
    std::vector<qint64> mainWakeups;
};

void addSlice(AfterUse &after, const Sample &begin, const Sample &end, size_t slice)
{
    // A thread that ended within the slice: what it spent is gone with it, its ending is noted.
    for (auto it = begin.nameByThread.cbegin(); it != begin.nameByThread.cend(); ++it) {
        if (!end.nameByThread.contains(it.key())) {
            auto &slices = after.byName[it.value() + QStringLiteral(" (ended)")];
            slices.resize(std::max(slices.size(), slice + 1));
            slices[slice].first += 1;
        }
    }
    for (auto it = end.cpuNsByThread.cbegin(); it != end.cpuNsByThread.cend(); ++it) {
        auto &slices = after.byName[end.nameByThread.value(it.key())];
        slices.resize(std::max(slices.size(), slice + 1));
        slices[slice].first += end.switchesByThread.value(it.key()) - begin.switchesByThread.value(it.key(), 0);
        slices[slice].second += it.value() - begin.cpuNsByThread.value(it.key(), 0);
    }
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

bool runOnce(const XDesktopSession &x, const BackendProcess &backend, Program &program, int restMs,
             const QString &targetWindow = {}, AfterUse *after = nullptr)
{
    QTemporaryDir home;
    XDesktopSession::prepareAppHome(home.path());
    QProcess process;
    if (!BenchDesktop::startInTray(x, process, program.binary, runEnvironment(x, home.path(), backend), 20, nullptr,
                                   after != nullptr))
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
    if (after) {
        QByteArray log;
        QString error;
        if (!refine(x, targetWindow, process, log, &error)) {
            std::fprintf(stderr, "the use failed: %s\n%s\n", qPrintable(error), log.right(3000).constData());
        } else {
            Sample last = sample(process.processId());
            for (size_t slice = 0; slice < 12; ++slice) {
                restFor(after->sliceMs, process.processId(), peak);
                const Sample now = sample(process.processId());
                addSlice(*after, last, now, slice);
                after->mainWakeups.push_back(now.mainSwitches - last.mainSwitches);
                last = now;
            }
        }
    }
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
    // As scripts/run starts it.
    BackendProcess backend;
    if (!backend.start({QStringLiteral("--provider"), QStringLiteral("scripted")})) {
        std::fprintf(stderr, "the backend did not start: %s\n", backend.log().constData());
        return 1;
    }
    // The window whose text the use selects.
    QProcess target;
    target.setProcessEnvironment(x.appEnvironment(QDir::tempPath()));
    target.start(build + QStringLiteral("/tests/capture/capture_target"),
                 {QStringLiteral("--text"), QStringLiteral("I live here since two years, and I enjoy it very much.")});
    QString targetWindow;
    if (!target.waitForStarted() || !QTest::qWaitFor([&] { return target.canReadLine(); }, 15000)
        || !QTest::qWaitFor(
            [&] {
                const QStringList found =
                    x.visibleWindows({QStringLiteral("--pid"), QString::number(target.processId())});
                targetWindow = found.isEmpty() ? QString() : found.last();
                return !targetWindow.isEmpty();
            },
            10000)) {
        std::fprintf(stderr, "the text window did not show\n");
        return 1;
    }
    QList<Program> programs(2);
    programs[0].name = QStringLiteral("bare Qt tray app");
    programs[0].binary = build + QStringLiteral("/bench/bench_traybare");
    programs[1].name = QStringLiteral("corvane");
    // CORVANE_BENCH_BINARY runs another build of corvane (the one before a change, say).
    programs[1].binary = qEnvironmentVariableIsSet("CORVANE_BENCH_BINARY")
        ? qEnvironmentVariable("CORVANE_BENCH_BINARY")
        : build + QStringLiteral("/src/app/corvane");
    AfterUse after;
    // Interleaved, so a change of load falls on both alike.
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < programs.size(); ++i) {
            const bool use = i == 1 && round == rounds - 1;
            if (!runOnce(x, backend, programs[i], restMs, targetWindow, use ? &after : nullptr))
                std::fprintf(stderr, "%s: no tray icon\n", qPrintable(programs[i].name));
        }
    }
    XDesktopSession::stopProcess(target);
    std::printf("load: %s", readProc(QStringLiteral("/proc/loadavg")).constData());
    std::printf("session and accessibility buses on, the backend on %s; %d s at rest from %d s after the tray icon, "
                "%d round(s); medians:\n",
                backend.baseUrl().constData(), restMs / 1000, kSettleMs / 1000, rounds);
    for (const Program &program : programs) {
        std::printf("%-18s main-thread wakeups %.1f/min, main-thread CPU %.2f ms/min, process CPU %.2f ms/min, "
                    "threads %.0f, RSS at the end %.1f MB, highest %.1f MB\n",
                    qPrintable(program.name), median(program.wakeupsPerMin), median(program.mainCpuMsPerMin),
                    median(program.allCpuMsPerMin), median(program.threads), median(program.restMb),
                    median(program.peakMb));
    }
    if (after.mainWakeups.empty())
        return 0;
    std::printf("\ncorvane after one Refine (key, reply, Escape): wakeups / CPU ms of each thread in slices of %d s\n",
                after.sliceMs / 1000);
    std::printf("%-22s", "thread");
    for (size_t slice = 0; slice < after.mainWakeups.size(); ++slice)
        std::printf(" %9s", qPrintable(QStringLiteral("%1-%2s").arg(slice * 10).arg((slice + 1) * 10)));
    std::printf("  last woke (an ended thread: 1 in the slice it ended in)\n");
    for (const auto &[name, slices] : after.byName) {
        std::printf("%-22s", qPrintable(name.left(22)));
        int last = -1;
        for (size_t slice = 0; slice < slices.size(); ++slice) {
            std::printf(" %3lld/%5.2f", slices[slice].first, double(slices[slice].second) / 1e6);
            if (slices[slice].first > 0)
                last = int(slice);
        }
        std::printf("  %s\n", last < 0 ? "never" : qPrintable(QStringLiteral("by %1 s").arg((last + 1) * 10)));
    }
    return 0;
}
