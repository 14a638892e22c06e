/*
 * Runs an X server as a forked child and asks xdotool about windows on it. start() blocks until
 * the child reports its display over a pipe; stop() ends and reaps it through the pid both share.
 * The static helpers use none of that state: run() starts programs with this process's
 * environment, so DISPLAY must already name the server that is meant.
 */
#include "support/PrivateXServer.h"

#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

bool PrivateXServer::start(const QByteArray &screenSize)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    int fds[2];
    if (xvfb.isEmpty() || pipe(fds) != 0)
        return false;
    const QByteArray path = xvfb.toLocal8Bit();
    m_pid = fork();
    if (m_pid == 0) {
        // The kernel sends this child SIGTERM when the thread that forked it ends; the setting
        // survives the exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const QByteArray fd = QByteArray::number(fds[1]);
        execl(path.constData(), "Xvfb", "-displayfd", fd.constData(), "-screen", "0", screenSize.constData(), "-nolisten",
              "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the parent holds a write end, read() can't see end of file, and a child that exits
    // early would leave the loop below waiting forever.
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    QByteArray number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    close(fds[0]);
    if (number.isEmpty()) {
        stop();
        return false;
    }
    m_display = ":" + number;
    return true;
}

void PrivateXServer::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

QString PrivateXServer::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QRect PrivateXServer::windowGeometry(quint64 window)
{
    QRect rect;
    const QStringList lines = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                              QString::number(window)})
                                  .split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // "WIDTH=800" gives 800. moveLeft() and moveTop() keep the size and the setters keep the
        // corner, so the order of the lines doesn't matter.
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value);
    }
    return rect;
}
