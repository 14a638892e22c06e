/*
 * Detects a Wayland session from two environment variables, either of which is enough, and
 * supplies the translated notice.
 */
#include "platform/WaylandSession.h"

#include <QCoreApplication>

namespace WaylandSession {

bool detected()
{
    // An unset session type compares as empty, so WAYLAND_DISPLAY then decides alone.
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString notice()
{
    return QCoreApplication::translate("WaylandSession",
                                       "This is a Wayland session: the global shortcuts and the text capture reach "
                                       "only X11 (XWayland) windows.");
}

} // namespace WaylandSession
