#pragma once

#include <QString>

// Starting Corvane when the user logs in, through an XDG autostart entry: a copy of the
// installed desktop entry in $XDG_CONFIG_HOME/autostart whose Exec runs this program.
namespace LaunchAtLogin {

// $XDG_CONFIG_HOME/autostart/com.dunvik.corvane.desktop
QString entryPath();
// Whether the entry is there and not switched off (Hidden=true, or GNOME's own off switch).
bool isEnabled();
// Writes or removes the entry; false, with the reason in *error, when that failed.
bool setEnabled(bool enabled, QString *error = nullptr);
// This program's path, the one the entry starts.
QString programPath();
// The installed entry with its Exec line starting `program`.
QString entryText(const QString &program);
// `program` as the value of an Exec key: one quoted argument, escaped so any path survives.
QString execValue(const QString &program);

} // namespace LaunchAtLogin
