#include "SqlitePrivateStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxp {
namespace {

// Read-only, so that a file its owner made read-only can still be served, and
// without blocking, so that a FIFO put in the file's place is refused at once
// instead of waiting for a writer; the mode is changed through the descriptor,
// on the file actually opened.
bool preparePrivateFile(const std::string& path, OwnerWrite ownerWrite) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const mode_t wanted = ownerWrite == OwnerWrite::Restore ? 0600 : (st.st_mode & 0600);
  if (ok && (st.st_mode & 0777) != wanted) ok = ::fchmod(fd, wanted) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

sqlite3* openPrivateSqliteStore(const std::string& path, int busyTimeoutMs, OwnerWrite ownerWrite, int threading) {
  if (!preparePrivateFile(path, ownerWrite)) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | threading, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, busyTimeoutMs);
  return db;
}

}  // namespace linuxp
