#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private D-Bus session bus (dbus-daemon) for tests, so nothing reaches the user's desktop; on
// it the accessibility bus, started by D-Bus activation (at-spi-bus-launcher) as on a desktop
// with a screen reader or a GTK program around. What it started goes with it, also when the test
// crashes.
class SessionBus
{
public:
    // Standard: the system's service folders, so the accessibility bus can be activated.
    // NothingActivatable: no service folders, as on a desktop with assistive technologies off.
    enum class Services { Standard, NothingActivatable };

    SessionBus() = default;
    ~SessionBus() { stop(); }
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // False with the reason in *error when the bus does not come up; env is what the bus, and so
    // the services it activates, run with.
    bool start(QString *error, Services services = Services::Standard,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Asks the bus for the accessibility bus, which starts it; false with the reason in *error.
    bool startAccessibilityBus(QString *error);
    void stop();

    bool isRunning() const { return m_bus.state() == QProcess::Running; }
    QString address() const { return m_address; }
    // Empty until startAccessibilityBus() succeeded.
    QString accessibilityAddress() const { return m_accessibilityAddress; }

private:
    QProcess m_bus;
    QTemporaryDir m_config;
    QString m_address;
    QString m_accessibilityAddress;
};
