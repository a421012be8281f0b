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

#include <sqlite3.h>
#include <unistd.h>

#include <ctime>

#include "DataDirectory.h"
#include "SqlitePrivateStore.h"
#include "SqliteStatement.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {

namespace {

using platform::Bytes;
using platform::Date;
using platform::DefaultsValue;

constexpr const char* kFileName = "defaults.sqlite3";
// How long a call waits for another connection's lock before it gives up.
constexpr int kBusyTimeoutMs = 2000;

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

class SqliteUserDefaults : public platform::UserDefaults {
 public:
  explicit SqliteUserDefaults(const std::string& dataDir) {
    if (!ensurePrivateDirectory(dataDir)) return;
    std::string path = dataDir + "/" + kFileName;
    platform::MutexLock lock(mutex_);  // no other thread has the store yet; open and close want it held
    // A damaged or foreign file is moved aside, whole, for whoever wants to look
    // at it, and a fresh store takes its place: the settings count as absent and
    // the app keeps working. A file that is only busy or unreadable now stays
    // where it is, unused.
    if (open(path) == Opened::Damaged && moveAside(path)) open(path);
  }
  ~SqliteUserDefaults() override {
    platform::MutexLock lock(mutex_);
    close();
  }

  std::optional<DefaultsValue> objectForKey(const std::string& key) override {
    platform::MutexLock lock(mutex_);
    SqliteStatement st(db_, "SELECT type, value FROM defaults WHERE key = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return readValue(st);
  }

  void setObject(const std::string& key, const DefaultsValue& value) override {
    platform::MutexLock lock(mutex_);
    SqliteStatement st(db_, "INSERT OR REPLACE INTO defaults (key, type, value) VALUES (?1, ?2, ?3)");
    st.bind(1, key);
    st.bind(2, std::string(typeName(value)));
    std::visit(
        [&st](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Date>)
            st.bind(3, v.secondsSince1970);
          else if constexpr (std::is_same_v<T, Bytes>)
            st.bindBlob(3, v.data(), v.size());
          else if constexpr (std::is_same_v<T, bool>)
            st.bind(3, std::int64_t{v ? 1 : 0});
          else
            st.bind(3, v);  // integer, string, double
        },
        value);
    st.run();
  }

  void removeObjectForKey(const std::string& key) override {
    platform::MutexLock lock(mutex_);
    SqliteStatement st(db_, "DELETE FROM defaults WHERE key = ?1");
    st.bind(1, key);
    st.run();
  }

 private:
  // A row whose stored value does not match its type (edited by hand, or damaged)
  // reads as absent.
  static std::optional<DefaultsValue> readValue(SqliteStatement& s) {
    if (s.type(0) == SQLITE_NULL) return std::nullopt;
    const std::string type = s.text(0);
    const int storage = s.type(1);
    const bool number = storage == SQLITE_FLOAT || storage == SQLITE_INTEGER;
    if (type == "date" && number) return Date{s.real(1)};
    if (type == "integer" && storage == SQLITE_INTEGER) return std::int64_t{s.integer(1)};
    if (type == "string" && storage == SQLITE_TEXT) return s.text(1);
    if (type == "data" && storage == SQLITE_BLOB) return s.blob(1);
    if (type == "bool" && storage == SQLITE_INTEGER) {
      const std::int64_t v = s.integer(1);
      if (v == 0 || v == 1) return v == 1;
      return std::nullopt;
    }
    if (type == "double" && number) return s.real(1);
    return std::nullopt;
  }

  enum class Opened { Ready, Damaged, Unavailable };

  static bool damageCode(int rc) { return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT; }

  // Opens the store at `path`; anything but Ready leaves it closed. A damaged or
  // foreign file fails the integrity check (SQLITE_NOTADB, SQLITE_CORRUPT, or a
  // report other than "ok") before anything is written to it; a table of another
  // shape fails the SELECT.
  Opened open(const std::string& path) REQUIRES(mutex_) {
    db_ = openPrivateSqliteStore(path, kBusyTimeoutMs, OwnerWrite::Restore, SQLITE_OPEN_NOMUTEX);
    if (!db_) return Opened::Unavailable;
    Opened opened = Opened::Ready;
    {
      SqliteStatement check(db_, "PRAGMA quick_check(1)");
      int rc = check ? check.stepCode() : sqlite3_errcode(db_);
      if (rc == SQLITE_ROW) {
        if (check.type(0) == SQLITE_NULL || check.text(0) != "ok") opened = Opened::Damaged;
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

  void close() REQUIRES(mutex_) {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  platform::Mutex mutex_;
  sqlite3* db_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace

std::shared_ptr<platform::UserDefaults> makeSqliteUserDefaults(const std::string& dataDir) {
  return std::make_shared<SqliteUserDefaults>(dataDir);
}

}  // namespace linuxp
