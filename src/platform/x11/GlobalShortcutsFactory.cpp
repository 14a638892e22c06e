/*
 * Chooses the shortcut backend at run time from the display Qt is connected to. With an X11
 * connection the object gets that connection and the root window; without one the caller gets an
 * object carrying a translated reason, so the result is not null either way.
 */
#include "platform/x11/GlobalShortcutsFactory.h"

#include "platform/x11/X11GlobalShortcuts.h"

#include <QGuiApplication>

std::unique_ptr<GlobalShortcuts> createGlobalShortcuts(QObject *parent)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        xcb_connection_t *connection = x11->connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        return std::make_unique<X11GlobalShortcuts>(connection, screen->root, parent);
    }
    // The prefix also covers names such as "wayland-egl"; another name, such as "offscreen", is
    // put into the second message.
    const QString platform = QGuiApplication::platformName();
    const QString reason = platform.startsWith(QLatin1String("wayland"))
        ? QGuiApplication::translate("GlobalShortcuts",
                                     "Global shortcuts are not available in a Wayland session; start Corvane on X11 (or XWayland).")
        : QGuiApplication::translate("GlobalShortcuts", "Global shortcuts need an X11 display (this session uses \"%1\").").arg(platform);
    return std::make_unique<UnavailableGlobalShortcuts>(reason, parent);
}
