// One prepared SQLite statement, finalized when it goes away. A statement that
// failed to prepare holds nothing: binding to it does nothing, stepping it fails,
// and `prepared()` tells SQLite's code for why. Text is copied when bound; a blob
// is borrowed, so its bytes (a key, say) are not copied again and must stay as
// they are until the statement is stepped.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linuxp {

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql)
      : rc_(db ? sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) : SQLITE_MISUSE) {
    if (rc_ != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~SqliteStatement() { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  int prepared() const { return rc_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void bind(int i, const std::string& text) {
    if (stmt_) sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, std::int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, value);
  }
  void bind(int i, double value) {
    if (stmt_) sqlite3_bind_double(stmt_, i, value);
  }
  void bind(int i, const std::optional<int>& value) {
    if (!stmt_) return;
    value ? sqlite3_bind_int64(stmt_, i, *value) : sqlite3_bind_null(stmt_, i);
  }
  // A zero-length blob, not NULL, for no bytes.
  void bindBlob(int i, const std::uint8_t* data, std::size_t size) {
    if (!stmt_) return;
    size ? sqlite3_bind_blob(stmt_, i, data, static_cast<int>(size), SQLITE_STATIC)
         : sqlite3_bind_zeroblob(stmt_, i, 0);
  }
  // Ready for another use: unbound, and its read (with the lock it holds) ended.
  void reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // SQLite's code for one step.
  int stepCode() { return stmt_ ? sqlite3_step(stmt_) : rc_; }
  // One step that gave a row; one that finished.
  bool step() { return stepCode() == SQLITE_ROW; }
  bool run() { return stepCode() == SQLITE_DONE; }

  std::string text(int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  std::int64_t integer(int i) { return sqlite3_column_int64(stmt_, i); }
  double real(int i) { return sqlite3_column_double(stmt_, i); }
  std::vector<std::uint8_t> blob(int i) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, i)) : std::vector<std::uint8_t>();
  }
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int type(int i) { return sqlite3_column_type(stmt_, i); }
  std::optional<int> optionalInt(int i) {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    return static_cast<int>(sqlite3_column_int64(stmt_, i));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

}  // namespace linuxp
