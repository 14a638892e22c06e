/*
 * Runs a package installation as a child process and reports how it went through the finished
 * signal. The first constructor looks up pkexec, sets apt-get arguments and delegates to the
 * second, which wires up the process. install() checks the name, keeps it in m_package and starts
 * the process; the handlers later emit that name with a success flag and, on failure, a text to
 * show. One QProcess serves all runs, so a second request is refused while one is active.
 */
#include "captions/ui/TranslationPackInstaller.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

TranslationPackInstaller::TranslationPackInstaller(QObject *parent)
    : TranslationPackInstaller(QStandardPaths::findExecutable(QStringLiteral("pkexec")),
                               {QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y")}, false,
                               parent)
{
    // Done in the body because a delegating constructor cannot initialise members itself;
    // m_program is already set here.
    m_canInstall = !m_program.isEmpty() && polkitAgentRuns();
}

TranslationPackInstaller::TranslationPackInstaller(const QString &program, const QStringList &arguments,
                                                   bool canInstall, QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_arguments(arguments)
    , m_canInstall(canInstall)
{
    // Error output joins standard output, so the readAll() below also picks up what the program
    // wrote to stderr.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        const bool ok = status == QProcess::NormalExit && exitCode == 0;
        QString message;
        if (!ok) {
            // pkexec: 126 the password dialog was dismissed, 127 not authorised or no agent.
            message = exitCode == 126 || exitCode == 127
                ? tr("The installation was not authorised.")
                : QString::fromLocal8Bit(m_process.readAll()).trimmed().right(400);
            if (message.isEmpty())
                message = tr("The installation failed.");
        }
        Q_EMIT finished(m_package, ok, message);
    });
    // QProcess does not emit its own finished signal when the program cannot start, so this case
    // is reported here. Other errors are left to the handler above, which avoids a second report.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Q_EMIT finished(m_package, false, m_process.errorString());
    });
}

bool TranslationPackInstaller::isPackageName(const QString &package)
{
    // Two or three codes of 2 to 4 lowercase letters: "apertium-en-es" and "apertium-eng-spa"
    // match, "apertium-eng" does not.
    static const QRegularExpression name(QStringLiteral("^apertium(-[a-z]{2,4}){2,3}$"));
    return name.match(package).hasMatch();
}

bool TranslationPackInstaller::install(const QString &package)
{
    if (!isPackageName(package) || isRunning() || m_program.isEmpty())
        return false;
    // Stored before the start because both handlers read it.
    m_package = package;
    m_process.start(m_program, m_arguments + QStringList{package});
    return true;
}

bool TranslationPackInstaller::polkitAgentRuns()
{
    // No interface tells whether an agent is registered; the agents of the common desktops
    // run as processes of these names (GNOME Shell and Cinnamon carry their own).
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : processes) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        // polkitd is the authority daemon, not an agent that can show a dialog. Linux cuts comm to
        // 15 characters, so a long agent name arrives as, say, "polkit-gnome-au"; hence the
        // substring test.
        if ((name.contains("polkit") && name != "polkitd") || name == "gnome-shell" || name == "cinnamon")
            return true;
    }
    return false;
}
