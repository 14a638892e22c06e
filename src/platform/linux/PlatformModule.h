#pragma once

#include <QString>

// The heavy engines (Tesseract, PocketSphinx, PulseAudio, Qt Multimedia, libsecret) live in
// modules of their own, so their library trees are loaded when a feature first needs them rather
// than before main().
// A module exports one C function that makes its implementation.
namespace PlatformModule {

// The folders searched, in order: next to the installed binary's library folder, then the
// build tree's module folder.
QStringList searchPaths();

// Loads module `name` (once; it stays loaded) and returns `factory` from it, or nullptr with the
// reason in `error`.
void *resolve(const QString &name, const char *factory, QString *error);

}
