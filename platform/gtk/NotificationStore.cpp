/*
 * Persists the authorization status and the pending reminders in SQLite. The constructor opens the
 * database and creates both tables; if either step fails it leaves the handle null, and later
 * reads then come back empty and writes do nothing. Each query runs through a small wrapper that
 * finalises its statement on scope exit, and calendar components travel as JSON text in one
 * column.
 */
#include "NotificationStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace gtkp {

namespace {

struct Statement {
  Statement(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  }
  ~Statement() { sqlite3_finalize(st); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. putPending needs that: the string from
  // dump() is a temporary that is gone before the statement is stepped.
  void text(int i, const std::string& value) { sqlite3_bind_text(st, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); }
  void integer(int i, std::int64_t value) { sqlite3_bind_int64(st, i, value); }
  bool row() { return st && sqlite3_step(st) == SQLITE_ROW; }
  bool done() { return st && sqlite3_step(st) == SQLITE_DONE; }
  std::string columnText(int i) {
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_stmt* st = nullptr;
};

// Unset components are left out, so 9:30 with no date becomes {"hour":9,"minute":30} and
// componentsFrom leaves the others unset again.
nlohmann::json componentsJson(const platform::DateComponents& c) {
  nlohmann::json j = nlohmann::json::object();
  auto put = [&](const char* name, const std::optional<int>& v) {
    if (v) j[name] = *v;
  };
  put("year", c.year);
  put("month", c.month);
  put("day", c.day);
  put("hour", c.hour);
  put("minute", c.minute);
  put("second", c.second);
  return j;
}

platform::DateComponents componentsFrom(const nlohmann::json& j) {
  platform::DateComponents c;
  auto get = [&](const char* name, std::optional<int>& v) {
    // A discarded parse result is not an object, so damaged text yields no components rather than
    // an exception.
    if (j.is_object() && j.contains(name) && j[name].is_number_integer()) v = j[name].get<int>();
  };
  get("year", c.year);
  get("month", c.month);
  get("day", c.day);
  get("hour", c.hour);
  get("minute", c.minute);
  get("second", c.second);
  return c;
}

}  // namespace

NotificationStore::NotificationStore(const std::string& dataDir) {
  if (dataDir.empty()) return;
  const std::string path = dataDir + "/notifications.sqlite3";
  // Creates the file as owner-only before SQLite can make it with wider permissions; the mode has
  // no effect on a file that exists. The descriptor is closed before SQLite opens the file,
  // because closing one later would drop the process's POSIX locks on it.
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_busy_timeout(db_, 2000);
  if (!exec("CREATE TABLE IF NOT EXISTS authorization (id INTEGER PRIMARY KEY CHECK (id = 1), status INTEGER NOT NULL)") ||
      !exec("CREATE TABLE IF NOT EXISTS pending (identifier TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL,"
            " sound INTEGER NOT NULL, components TEXT NOT NULL, repeats INTEGER NOT NULL)")) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

NotificationStore::~NotificationStore() { sqlite3_close(db_); }

bool NotificationStore::exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::optional<std::int64_t> NotificationStore::authorizationStatus() {
  Statement s(db_, "SELECT status FROM authorization WHERE id = 1");
  if (!s.row()) return std::nullopt;
  return sqlite3_column_int64(s.st, 0);
}

void NotificationStore::setAuthorizationStatus(std::int64_t status) {
  Statement s(db_, "INSERT OR REPLACE INTO authorization (id, status) VALUES (1, ?)");
  s.integer(1, status);
  s.done();
}

std::vector<platform::NotificationRequest> NotificationStore::pending() {
  std::vector<platform::NotificationRequest> result;
  // The table keeps a rowid beside its text key, and a new row gets one above the current highest,
  // so this is insertion order.
  Statement s(db_, "SELECT identifier, title, body, sound, components, repeats FROM pending ORDER BY rowid");
  while (s.row()) {
    platform::NotificationRequest r;
    r.identifier = s.columnText(0);
    r.content.title = s.columnText(1);
    r.content.body = s.columnText(2);
    r.content.defaultSound = sqlite3_column_int(s.st, 3) != 0;
    platform::CalendarNotificationTrigger trigger;
    trigger.dateComponents = componentsFrom(nlohmann::json::parse(s.columnText(4), nullptr, false));
    trigger.repeats = sqlite3_column_int(s.st, 5) != 0;
    r.trigger = trigger;
    result.push_back(std::move(r));
  }
  return result;
}

void NotificationStore::putPending(const platform::NotificationRequest& request) {
  if (!request.trigger) return;
  // Delete then insert, so a replaced request also moves to the end of the order.
  removePending(request.identifier);
  Statement s(db_, "INSERT INTO pending (identifier, title, body, sound, components, repeats) VALUES (?, ?, ?, ?, ?, ?)");
  s.text(1, request.identifier);
  s.text(2, request.content.title);
  s.text(3, request.content.body);
  s.integer(4, request.content.defaultSound ? 1 : 0);
  s.text(5, componentsJson(request.trigger->dateComponents).dump());
  s.integer(6, request.trigger->repeats ? 1 : 0);
  s.done();
}

void NotificationStore::removePending(const std::string& identifier) {
  // Matching no row is not an error, which lets putPending call this for a new identifier too.
  Statement s(db_, "DELETE FROM pending WHERE identifier = ?");
  s.text(1, identifier);
  s.done();
}

}  // namespace gtkp
