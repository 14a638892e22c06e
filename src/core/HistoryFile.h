#pragma once

#include <QString>

// The part of opening the history store that reads the whole file: its integrity check, the
// move aside of a damaged file, the schema and the search index's start. It uses a connection of
// its own, closed before it returns, so it may run on any thread; the container then opens the
// checked file at once.
namespace HistoryFile {

struct Prepared
{
    QString filePath;
    // Whether the file is ready for a container; else error says why.
    bool ready = false;
    QString error;
    // Where a damaged file was moved; empty when the file opened cleanly.
    QString movedAsidePath;
    // Whether records still wait for the search index.
    bool searchIndexBuilding = false;
};

// Creates the file and its folder when missing. A damaged file (not a database, or failing its
// integrity check) is kept beside it under a time-stamped name and a fresh store is started. A
// store written by a newer version, locked by another process or unreadable for any other reason
// is left as it is.
Prepared prepare(const QString &filePath);

}
