// The memory of the real corvane after an hour-like workload, against its memory at rest before it.
// On a private desktop (Xvfb, openbox, trayer, a session bus) with the real backend on loopback
// (scripted replies) and a history store of 10,000 records written before the start, corvane is
// driven as a user drives it, with real X input (xdotool):
//   - 200 Refines: the text of another program's window selected, Alt+E, the reply shown in the
//     panel, Escape once the panel holds the focus;
//   - 10 Screenshot Translates: Shift+Ctrl+E, a drag over a sentence of another window, the text
//     recognised and translated in the panel, Escape;
//   - 50 questions to the assistant in chats of ten: its tab opened from the tray menu, "New chat"
//     clicked, each question typed into the composer and sent with Return, the next one once the
//     backend has answered;
//   - 10,000 rows of the History tab scrolled: the tab opened from the tray menu, its list (the
//     newest 50 records) scrolled with the mouse wheel to its end, then searches (Ctrl+F, a word
//     typed; at most 100 rows each) each scrolled to its end.
// The main window is closed (Alt+F4) after each part, as a user leaves it. The resident memory
// (VmRSS) and the proportional set size (PSS) are read at rest: 8 s after the tray icon, after the
// rest before the workload, and 10 s and 60 s after it. Before the workload, one Screenshot
// Translate alone and the memory after it, once the recogniser's rest has passed (its engines go
// after a minute at rest). Goals: at rest after the workload, at most twice the memory at rest
// before it; after the one Screenshot Translate, within 5 MB of rest.
//   bench_workload [scale] [rest seconds]   (run from the build folder; default 1 and 60)
// A scale of 0.1 runs 20 Refines, 5 questions and 1,000 rows of 1,000 records, for a quick look;
// a scale of 0 only the one Screenshot Translate, with what stayed resident by mapping.
#include "BenchDesktop.h"
#include "BenchHistory.h"
#include "support/BackendProcess.h"
#include "support/CorvaneProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/prctl.h>

namespace {

constexpr int QuestionsPerChat = 10;

struct Memory
{
    double rss = 0;
    double pss = 0;
    // Of the resident memory: the process's own (heap, stacks), files mapped (libraries, fonts),
    // and shared memory (the X server's back buffers of its windows).
    double anon = 0;
    double file = 0;
    double shmem = 0;
};

Memory memoryOf(qint64 pid)
{
    const QByteArray status = BenchDesktop::readProc(QStringLiteral("/proc/%1/status").arg(pid));
    return {BenchDesktop::rssMb(pid), BenchDesktop::pssMb(pid),
            double(BenchDesktop::procField(status, "RssAnon:")) / 1024.0,
            double(BenchDesktop::procField(status, "RssFile:")) / 1024.0,
            double(BenchDesktop::procField(status, "RssShmem:")) / 1024.0};
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

class Workload
{
public:
    Workload(XDesktopSession &desktop, CorvaneProcess &corvane, BackendProcess &backend)
        : m_x(desktop)
        , m_corvane(corvane)
        , m_backend(backend)
    {
    }

    bool startTarget(QProcess &target)
    {
        QProcessEnvironment env = m_x.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        target.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        target.setProcessEnvironment(env);
        target.start(
            BenchDesktop::buildDir() + QStringLiteral("/tests/capture/capture_target"),
            {QStringLiteral("--text"), QStringLiteral("I live here since two years, and I enjoy it very much.")});
        if (!target.waitForStarted() || !waitFor([&] { return target.canReadLine(); }, 15000))
            return false;
        return waitFor(
            [&] {
                const QStringList found =
                    m_x.visibleWindows({QStringLiteral("--pid"), QString::number(target.processId())});
                m_targetWindow = found.isEmpty() ? QString() : found.last();
                return !m_targetWindow.isEmpty();
            },
            10000);
    }

    // Selects the target's text (all of it, or all but its last character every other time, so
    // no press finds the text the last one read), presses Alt+E, waits for the reply, and closes
    // the panel with Escape once it holds the focus.
    bool refine(int index, QString *error)
    {
        m_x.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_targetWindow});
        QStringList keys{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")};
        if (index % 2)
            keys << QStringLiteral("shift+Left");
        m_x.xdotool(keys);
        const qsizetype ended = count("Request ended: ");
        m_x.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+e")});
        if (!waitFor([&] { return count("Request ended: ") > ended; }, 20000)) {
            *error = QStringLiteral("no reply");
            return false;
        }
        if (!waitFor([&] { return activeWindowPid() == m_corvane.processId(); }, 10000)) {
            *error = QStringLiteral("the panel did not take the focus");
            return false;
        }
        m_x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        if (!waitFor([&] { return !windowShown(); }, 10000)) {
            *error = QStringLiteral("Escape did not close the panel");
            return false;
        }
        return true;
    }

    // The window whose sentence Screenshot Translate reads, low on the screen.
    bool startSample(QProcess &sample)
    {
        sample.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        sample.setProcessEnvironment(m_x.environment());
        sample.start(BenchDesktop::buildDir() + QStringLiteral("/tests/app/screenshot/screenshot_textwindow"),
                     {QStringLiteral("Corvane reads this sentence")});
        if (!sample.waitForStarted()
            || !waitFor([&] { return !m_x.windowsNamed(QStringLiteral("^Screenshot Sample$")).isEmpty(); }, 15000))
            return false;
        const QString window = m_x.windowsNamed(QStringLiteral("^Screenshot Sample$")).first();
        // Below the window the Refines select text in, so neither covers the other.
        m_x.xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("200"),
                     QStringLiteral("560")});
        m_sentence = m_x.geometry(window).adjusted(20, 20, -20, -20);
        return m_sentence.isValid();
    }

    // Screenshot Translate as a user runs it: Shift+Ctrl+E, a drag over the sentence, the text
    // recognised and its translation in the panel, Escape once the panel holds the focus.
    bool screenshotTranslate(QString *error)
    {
        const qsizetype opened = count("Screenshot selection started");
        const qsizetype recognised = count("Screenshot text recognized");
        const qsizetype ended = count("Request ended: ");
        m_x.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("shift+ctrl+e")});
        if (!waitFor([&] { return count("Screenshot selection started") > opened; }, 10000)
            || !waitFor([&] { return !m_x.windowsNamed(QStringLiteral("^Corvane Screenshot$")).isEmpty(); }, 10000)) {
            *error = QStringLiteral("the overlay did not open");
            return false;
        }
        const QRect &area = m_sentence;
        m_x.xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
                     QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                     QString::number(area.center().x()), QString::number(area.center().y()),
                     QStringLiteral("mousemove"), QString::number(area.right()), QString::number(area.bottom()),
                     QStringLiteral("mouseup"), QStringLiteral("1")});
        if (!waitFor([&] { return count("Screenshot text recognized") > recognised; }, 30000)) {
            *error = QStringLiteral("no text was recognised");
            return false;
        }
        if (!waitFor([&] { return count("Request ended: ") > ended; }, 20000)) {
            *error = QStringLiteral("no translation");
            return false;
        }
        if (!waitFor([&] { return activeWindowPid() == m_corvane.processId(); }, 10000)) {
            *error = QStringLiteral("the panel did not take the focus");
            return false;
        }
        m_x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        if (!waitFor([&] { return !windowShown(); }, 10000)) {
            *error = QStringLiteral("Escape did not close the panel");
            return false;
        }
        return true;
    }

    // Opens the tray menu and takes its nth command with the keyboard; waits for the main window
    // whose title ends with title.
    bool openFromTrayMenu(int downs, const QString &title, QString *window)
    {
        // A busy machine may map the menu late: tried again after an Escape.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (openFromTrayMenuOnce(downs, title, window))
                return true;
            screenshot(QStringLiteral("traymenu-%1").arg(attempt));
            m_x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        }
        return false;
    }

    bool openFromTrayMenuOnce(int downs, const QString &title, QString *window)
    {
        const QString icon = BenchDesktop::trayIcon(m_x, m_corvane.processId());
        if (icon.isEmpty())
            return false;
        const QRect rect = m_x.geometry(icon);
        const qsizetype menus = count("Status menu:");
        const qsizetype shown =
            m_x.visibleWindows({QStringLiteral("--pid"), QString::number(m_corvane.processId())}).size();
        m_x.xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()),
                     QString::number(rect.center().y()), QStringLiteral("click"), QStringLiteral("3")});
        if (!waitFor([&] { return count("Status menu:") > menus; }, 10000))
            return false;
        // The commands as the menu was built (the log names them), separators left out: the
        // command's place in them, where the log has the menu.
        const QByteArray logged = m_corvane.log();
        const qsizetype line = logged.lastIndexOf("Status menu: ");
        if (line >= 0) {
            const QString items = QString::fromUtf8(logged.mid(line + 13, logged.indexOf('\n', line) - line - 13));
            QStringList commands = items.split(QStringLiteral(" | "));
            commands.removeAll(QStringLiteral("---"));
            for (qsizetype i = 0; i < commands.size(); ++i) {
                if (commands[i].startsWith(title)) {
                    downs = int(i) + 1;
                    break;
                }
            }
        }
        // The menu maps a moment after it is built; the keys go to it once it holds the grab.
        waitFor(
            [&] {
                return m_x.visibleWindows({QStringLiteral("--pid"), QString::number(m_corvane.processId())}).size()
                    > shown;
            },
            5000);
        QTest::qWait(300);
        m_x.xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("700")});
        QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
        for (int i = 0; i < downs; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        m_x.xdotool(keys);
        const QString pattern = QStringLiteral("^Corvane.*") + title + QLatin1Char('$');
        return waitFor(
            [&] {
                const QStringList found = m_x.windowsNamed(pattern);
                *window = found.isEmpty() ? QString() : found.first();
                return !window->isEmpty();
            },
            15000);
    }

    // Types each question into the composer and sends it; the next once the backend answered.
    bool ask(int questions, QString *error)
    {
        QString window;
        // The fifth command is "AI Assistant".
        if (!openFromTrayMenu(5, QStringLiteral("AI Assistant"), &window)) {
            *error = QStringLiteral("the assistant did not open");
            return false;
        }
        m_x.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        for (int i = 0; i < questions; ++i) {
            // Ten questions a chat: "New chat" (top of the chat list) shows an empty chat with the
            // cursor in its composer.
            if (i % QuestionsPerChat == 0)
                m_x.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("80"),
                             QStringLiteral("60"), QStringLiteral("click"), QStringLiteral("1")});
            const qsizetype answered = backendCount("/agent");
            m_x.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"),
                         QStringLiteral("Question %1: how do I say that I have lived here for two years?").arg(i + 1)});
            m_x.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            if (!waitFor([&] { return backendCount("/agent") > answered; }, 30000)) {
                screenshot(QStringLiteral("assistant"));
                *error = QStringLiteral("question %1 was not answered").arg(i + 1);
                return false;
            }
            // The backend logs a reply once it sent it all; the app shows its last pieces a moment later.
            QTest::qWait(400);
        }
        m_x.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        m_x.xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
        return waitFor([&] { return m_x.windowsNamed(QStringLiteral("^Corvane")).isEmpty(); }, 10000);
    }

    // The History tab lists the newest 50 records, and a search at most 100: the list is scrolled
    // from its top to its bottom with the wheel, then searches for "number 1", "number 2", ...
    // each show their rows and are scrolled to their ends, until as many rows were shown as asked.
    bool scrollHistory(int rows, QString *error)
    {
        QString window;
        // The sixth command is "History".
        if (!openFromTrayMenu(6, QStringLiteral("History"), &window)) {
            *error = QStringLiteral("the history did not open");
            return false;
        }
        m_x.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        const QRect rect = m_x.geometry(window);
        m_x.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(rect.width() / 2),
                     QString::number(rect.height() / 2)});
        wheel(ListedRows);
        screenshot(QStringLiteral("history"));
        int shown = ListedRows;
        for (int search = 1; shown < rows; ++search) {
            m_x.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f"), QStringLiteral("ctrl+a")});
            m_x.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"),
                         QStringLiteral("number %1").arg(search)});
            // The search starts once typing pauses and reads the store off the main thread.
            QTest::qWait(500);
            wheel(FoundRows);
            shown += FoundRows;
        }
        screenshot(QStringLiteral("history-search"));
        m_x.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        m_x.xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
        return waitFor([&] { return m_x.windowsNamed(QStringLiteral("^Corvane")).isEmpty(); }, 10000);
    }

private:
    static constexpr int ListedRows = 50;
    static constexpr int FoundRows = 100;

    // Wheel notches down over the list for that many rows (about one row a notch), and a few more.
    void wheel(int rows) const
    {
        const int notches = rows * 3 / 2 + 10;
        for (int done = 0; done < notches; done += 100) {
            m_x.xdotool({QStringLiteral("click"), QStringLiteral("--repeat"),
                         QString::number(std::min(100, notches - done)), QStringLiteral("--delay"), QStringLiteral("4"),
                         QStringLiteral("5")});
        }
    }

    // The screen, for a look at where the workload stopped: bench_workload-<name>.png in the
    // temporary folder.
    void screenshot(const QString &name) const
    {
        m_x.run(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"),
                 QDir::tempPath() + QStringLiteral("/bench_workload-%1.png").arg(name)});
    }
    qsizetype count(const char *text) const { return m_corvane.log().count(text); }
    // A window of corvane's other than its tray icon is on screen.
    bool windowShown() const
    {
        const QStringList windows =
            m_x.visibleWindows({QStringLiteral("--pid"), QString::number(m_corvane.processId())});
        return std::any_of(windows.cbegin(), windows.cend(), [&](const QString &window) {
            const QRect rect = m_x.geometry(window);
            return rect.width() > 64 || rect.height() > 64;
        });
    }
    qsizetype backendCount(const char *text) const { return m_backend.log().count(text); }
    qint64 activeWindowPid() const
    {
        return m_x.xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")}).toLongLong();
    }

    XDesktopSession &m_x;
    CorvaneProcess &m_corvane;
    BackendProcess &m_backend;
    QString m_targetWindow;
    QRect m_sentence;
};

// What stayed resident after the rest, by mapping: the largest growths first.
void printGrowth(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    QList<std::pair<qint64, QString>> growth;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 grew = it.value() - before.value(it.key());
        if (grew >= 256)
            growth.append({grew, it.key()});
    }
    std::sort(growth.begin(), growth.end(), std::greater<>());
    qint64 total = 0;
    for (const auto &entry : growth)
        total += entry.first;
    std::printf("resident growth at rest by mapping (%.1f MB in mappings that grew by 256 KB or more):\n",
                double(total) / 1024.0);
    for (const auto &[kb, name] : growth.mid(0, 16))
        std::printf("  resident +%6.1f MB  %s%s\n", double(kb) / 1024.0, qPrintable(name),
                    before.contains(name) ? "" : " (mapped since)");
}

void rest(int ms)
{
    QTest::qWait(ms);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A scale of 0 runs the one Screenshot Translate and its rest only.
    const double scale = argc > 1 ? std::max(0.0, atof(argv[1])) : 1.0;
    const int restMs = (argc > 2 ? std::max(10, atoi(argv[2])) : 60) * 1000;
    const int refines = std::max(1, int(200 * scale));
    const int questions = std::max(1, int(50 * scale));
    const int screenshots = std::max(1, int(10 * scale));
    const int records = std::max(100, int(10000 * scale));
    if (qEnvironmentVariableIsEmpty("CORVANE_BIN_DIR"))
        qputenv("CORVANE_BIN_DIR", BenchDesktop::buildDir().toUtf8());

    XDesktopSession x;
    if (!BenchDesktop::start(x, {"Xvfb", "openbox", "trayer", "xdotool", "dbus-daemon", "import"}))
        return 1;
    QString error;
    if (!x.startSessionBus(&error)) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(error));
        return 1;
    }
    BackendProcess backend;
    // The scripted replies in a few pieces a few milliseconds apart: the panel streams them.
    if (!backend.startWithFixtures(QString(), 400, 5)) {
        std::fprintf(stderr, "the backend did not start: %s\n", backend.log().constData());
        return 1;
    }
    QTemporaryDir home;
    XDesktopSession::prepareAppHome(home.path());
    BenchHistory::fill(home.path(), records);

    CorvaneProcess corvane;
    if (!corvane.start(x, home.path(), backend.baseUrl(),
                       {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.shell.debug=true")}})
        || !corvane.waitForShortcuts()) {
        std::fprintf(stderr, "corvane did not take its shortcuts:\n%s\n", corvane.log().constData());
        return 1;
    }
    if (!waitFor([&] { return !BenchDesktop::trayIcon(x, corvane.processId()).isEmpty(); }, 20000)) {
        std::fprintf(stderr, "corvane shows no tray icon\n");
        return 1;
    }
    const qint64 pid = corvane.processId();
    rest(8000);
    const Memory atStart = memoryOf(pid);
    rest(std::max(0, restMs - 8000));
    const Memory rested = memoryOf(pid);
    const QHash<QString, qint64> restedMappings = BenchDesktop::residentByMapping(pid);

    QProcess target;
    QProcess sample;
    Workload workload(x, corvane, backend);
    if (!workload.startTarget(target) || !workload.startSample(sample)) {
        std::fprintf(stderr, "the text windows did not show\n");
        return 1;
    }
    // One Screenshot Translate, then at rest until the recogniser's engines have gone.
    const qsizetype releasedBefore = corvane.log().count("Text recognition let its engines go");
    if (!workload.screenshotTranslate(&error)) {
        std::fprintf(stderr, "Screenshot Translate: %s\n%s\n", qPrintable(error),
                     corvane.log().right(3000).constData());
        return 1;
    }
    const Memory afterScreenshot = memoryOf(pid);
    QElapsedTimer sinceScreenshot;
    sinceScreenshot.start();
    const bool released =
        waitFor([&] { return corvane.log().count("Text recognition let its engines go") > releasedBefore; }, 180000);
    const double releasedAfterS = double(sinceScreenshot.elapsed()) / 1000.0;
    rest(5000);
    const Memory screenshotRested = memoryOf(pid);
    std::printf("one Screenshot Translate: RSS %.1f MB at rest before, %.1f MB after it, %.1f MB at rest %s "
                "(own %.1f -> %.1f -> %.1f MB, PSS %.1f -> %.1f -> %.1f MB)\n",
                rested.rss, afterScreenshot.rss, screenshotRested.rss,
                released
                    ? qPrintable(QStringLiteral("once its engines went, %1 s after").arg(releasedAfterS, 0, 'f', 0))
                    : "(its engines did not go in 180 s)",
                rested.anon, afterScreenshot.anon, screenshotRested.anon, rested.pss, afterScreenshot.pss,
                screenshotRested.pss);
    printGrowth(restedMappings, BenchDesktop::residentByMapping(pid));
    std::fflush(stdout);
    if (scale <= 0)
        return 0;
    QElapsedTimer clock;
    clock.start();
    Memory peak;
    const auto note = [&] {
        const Memory now = memoryOf(pid);
        peak.rss = std::max(peak.rss, now.rss);
        peak.pss = std::max(peak.pss, now.pss);
    };
    for (int i = 0; i < refines; ++i) {
        if (!workload.refine(i, &error)) {
            std::fprintf(stderr, "Refine %d: %s\n%s\n", i + 1, qPrintable(error),
                         corvane.log().right(3000).constData());
            return 1;
        }
        note();
    }
    const Memory afterRefines = memoryOf(pid);
    for (int i = 0; i < screenshots; ++i) {
        if (!workload.screenshotTranslate(&error)) {
            std::fprintf(stderr, "Screenshot Translate %d: %s\n%s\n", i + 1, qPrintable(error),
                         corvane.log().right(3000).constData());
            return 1;
        }
        note();
    }
    const Memory afterScreenshots = memoryOf(pid);
    if (!workload.ask(questions, &error)) {
        std::fprintf(stderr, "assistant: %s\n%s\n%s\n", qPrintable(error), backend.log().right(2000).constData(),
                     corvane.log().right(3000).constData());
        return 1;
    }
    note();
    const Memory afterQuestions = memoryOf(pid);
    if (!workload.scrollHistory(records, &error)) {
        std::fprintf(stderr, "history: %s\n", qPrintable(error));
        return 1;
    }
    note();
    const double workMs = double(clock.elapsed());
    rest(10000);
    const Memory after = memoryOf(pid);
    rest(std::max(0, restMs - 10000));
    const Memory afterRest = memoryOf(pid);

    std::printf("load: %s", BenchDesktop::readProc(QStringLiteral("/proc/loadavg")).constData());
    std::printf("workload: %d Refines, %d Screenshot Translates, %d assistant questions, %d history rows scrolled, "
                "in %.0f s\n",
                refines, screenshots, questions, records, workMs / 1000.0);
    const auto line = [](const char *what, const Memory &m) {
        std::printf("%-38s RSS %5.1f MB (own %5.1f, files %5.1f, shared %4.1f)   PSS %5.1f MB\n", what, m.rss, m.anon,
                    m.file, m.shmem, m.pss);
    };
    line("at rest, 8 s after the tray icon", atStart);
    line(qPrintable(QStringLiteral("at rest, %1 s after the tray icon").arg(restMs / 1000)), rested);
    line("after one Screenshot Translate", afterScreenshot);
    line(qPrintable(released ? QStringLiteral("at rest, engines gone (%1 s after)").arg(releasedAfterS, 0, 'f', 0)
                             : QStringLiteral("at rest, engines NOT gone in 180 s")),
         screenshotRested);
    line("after the Refines", afterRefines);
    line("after the Screenshot Translates", afterScreenshots);
    line("after the questions", afterQuestions);
    line("highest during the workload", peak);
    line("at rest, 10 s after the workload", after);
    line(qPrintable(QStringLiteral("at rest, %1 s after the workload").arg(restMs / 1000)), afterRest);
    std::printf("after one Screenshot Translate, at rest / at rest before it: RSS %+.1f MB (goal: within 5 MB), "
                "own %+.1f MB\n",
                screenshotRested.rss - rested.rss, screenshotRested.anon - rested.anon);
    std::printf("after the workload / at rest before it: RSS %.2fx, PSS %.2fx (goal: at most 2x)\n",
                afterRest.rss / rested.rss, afterRest.pss / rested.pss);
    // BENCH_WORKLOAD_HOLD=seconds keeps corvane running after the figures, to look into it.
    if (const int hold = qEnvironmentVariableIntValue("BENCH_WORKLOAD_HOLD"); hold > 0) {
        std::printf("corvane (pid %lld) stays for %d s\n", pid, hold);
        std::fflush(stdout);
        rest(hold * 1000);
    }
    return 0;
}
