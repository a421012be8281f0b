// User defaults in <dataDir>/defaults.sqlite3: one table
//   defaults(key TEXT PRIMARY KEY, type TEXT, value)
// with type one of date|integer|string|data|bool|double. A date is stored as
// REAL seconds since 1970 under type "date", so it never reads back as a number.
//
// One connection, serialised by a mutex: the URL session's queue reads while the
// main thread writes. The file keeps a write-ahead log beside it
// (defaults.sqlite3-wal and -shm, 0600 like the file), synced at checkpoints.
// A file that is not a usable store (damaged, another schema) is never
// written: it is moved aside whole, as defaults.sqlite3.damaged-<seconds>, and
// a fresh store takes its place, so the settings count as absent. A file that cannot be opened for another reason
// (busy, unreadable) stays in place and unused: every key reads as absent and
// writes are dropped.
#include "SqliteUserDefaults.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "DataDirectory.h"
#include "SqliteStatement.h"

namespace linuxp {

namespace {

using platform::Bytes;
using platform::Date;
using platform::DefaultsValue;

constexpr const char* kFileName = "defaults.sqlite3";

const char* typeName(const DefaultsValue& value) {
  switch (value.index()) {
    case 0:
      return "date";
    case 1:
      return "integer";
    case 2:
      return "string";
    case 3:
      return "data";
    case 4:
      return "bool";
    default:
      return "double";
  }
}

// Creates the file with mode 0600 before SQLite opens it (SQLite gives its
// journal the database file's mode), and tightens an existing file's mode.
bool preparePrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && (st.st_mode & 0777) != 0600) ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

class SqliteUserDefaults : public platform::UserDefaults {
 public:
  explicit SqliteUserDefaults(const std::string& dataDir) {
    if (!ensurePrivateDirectory(dataDir)) return;
    std::string path = dataDir + "/" + kFileName;
    if (!preparePrivateFile(path)) return;
    // A damaged or foreign file is moved aside, whole, for whoever wants to look
    // at it, and a fresh store takes its place: the settings count as absent and
    // the app keeps working. A file that is only busy or unreadable now stays
    // where it is, unused.
    if (open(path) == Opened::Damaged && moveAside(path) && preparePrivateFile(path)) open(path);
  }
  ~SqliteUserDefaults() override { close(); }

  std::optional<DefaultsValue> objectForKey(const std::string& key) override {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_, "SELECT type, value FROM defaults WHERE key = ?1");
    if (!st) return std::nullopt;
    sqlite3_bind_text(st.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_ROW) return std::nullopt;
    return readValue(st.get());
  }

  void setObject(const std::string& key, const DefaultsValue& value) override {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_, "INSERT OR REPLACE INTO defaults (key, type, value) VALUES (?1, ?2, ?3)");
    if (!st) return;
    sqlite3_stmt* s = st.get();
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, typeName(value), -1, SQLITE_STATIC);
    std::visit(
        [s](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Date>)
            sqlite3_bind_double(s, 3, v.secondsSince1970);
          else if constexpr (std::is_same_v<T, std::int64_t>)
            sqlite3_bind_int64(s, 3, v);
          else if constexpr (std::is_same_v<T, std::string>)
            sqlite3_bind_text(s, 3, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          else if constexpr (std::is_same_v<T, Bytes>)
            // A zero-length blob, not NULL, for empty data.
            sqlite3_bind_blob(s, 3, v.empty() ? "" : static_cast<const void*>(v.data()), static_cast<int>(v.size()),
                              SQLITE_TRANSIENT);
          else if constexpr (std::is_same_v<T, bool>)
            sqlite3_bind_int(s, 3, v ? 1 : 0);
          else
            sqlite3_bind_double(s, 3, v);
        },
        value);
    sqlite3_step(s);
  }

  void removeObjectForKey(const std::string& key) override {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_, "DELETE FROM defaults WHERE key = ?1");
    if (!st) return;
    sqlite3_bind_text(st.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_step(st.get());
  }

 private:
  // A row whose stored value does not match its type (edited by hand, or damaged)
  // reads as absent.
  static std::optional<DefaultsValue> readValue(sqlite3_stmt* s) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    if (!t) return std::nullopt;
    std::string type(reinterpret_cast<const char*>(t));
    int storage = sqlite3_column_type(s, 1);
    if (type == "date" && (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER))
      return Date{sqlite3_column_double(s, 1)};
    if (type == "integer" && storage == SQLITE_INTEGER) return std::int64_t{sqlite3_column_int64(s, 1)};
    if (type == "string" && storage == SQLITE_TEXT) {
      const unsigned char* text = sqlite3_column_text(s, 1);
      return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
    }
    if (type == "data" && storage == SQLITE_BLOB) {
      const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1));
      int n = sqlite3_column_bytes(s, 1);
      return Bytes(blob, blob + n);
    }
    if (type == "bool" && storage == SQLITE_INTEGER) {
      sqlite3_int64 v = sqlite3_column_int64(s, 1);
      if (v == 0 || v == 1) return v == 1;
      return std::nullopt;
    }
    if (type == "double" && (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER)) return sqlite3_column_double(s, 1);
    return std::nullopt;
  }

  enum class Opened { Ready, Damaged, Unavailable };

  static bool damageCode(int rc) { return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT; }

  // Opens the store at `path`; anything but Ready leaves it closed. A damaged or
  // foreign file fails the integrity check (SQLITE_NOTADB, SQLITE_CORRUPT, or a
  // report other than "ok") before anything is written to it; a table of another
  // shape fails the SELECT.
  Opened open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      close();
      return Opened::Unavailable;
    }
    sqlite3_busy_timeout(db_, 2000);
    Opened opened = Opened::Ready;
    {
      SqliteStatement check(db_, "PRAGMA quick_check(1)");
      int rc = check ? sqlite3_step(check.get()) : sqlite3_errcode(db_);
      if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(check.get(), 0);
        if (!text || std::strcmp(reinterpret_cast<const char*>(text), "ok") != 0) opened = Opened::Damaged;
      } else {
        opened = damageCode(rc) ? Opened::Damaged : Opened::Unavailable;
      }
    }
    if (opened == Opened::Ready) {
      int rc = sqlite3_exec(db_,
                            "CREATE TABLE IF NOT EXISTS defaults ("
                            "key TEXT PRIMARY KEY NOT NULL, "
                            "type TEXT NOT NULL CHECK (type IN ('date','integer','string','data','bool','double')), "
                            "value)",
                            nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK)
        opened = damageCode(rc) ? Opened::Damaged : Opened::Unavailable;
      else if (!SqliteStatement(db_, "SELECT key, type, value FROM defaults LIMIT 0"))
        opened = Opened::Damaged;  // a table of another shape: not this store
    }
    if (opened != Opened::Ready) {
      close();
      return opened;
    }
    // A write-ahead log, synced at checkpoints rather than at every commit: a
    // write (the update check writes its date each time, a page may ask for
    // thousands) costs tens of microseconds instead of a sync of the disk, and a
    // crash of the app still loses nothing committed. Where the log cannot be
    // used (no shared memory on the file system) the rollback journal stays.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK)
      sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return opened;
  }

  // Renames the file (and a journal or WAL beside it) to
  // <name>.damaged-<seconds since 1970>[-n], never over an existing file.
  static bool moveAside(const std::string& path) {
    std::string aside = path + ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0 && n < 100; ++n)
      aside = path + ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(n);
    if (::access(aside.c_str(), F_OK) == 0 || ::rename(path.c_str(), aside.c_str()) != 0) return false;
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      if (::access((path + suffix).c_str(), F_OK) == 0) ::rename((path + suffix).c_str(), (aside + suffix).c_str());
    return true;
  }

  void close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::shared_ptr<platform::UserDefaults> makeSqliteUserDefaults(const std::string& dataDir) {
  return std::make_shared<SqliteUserDefaults>(dataDir);
}

}  // namespace linuxp
