#pragma once

#include <QFuture>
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

// The files loading module `name` mapped (the module and the libraries only it brought in);
// empty before it is loaded.
QStringList filesBroughtIn(const QString &name);
// Once the module's engine is at rest: the kernel takes back the resident pages of those files,
// which come back from the page cache on their next use. On a pool thread: the kernel writes
// them out in the caller's time, milliseconds.
QFuture<void> releaseResidentPages(const QString &name);
}
