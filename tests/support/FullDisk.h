#pragma once

#include <QString>

// A file system that fills up, for the process that links this: writes into files under one
// folder get only the bytes still free there, then fail with ENOSPC, as a full disk does (a
// short write first, then the error). It stands in for a small tmpfs, which needs privileges a
// test run may not have.
namespace FullDisk {
// From now on files under folder share freeBytes between them.
void fill(const QString &folder, qint64 freeBytes);
// Writes go through untouched again.
void clear();
}

// Fills a folder for as long as it lives.
class FullDiskScope
{
public:
    FullDiskScope(const QString &folder, qint64 freeBytes) { FullDisk::fill(folder, freeBytes); }
    ~FullDiskScope() { FullDisk::clear(); }
    FullDiskScope(const FullDiskScope &) = delete;
    FullDiskScope &operator=(const FullDiskScope &) = delete;
};
