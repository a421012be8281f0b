// One prepared SQLite statement, finalized when it goes away. A statement that
// failed to prepare holds nothing: binding to it does nothing, stepping it fails,
// and `prepared()` tells SQLite's code for why.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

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
  void bind(int i, const std::optional<int>& value) {
    if (!stmt_) return;
    value ? sqlite3_bind_int64(stmt_, i, *value) : sqlite3_bind_null(stmt_, i);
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
  std::optional<int> optionalInt(int i) {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    return static_cast<int>(sqlite3_column_int64(stmt_, i));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

}  // namespace linuxp
