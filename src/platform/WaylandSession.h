#pragma once

#include <QString>

// A Wayland session, where Corvane runs through XWayland: its key grabs, synthetic keys and
// selection reads reach only the X11 windows of the session.
namespace WaylandSession {

// XDG_SESSION_TYPE says wayland, or a Wayland display is named.
bool detected();
// The one sentence that says so, on the console and in the main window.
QString notice();

} // namespace WaylandSession
