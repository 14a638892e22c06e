/*
 * Runs dbus-daemon as a child process and takes its address from the first line it prints. start()
 * ends an earlier bus, writes a configuration when one is needed and returns true only once the
 * address is known. startAccessibilityBus() needs that address, as it asks this bus through
 * dbus-send for the second one. stop() clears both addresses.
 */
#include "support/SessionBus.h"

#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

bool SessionBus::start(QString *error, Services services, const QProcessEnvironment &env)
{
    stop();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        *error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    QStringList arguments{QStringLiteral("--session")};
    // This configuration names no service folder, so the bus finds no service files and has
    // nothing to activate.
    if (services == Services::NothingActivatable) {
        const QString config = m_config.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // write() may only fill Qt's buffer; flush() brings out an error such as a full disk
        // before the daemon reads the file.
        if (!m_config.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size()
            || !file.flush()) {
            *error = QStringLiteral("the bus configuration could not be written to ") + config;
            return false;
        }
        arguments = {QStringLiteral("--config-file=") + config};
    }
    // With --nofork the daemon stays the direct child, so terminate(), state() and the death
    // signal apply to it. The address goes to descriptor 1, the output read below.
    arguments << QStringLiteral("--nofork") << QStringLiteral("--nopidfile") << QStringLiteral("--print-address=1");
    QProcessEnvironment busEnv = env;
    // Inherited addresses would lead services started by this bus to the buses of the surrounding
    // desktop.
    busEnv.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    busEnv.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    m_bus.setProcessEnvironment(busEnv);
    // The bus goes with this process even when it is killed; the accessibility bus follows it.
    m_bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_bus.start(QStringLiteral("dbus-daemon"), arguments);
    if (!m_bus.waitForStarted(5000)) {
        *error = QStringLiteral("the session bus could not start");
        return false;
    }
    // A read may bring only part of the line, so this waits for the newline. The 10 s apply to
    // each wait; a daemon that exits early also ends it.
    while (!m_bus.canReadLine()) {
        if (!m_bus.waitForReadyRead(10000)) {
            *error = QStringLiteral("the session bus did not say its address: ")
                + QString::fromLocal8Bit(m_bus.readAllStandardError()).trimmed();
            stop();
            return false;
        }
    }
    m_address = QString::fromLatin1(m_bus.readLine()).trimmed();
    return true;
}

bool SessionBus::startAccessibilityBus(QString *error)
{
    QProcess getAddress;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    getAddress.setProcessEnvironment(env);
    getAddress.start(QStringLiteral("dbus-send"),
                     {QStringLiteral("--session"), QStringLiteral("--dest=org.a11y.Bus"),
                      QStringLiteral("--print-reply=literal"), QStringLiteral("/org/a11y/bus"),
                      QStringLiteral("org.a11y.Bus.GetAddress")});
    // The reply comes only after the bus has activated the service, so the wait covers its start
    // as well.
    if (!getAddress.waitForFinished(10000) || getAddress.exitCode() != 0) {
        // Ends a dbus-send that is still waiting; one that has exited is not affected.
        getAddress.kill();
        *error = QStringLiteral("the accessibility bus (at-spi-bus-launcher) could not start: ")
            + QString::fromLocal8Bit(getAddress.readAllStandardError()).trimmed();
        return false;
    }
    m_accessibilityAddress = QString::fromUtf8(getAddress.readAllStandardOutput()).trimmed();
    if (m_accessibilityAddress.isEmpty()) {
        *error = QStringLiteral("the accessibility bus gave no address");
        return false;
    }
    return true;
}

void SessionBus::stop()
{
    // Cleared before the early return, so a bus that ended by itself leaves no stale address
    // behind.
    m_address.clear();
    m_accessibilityAddress.clear();
    if (m_bus.state() == QProcess::NotRunning)
        return;
    m_bus.terminate();
    if (!m_bus.waitForFinished(3000)) {
        m_bus.kill();
        m_bus.waitForFinished(3000);
    }
}
