/*
 * Tells whether this session has what the program needs, and if not, which part is missing, as a
 * translated sentence. status() asks for the X connection, then the extensions, then the
 * accessibility bus, and returns at the first failure. That order must stay, because the later
 * helpers use the X connection without checking it for null. The extension answer is cached for
 * good, while the bus is looked up again on each call that gets that far.
 */
#include "platform/desktop/X11AccessibilityTrust.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
const QString busConnectionName = QStringLiteral("corvane-accessibility-check");
// The session bus answers in well under a millisecond; a hung one must not freeze the window.
constexpr int busCallTimeoutMs = 300;

// Null unless Qt runs on its xcb platform plugin. Qt owns the connection, so it must not be closed
// here.
xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool hasExtension(xcb_connection_t *connection, const char *name)
{
    // Waits for the server's reply. xcb allocates it with malloc, hence std::free, and a null
    // reply counts as a missing extension.
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(std::strlen(name)), name), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

// at-spi-bus-launcher publishes the bus address on the root window.
QString rootWindowBusAddress(xcb_connection_t *connection)
{
    static const char atomName[] = "AT_SPI_BUS";
    // The 1 asks only for an atom that already exists, so the check doesn't create it; if nobody
    // has, the server answers XCB_ATOM_NONE. The length leaves out the terminator: sizeof is 11,
    // the name 10.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(sizeof atomName - 1), atomName), nullptr);
    if (!atom)
        return {};
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    if (property == XCB_ATOM_NONE)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes. A property that isn't
    // set comes back with format 0, and the address stays empty.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_STRING, 0, 1024), nullptr);
    QString address;
    if (reply && reply->format == 8)
        address = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                    xcb_get_property_value_length(reply));
    std::free(reply);
    return address;
}
}

X11AccessibilityTrust::X11AccessibilityTrust() = default;

X11AccessibilityTrust::~X11AccessibilityTrust()
{
    // A named connection outlives its QDBusConnection handles; it has to be dropped by name.
    QDBusConnection::disconnectFromBus(busConnectionName);
}

AccessibilityTrust::Status X11AccessibilityTrust::status()
{
    if (!x11Connection())
        return {false,
                tr("Corvane needs an X11 session; this one runs on \"%1\".").arg(QGuiApplication::platformName())};
    const QString extensions = missingExtensions();
    if (!extensions.isEmpty())
        return {false, tr("The X server lacks the %1 extension.").arg(extensions)};
    if (!accessibilityBusReachable())
        return {false,
                tr("The accessibility bus (AT-SPI) is not reachable: assistive technologies are turned off "
                   "or at-spi2-core is not running.")};
    return {true, {}};
}

QString X11AccessibilityTrust::missingExtensions()
{
    // An empty string means asked and nothing missing, an unset optional means not asked yet. With
    // both absent the text is "XTest and XInput".
    if (!m_missingExtensions) {
        xcb_connection_t *connection = x11Connection();
        QStringList missing;
        if (!hasExtension(connection, "XTEST"))
            missing << QStringLiteral("XTest");
        if (!hasExtension(connection, "XInputExtension"))
            missing << QStringLiteral("XInput");
        m_missingExtensions = missing.join(QStringLiteral(" and "));
    }
    return *m_missingExtensions;
}

QString X11AccessibilityTrust::accessibilityBusAddress()
{
    // The blocking D-Bus call comes last, after the environment and the root window have given
    // nothing.
    const QString fromEnvironment = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromRoot = rootWindowBusAddress(x11Connection());
    if (!fromRoot.isEmpty())
        return fromRoot;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return {};
    const QDBusMessage reply =
        session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                     QDBus::Block, busCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}

bool X11AccessibilityTrust::accessibilityBusReachable()
{
    const QString address = accessibilityBusAddress();
    if (address.isEmpty())
        return false;
    // One connection is kept and reused while the bus stays at the same address.
    if (address != m_busAddress || !QDBusConnection(busConnectionName).isConnected()) {
        // connectToBus() hands back an existing connection of the same name, so the old one must
        // go before a new address can take effect.
        QDBusConnection::disconnectFromBus(busConnectionName);
        m_busAddress = address;
        QDBusConnection::connectToBus(address, busConnectionName);
    }
    return QDBusConnection(busConnectionName).isConnected();
}
