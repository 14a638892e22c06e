#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Keeps a damaged file for the user: renames it to "<path>.damaged-<UTC stamp>" beside it
// (with "-2", "-3", ... when that name is taken), together with any side files named by the
// suffixes. The new path, or nothing with *why set when the file itself could not be moved;
// a file that cannot be moved must then not be written over.
std::optional<QString> moveDamagedFileAside(const QString &filePath, const QStringList &sideFileSuffixes = {},
                                            QString *why = nullptr);

// Keeps the file as it is under the same kind of name, for a file that stays in use but whose next
// write leaves something of it out.
std::optional<QString> copyDamagedFileAside(const QString &filePath, QString *why = nullptr);
