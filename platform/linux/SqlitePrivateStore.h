// Opening an SQLite store file that only this user may read.
//
// Contract:
//  - The file is made with mode 0600 from its first byte (SQLite gives its
//    journal and write-ahead files the mode of the database file).
//  - A symbolic link at the path is refused, dangling or not, and whatever it
//    points at is left untouched; so is anything that is not a plain file (a
//    folder, a FIFO: refused without waiting).
//  - An existing file loses its group and other bits (and its owner's execute
//    bit), changed on the file that was opened, never through its name. With
//    `OwnerWrite::Keep` a file its owner made read-only stays read-only (SQLite
//    then serves it read-only and every write fails); with `OwnerWrite::Restore`
//    it is made 0600, so the store's writes keep landing.
//  - The connection is opened without SQLITE_OPEN_CREATE and with
//    SQLITE_OPEN_NOFOLLOW, so a file removed or replaced by a link since is not
//    remade or followed.
//  - Calls that find the file locked by another connection wait up to
//    `busyTimeoutMs`, then fail with SQLITE_BUSY.
#pragma once

#include <sqlite3.h>

#include <string>

namespace linuxp {

enum class OwnerWrite { Keep, Restore };

// The open connection, or null (and nothing made but the empty file) when the
// file cannot be used. `threading` is SQLITE_OPEN_NOMUTEX, SQLITE_OPEN_FULLMUTEX
// or 0 for SQLite's default.
sqlite3* openPrivateSqliteStore(const std::string& path, int busyTimeoutMs, OwnerWrite ownerWrite, int threading = 0);

}  // namespace linuxp
