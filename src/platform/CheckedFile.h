#pragma once

#include <QByteArray>
#include <QString>

// The one way Corvane writes its files and reads them back from its folders.
namespace CheckedFile {

// Replaces the file at path with bytes, creating its folder: every write and the flush are
// checked, and on any failure the old file stays exactly as it was. A path that is there but is
// no regular file (a link, a pipe, a folder) is never written through, also when it appears
// while the save runs: the bytes go to a new file in the folder ("<name>.corvane-tmp-XXXXXX"),
// which is then renamed over the name. False with *error.
bool save(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Removes the temporary files that saves of names matching nameWildcard left in folder when the
// process was killed: regular files named "<name>.corvane-tmp-XXXXXX" (six letters or digits)
// last written before this process started, to the clock tick. Nothing else is touched (a
// user's "<name>.backup" neither). How many were removed.
int removeLeftovers(const QString &folder, const QString &nameWildcard);

enum class Reading { Read, Missing, NotRegular, TooLarge, Failed };
// The whole content of a regular file no larger than maxBytes, opened without following a link
// and without waiting on a pipe. Anything else is left as it is, with the reason in *error.
Reading read(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error = nullptr);

} // namespace CheckedFile
