// The key store as an SQLite file: <dataDir>/keychain.sqlite3, one table
//
//   items(class, service, account, accessible, synchronizable, data BLOB,
//         PRIMARY KEY(class, service, account))
//
// with the platform's constant names as text values. The file is made 0600 in a
// 0700 folder and is never deleted, truncated or replaced: a file that is
// corrupt, read-only or locked by another process answers a failure status and
// stays as it is.
//
// SQLite errors become OSStatus values here and only here:
//   busy/locked            -> errSecInteractionNotAllowed (refused for now)
//   read-only/permission   -> errSecAuthFailed
//   anything else          -> errSecNotAvailable
//
// One connection serves the process, with its statements prepared once; a
// recursive mutex makes every call atomic against other threads, and
// `transaction` holds it for the whole body so the body's own calls go through
// while other threads wait. A call outside a transaction takes SQLite's
// ordinary locks for that one statement (a read: the shared lock only). Across
// processes, `transaction` is BEGIN IMMEDIATE..COMMIT, undone whole on failure.
//
// The calls come from the main thread, so no call waits long on another
// process: the busy timeout is two frames, after which the call answers
// errSecInteractionNotAllowed ("refused for now") and changes nothing. A second
// process making a key meanwhile waits for the first one's commit (a few
// milliseconds), then reads what it wrote.
#include "SqliteKeychain.h"

#include <sqlite3.h>

#include <memory>

#include "DataDirectory.h"
#include "SqlitePrivateStore.h"
#include "SqliteStatement.h"
#include "platform/foundation/KeychainAttributes.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {
namespace {

using platform::KeychainAttributes;
using platform::KeychainCall;
using platform::KeychainQuery;
using platform::KeychainValue;
using platform::OSStatus;

constexpr int kBusyTimeoutMs = 30;

OSStatus statusFromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return platform::errSecSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return platform::errSecInteractionNotAllowed;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return platform::errSecAuthFailed;
    default:
      return platform::errSecNotAvailable;
  }
}

// Binds an optional filter as (?n IS NULL OR column = ?n).
void bindFilter(SqliteStatement& st, int index, const std::optional<std::string>& text) {
  if (text) st.bind(index, *text);
}

// A prepared statement's use: bindings and its state are cleared when the use
// ends, so a read never keeps its shared lock past the call.
class StatementUse {
 public:
  explicit StatementUse(SqliteStatement& st) : st_(st) {}
  ~StatementUse() { st_.reset(); }
  SqliteStatement& operator*() { return st_; }
  SqliteStatement* operator->() { return &st_; }

 private:
  SqliteStatement& st_;
};

class SqliteKeychain : public platform::Keychain {
 public:
  explicit SqliteKeychain(const std::string& dataDir) {
    if (!ensurePrivateDirectory(dataDir)) return;
    db_ =
        openPrivateSqliteStore(dataDir + "/keychain.sqlite3", kBusyTimeoutMs, OwnerWrite::Keep, SQLITE_OPEN_FULLMUTEX);
    if (!db_) return;
    sqlite3_exec(db_, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
  }

  ~SqliteKeychain() override {
    statements_.reset();
    sqlite3_close(db_);
  }

  OSStatus copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) override {
    platform::RecursiveMutexLock lock(mutex_);
    if (result) result->reset();
    KeychainAttributes q;
    if (!parseKeychainQuery(KeychainCall::CopyMatching, query, q)) return platform::errSecParam;
    if (OSStatus s = ready(); s != platform::errSecSuccess) return s;
    StatementUse st(statements_->select);
    st->bind(1, *q.cls);
    bindFilter(*st, 2, q.service);
    bindFilter(*st, 3, q.account);
    int rc = st->stepCode();
    if (rc == SQLITE_DONE) return platform::errSecItemNotFound;
    if (rc != SQLITE_ROW) return statusFromSqlite(rc);
    if (q.returnData.value_or(false) && result) *result = st->blob(0);
    return platform::errSecSuccess;
  }

  OSStatus add(const KeychainQuery& attributes) override {
    platform::RecursiveMutexLock lock(mutex_);
    KeychainAttributes a;
    if (!parseKeychainQuery(KeychainCall::Add, attributes, a)) return platform::errSecParam;
    if (OSStatus s = ready(); s != platform::errSecSuccess) return s;
    StatementUse st(statements_->insert);
    st->bind(1, *a.cls);
    st->bind(2, *a.service);
    st->bind(3, *a.account);
    if (a.accessible) st->bind(4, *a.accessible);
    st->bind(5, std::int64_t{a.synchronizable.value_or(false) ? 1 : 0});
    st->bindBlob(6, a.data ? a.data->data() : nullptr, a.data ? a.data->size() : 0);
    int rc = st->stepCode();
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return platform::errSecDuplicateItem;
    return statusFromSqlite(rc);
  }

  OSStatus deleteItems(const KeychainQuery& query) override {
    platform::RecursiveMutexLock lock(mutex_);
    KeychainAttributes q;
    if (!parseKeychainQuery(KeychainCall::Delete, query, q)) return platform::errSecParam;
    if (OSStatus s = ready(); s != platform::errSecSuccess) return s;
    StatementUse st(statements_->remove);
    st->bind(1, *q.cls);
    bindFilter(*st, 2, q.service);
    bindFilter(*st, 3, q.account);
    bindFilter(*st, 4, q.accessible);
    if (q.synchronizable) st->bind(5, std::int64_t{*q.synchronizable ? 1 : 0});
    int rc = st->stepCode();
    if (rc != SQLITE_DONE) return statusFromSqlite(rc);
    return sqlite3_changes(db_) > 0 ? platform::errSecSuccess : platform::errSecItemNotFound;
  }

  OSStatus transaction(const std::function<bool()>& body) override {
    platform::RecursiveMutexLock lock(mutex_);
    if (!db_) return platform::errSecNotAvailable;
    // Nesting is not supported: an inner commit would end the outer transaction.
    if (inTransaction_) return platform::errSecParam;
    if (OSStatus s = ready(); s != platform::errSecSuccess) return s;
    int rc = StatementUse(statements_->begin)->stepCode();
    if (rc != SQLITE_DONE) return statusFromSqlite(rc);
    inTransaction_ = true;
    bool commit = body ? body() : false;
    inTransaction_ = false;
    if (commit) {
      rc = StatementUse(statements_->commit)->stepCode();
      if (rc == SQLITE_DONE) return platform::errSecSuccess;
    }
    // Still inside the transaction when COMMIT failed; undo it whole.
    if (!sqlite3_get_autocommit(db_)) StatementUse(statements_->rollback)->stepCode();
    return commit ? statusFromSqlite(rc) : platform::errSecSuccess;
  }

 private:
  struct Statements {
    explicit Statements(sqlite3* db)
        : select(db,
                 "SELECT data FROM items WHERE class = ?1 AND (?2 IS NULL OR service = ?2) "
                 "AND (?3 IS NULL OR account = ?3) LIMIT 1"),
          insert(db,
                 "INSERT INTO items(class, service, account, accessible, synchronizable, data) "
                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
          remove(db,
                 "DELETE FROM items WHERE class = ?1 AND (?2 IS NULL OR service = ?2) "
                 "AND (?3 IS NULL OR account = ?3) AND (?4 IS NULL OR accessible = ?4) "
                 "AND (?5 IS NULL OR synchronizable = ?5)"),
          begin(db, "BEGIN IMMEDIATE"),
          commit(db, "COMMIT"),
          rollback(db, "ROLLBACK") {}
    int prepared() const {
      for (const SqliteStatement* st : {&select, &insert, &remove, &begin, &commit, &rollback})
        if (st->prepared() != SQLITE_OK) return st->prepared();
      return SQLITE_OK;
    }
    SqliteStatement select, insert, remove, begin, commit, rollback;
  };

  // Makes sure the table exists, the journal is the rollback journal, and the
  // statements are prepared. Retried on every call until it succeeds, so a file
  // that was locked at first use is served once it is free.
  OSStatus ready() REQUIRES(mutex_) {
    if (!db_) return platform::errSecNotAvailable;
    if (statements_) return platform::errSecSuccess;
    int rc = sqlite3_exec(db_,
                          "CREATE TABLE IF NOT EXISTS items("
                          "class TEXT NOT NULL, service TEXT NOT NULL, account TEXT NOT NULL, "
                          "accessible TEXT, synchronizable INTEGER NOT NULL DEFAULT 0, data BLOB NOT NULL, "
                          "PRIMARY KEY(class, service, account))",
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return statusFromSqlite(rc);
    // A file left in write-ahead mode by someone else is brought back: the log
    // would keep old pages, key bytes included, until a checkpoint.
    rc = sqlite3_exec(db_, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return statusFromSqlite(rc);
    auto statements = std::make_unique<Statements>(db_);
    if (int prepared = statements->prepared(); prepared != SQLITE_OK) return statusFromSqlite(prepared);
    statements_ = std::move(statements);
    return platform::errSecSuccess;
  }

  // Recursive: `transaction` holds it while its body calls this store again.
  platform::RecursiveMutex mutex_;
  sqlite3* db_ GUARDED_BY(mutex_) = nullptr;
  std::unique_ptr<Statements> statements_ GUARDED_BY(mutex_);
  bool inTransaction_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::shared_ptr<platform::Keychain> makeSqliteKeychain(const std::string& dataDir) {
  return std::make_shared<SqliteKeychain>(dataDir);
}

}  // namespace linuxp
