// The three SQLite stores (the key store, the user defaults, the notification
// center's) opened on damaged files. Each store's file is first written by the
// store itself; the input then damages it and the store is opened on it:
//   byte 0, bits 0-1: the store (0 or 3 the key store, 1 the defaults,
//                     2 the notification center's);
//           bits 2-4: the damage: 0 truncated, 1 bits flipped, 2 bytes written
//                     over, 3 the file replaced by the input, 4 changed through
//                     SQL (another schema, huge or many rows, values of other
//                     types, another journal mode or page size);
//   the rest:         the damage's lengths, places, bytes or operations.
// Checked, with an independent read-only reading of the file before and after:
//  - the key store reads the key the file holds, or answers a failure status
//    other than "not found" (the answer that makes a new key), and the key the
//    file held is there unchanged once the app's flow (a new key only when
//    none is found) has run;
//  - the defaults read a setting whose row is intact as it was written, and a
//    file they move aside is moved whole; one they keep still holds its
//    intact rows;
//  - the notification center reads the kept status the file holds (or none,
//    when it refuses the file), invents no reminder, and leaves the status as
//    the file held it.
// Every store answers only the statuses and values its contract lists, and
// none crashes.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "platform/linux/DesktopNotificationCenter.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SqliteUserDefaults.h"

namespace fs = std::filesystem;
using platform::Bytes;

namespace {

// ---- the input, read front to back ----

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  std::uint32_t number(int bytes) {
    std::uint32_t n = 0;
    for (int i = 0; i < bytes; ++i) n = n << 8 | byte();
    return n;
  }
  std::string rest() {
    std::string out(p_, end_);
    p_ = end_;
    return out;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// ---- files ----

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// A folder of this process's own, emptied for each input.
const fs::path& workFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "kestrane-fuzz-stores-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workFolder(), ec);
    });
    return fs::path(pattern);
  }();
  return folder;
}

fs::path freshFolder() {
  const fs::path dir = workFolder() / "data";
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  return dir;
}

// ---- an independent reading: read-only, no locks, nothing written ----

class Reader {
 public:
  explicit Reader(const fs::path& file) {
    const std::string uri = "file:" + file.string() + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~Reader() { sqlite3_close(db_); }

  // The first row's columns of `sql` with `args` bound, as bytes with their
  // storage classes; empty when the statement fails or gives no row.
  struct Value {
    int type;
    std::string bytes;  // as SQLite gives any value as a blob (a number as its text)
    double real = 0;    // every bit of a REAL, whose text has 15 digits only
    bool operator==(const Value&) const = default;
  };
  std::optional<std::vector<Value>> row(const char* sql, const std::vector<std::string>& args) {
    std::vector<std::vector<Value>> all = rows(sql, args, 1);
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  // The rows up to `limit`, or up to a step that fails (a damaged page).
  std::vector<std::vector<Value>> rows(const char* sql, const std::vector<std::string>& args,
                                       std::size_t limit = SIZE_MAX) {
    std::vector<std::vector<Value>> out;
    sqlite3_stmt* st = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return out;
    for (std::size_t i = 0; i < args.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()),
                        SQLITE_TRANSIENT);
    while (out.size() < limit && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<Value> columns;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const int type = sqlite3_column_type(st, c);
        const double real = type == SQLITE_FLOAT ? sqlite3_column_double(st, c) : 0;
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
        columns.push_back({type, p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : "", real});
      }
      out.push_back(std::move(columns));
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- damage ----

// `count` more rows in one of the stores' tables.
std::string manyRows(const std::string& table, std::uint32_t count) {
  const std::string numbers =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) + ") ";
  if (table == "items")
    return numbers +
           "INSERT OR IGNORE INTO items(class, service, account, accessible, synchronizable, data) "
           "SELECT 'kSecClassGenericPassword', 'service' || i, 'account' || i, NULL, i % 2, randomblob(64) FROM n";
  if (table == "defaults")
    return numbers + "INSERT OR IGNORE INTO defaults(key, type, value) SELECT 'key' || i, 'string', 'v' || i FROM n";
  if (table == "pending")
    return numbers +
           "INSERT OR IGNORE INTO pending(identifier, title, body, sound, year, month, day, hour, minute, second, "
           "repeats) SELECT 'r' || i, 't', 'b', 0, 2099, 1, 1, 0, 0, 0, 0 FROM n";
  return numbers + "INSERT OR IGNORE INTO " + table + "(key, value) SELECT 'key' || i, i FROM n";
}

// SQL a damaged or foreign store may hold, applied through a connection of its
// own; a statement that fails is skipped.
void damageThroughSql(const fs::path& file, const std::vector<std::string>& tables, Input& in) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  const char* const values[] = {"NULL", "''", "'text'", "42", "-1", "2", "1e308", "x'00ff'", "zeroblob(40)", "0.5"};
  for (int ops = 0; ops < 6 && !in.empty(); ++ops) {
    const std::string table = tables[in.byte() % tables.size()];
    std::string sql;
    switch (in.byte() % 10) {
      case 0:
        sql = "DROP TABLE " + table;
        break;
      case 1:
        sql = "DROP TABLE " + table + "; CREATE TABLE " + table + "(x, y); INSERT INTO " + table + " VALUES(1, 2)";
        break;
      case 2:
        sql = "ALTER TABLE " + table + " ADD COLUMN extra" + std::to_string(ops) + " NOT NULL DEFAULT 7";
        break;
      case 3: {
        // A huge value (up to 4 MiB) in one column of the first row.
        const std::uint32_t size = in.number(3) % (4u << 20);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " LIMIT 0").c_str(), -1, &st, nullptr) == SQLITE_OK) {
          const int columns = sqlite3_column_count(st);
          if (columns)
            sql = "UPDATE " + table + " SET \"" + sqlite3_column_name(st, in.byte() % columns) + "\" = zeroblob(" +
                  std::to_string(size) + ") WHERE rowid = (SELECT min(rowid) FROM " + table + ")";
        }
        sqlite3_finalize(st);
        break;
      }
      case 4: {
        // One column of every row given a value of another type.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " LIMIT 0").c_str(), -1, &st, nullptr) == SQLITE_OK) {
          const int columns = sqlite3_column_count(st);
          if (columns)
            sql = "UPDATE " + table + " SET \"" + sqlite3_column_name(st, in.byte() % columns) +
                  "\" = " + values[in.byte() % std::size(values)];
        }
        sqlite3_finalize(st);
        break;
      }
      case 5:
        sql = manyRows(table, in.number(2) % 2000 + 1);
        break;
      case 6:
        sql = std::string("PRAGMA journal_mode = ") + (in.byte() & 1 ? "WAL" : "TRUNCATE");
        break;
      case 7:
        sql = "PRAGMA page_size = " + std::to_string(512 << (in.byte() % 8)) + "; VACUUM";
        break;
      case 8:
        sql = "CREATE VIEW IF NOT EXISTS " + table + "_v AS SELECT 1; DROP TABLE " + table + "; CREATE VIEW " + table +
              " AS SELECT * FROM sqlite_schema";
        break;
      case 9:
        sql =
            "CREATE TABLE IF NOT EXISTS foreign_things(a PRIMARY KEY, b); INSERT OR REPLACE INTO foreign_things "
            "VALUES(" +
            std::to_string(in.byte()) + ", randomblob(" + std::to_string(in.number(2)) + "))";
        break;
    }
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

// Writes the store's file, `pristine` damaged as the input says.
void damage(const fs::path& file, const std::string& pristine, const std::vector<std::string>& tables, Input& in,
            int kind) {
  std::string bytes = pristine;
  switch (kind) {
    case 0:
      bytes.resize(in.number(3) % (bytes.size() + 1));
      break;
    case 1:
      for (int flips = 0; flips < 16 && !in.empty() && !bytes.empty(); ++flips) {
        const std::uint32_t at = in.number(3) % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ (1u << (in.byte() % 8)));
      }
      break;
    case 2: {
      if (bytes.empty()) break;
      const std::uint32_t at = in.number(3) % bytes.size();
      const std::string over = in.rest();
      bytes.replace(at, std::min(over.size(), bytes.size() - at), over.substr(0, bytes.size() - at));
      break;
    }
    case 3:
      bytes = in.rest();
      break;
    default:
      writeFile(file, bytes);
      damageThroughSql(file, tables, in);
      return;
  }
  writeFile(file, bytes);
}

// ---- the key store ----

constexpr const char* kService = "com.kestrane.secure";
constexpr const char* kAccount = "device-key";
const Bytes kKey(32, 0x5A);

platform::KeychainQuery keyQuery(const char* account) {
  return {{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
          {platform::kSecAttrService, std::string(kService)},
          {platform::kSecAttrAccount, std::string(account)}};
}

platform::KeychainQuery addQuery(const char* account, const Bytes& data) {
  auto q = keyQuery(account);
  q.emplace_back(platform::kSecAttrAccessible, std::string(platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly));
  q.emplace_back(platform::kSecAttrSynchronizable, false);
  q.emplace_back(platform::kSecValueData, data);
  return q;
}

bool listedStatus(platform::OSStatus s) {
  for (platform::OSStatus listed :
       {platform::errSecSuccess, platform::errSecItemNotFound, platform::errSecDuplicateItem,
        platform::errSecInteractionNotAllowed, platform::errSecAuthFailed, platform::errSecNotAvailable})
    if (s == listed) return true;
  return false;
}

std::optional<std::string> heldKey(const fs::path& file) {
  const auto row = Reader(file).row("SELECT data FROM items WHERE class = ?1 AND service = ?2 AND account = ?3",
                                    {platform::kSecClassGenericPassword, kService, kAccount});
  if (!row) return std::nullopt;
  return (*row)[0].bytes;
}

void keyStore(Input& in, int kind) {
  static const std::string pristine = [] {
    const fs::path dir = freshFolder();
    {
      auto keychain = linuxp::makeSqliteKeychain(dir.string());
      FUZZ_CHECK(keychain->add(addQuery(kAccount, kKey)) == platform::errSecSuccess);
      FUZZ_CHECK(keychain->add(addQuery("other", Bytes(100, 1))) == platform::errSecSuccess);
    }
    return readFile(dir / "keychain.sqlite3");
  }();
  const fs::path dir = freshFolder();
  const fs::path file = dir / "keychain.sqlite3";
  damage(file, pristine, {"items"}, in, kind);
  const auto held = heldKey(file);
  {
    auto keychain = linuxp::makeSqliteKeychain(dir.string());
    auto query = keyQuery(kAccount);
    query.emplace_back(platform::kSecReturnData, true);
    std::optional<platform::KeychainValue> result;
    const platform::OSStatus status = keychain->copyMatching(query, &result);
    FUZZ_CHECK(listedStatus(status));
    if (status == platform::errSecSuccess) {
      FUZZ_CHECK(held.has_value());
      FUZZ_CHECK(result && std::holds_alternative<Bytes>(*result));
      const Bytes& read = std::get<Bytes>(*result);
      FUZZ_CHECK(std::string(read.begin(), read.end()) == *held);
    } else {
      FUZZ_CHECK(!result.has_value());
    }
    if (held) FUZZ_CHECK(status != platform::errSecItemNotFound);
    // The app's flow: a new key only when none is found.
    if (status == platform::errSecItemNotFound)
      FUZZ_CHECK(listedStatus(keychain->add(addQuery(kAccount, Bytes(32, 7)))));
  }
  if (held) FUZZ_CHECK(heldKey(file) == held);
}

// ---- the user defaults ----

const char* const kDefaultKeys[] = {"date", "name", "blob", "count", "flag", "ratio"};

platform::DefaultsValue writtenDefault(std::size_t i) {
  switch (i) {
    case 0:
      return platform::Date{1735689600.5};
    case 1:
      return std::string("منصة");
    case 2:
      return Bytes(3000, 0xAB);
    case 3:
      return std::int64_t{-42};
    case 4:
      return true;
    default:
      return 0.25;
  }
}

std::vector<std::optional<std::vector<Reader::Value>>> defaultRows(const fs::path& file) {
  Reader reader(file);
  std::vector<std::optional<std::vector<Reader::Value>>> rows;
  for (const char* key : kDefaultKeys)
    rows.push_back(reader.row("SELECT key, type, value FROM defaults WHERE key = ?1", {key}));
  return rows;
}

void defaults(Input& in, int kind) {
  static std::vector<std::optional<std::vector<Reader::Value>>> writtenRows;
  static const std::string pristine = [] {
    const fs::path dir = freshFolder();
    {
      auto d = linuxp::makeSqliteUserDefaults(dir.string());
      for (std::size_t i = 0; i < std::size(kDefaultKeys); ++i) d->setObject(kDefaultKeys[i], writtenDefault(i));
    }
    writtenRows = defaultRows(dir / "defaults.sqlite3");
    for (const auto& row : writtenRows) FUZZ_CHECK(row.has_value());
    return readFile(dir / "defaults.sqlite3");
  }();
  const fs::path dir = freshFolder();
  const fs::path file = dir / "defaults.sqlite3";
  damage(file, pristine, {"defaults"}, in, kind);
  const std::string damaged = readFile(file);
  const auto before = defaultRows(file);
  {
    auto d = linuxp::makeSqliteUserDefaults(dir.string());
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("defaults.sqlite3.damaged-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm") &&
          !name.ends_with("-journal"))
        aside.push_back(entry.path());
    }
    FUZZ_CHECK(aside.size() <= 1);
    // Moved aside: whole, byte for byte.
    if (!aside.empty()) FUZZ_CHECK(readFile(aside.front()) == damaged);
    std::vector<std::optional<platform::DefaultsValue>> values;
    for (const char* key : kDefaultKeys) values.push_back(d->objectForKey(key));
    d->setObject("written after", std::string("x"));
    d->removeObjectForKey("name-not-there");
    // Whether the store takes writes: one it refuses (busy, unreadable) reads
    // every key as absent and drops writes; a damaged file that still reads
    // may refuse writes alone.
    const bool serves = d->objectForKey("written after") == platform::DefaultsValue(std::string("x"));
    if (!aside.empty()) FUZZ_CHECK(serves);
    // A kept file's intact row reads as it was written (or, when the store
    // refuses the file, as absent).
    for (std::size_t i = 0; i < std::size(kDefaultKeys); ++i) {
      if (!aside.empty() || before[i] != writtenRows[i]) continue;
      if (serves || values[i]) FUZZ_CHECK(values[i] == writtenDefault(i));
    }
  }
  // A kept file still holds every row that was intact.
  bool movedAside = false;
  for (const auto& entry : fs::directory_iterator(dir))
    movedAside = movedAside || entry.path().filename().string().rfind("defaults.sqlite3.damaged-", 0) == 0;
  if (movedAside) return;
  const auto after = defaultRows(file);
  for (std::size_t i = 0; i < std::size(kDefaultKeys); ++i)
    if (before[i] == writtenRows[i]) FUZZ_CHECK(after[i] == writtenRows[i]);
}

// ---- the notification center's store ----

std::optional<std::string> heldStatus(const fs::path& file) {
  const auto row = Reader(file).row("SELECT value FROM settings WHERE key = ?1", {"authorizationStatus"});
  if (!row) return std::nullopt;
  return (*row)[0].type == SQLITE_INTEGER ? std::optional((*row)[0].bytes) : std::nullopt;
}

std::shared_ptr<linuxp::DesktopNotificationCenter> center(const fs::path& dir,
                                                          linuxp::NotificationPermissionPreset preset) {
  linuxp::DesktopNotificationOptions options;
  options.dataDirectory = dir.string();
  options.preset = preset;
  options.busAddress = "unix:path=" + (workFolder() / "no-bus").string();
  return linuxp::makeDesktopNotificationCenter(std::move(options));
}

void notifications(Input& in, int kind) {
  static const std::string pristine = [] {
    const fs::path dir = freshFolder();
    {
      auto c = center(dir, linuxp::NotificationPermissionPreset::Granted);
      platform::NotificationRequest request;
      request.identifier = "reminder";
      request.content = {"عنوان", "body", true};
      platform::CalendarNotificationTrigger trigger;
      trigger.dateComponents = {2099, 1, 2, 3, 4, 5};
      request.trigger = trigger;
      c->addNotificationRequest(request, nullptr);
      c->finish();
      FUZZ_CHECK(c->pendingNotificationRequests().size() == 1);
    }
    FUZZ_CHECK(heldStatus(dir / "notifications.sqlite3").has_value());
    return readFile(dir / "notifications.sqlite3");
  }();
  const fs::path dir = freshFolder();
  const fs::path file = dir / "notifications.sqlite3";
  damage(file, pristine, {"settings", "pending"}, in, kind);
  const auto status = heldStatus(file);
  // By the table and by its key's index: a damaged page may hide a row from
  // one of the two only.
  std::vector<std::string> identifiers;
  Reader reader(file);
  for (const char* sql :
       {"SELECT identifier FROM pending NOT INDEXED ORDER BY rowid", "SELECT identifier FROM pending"})
    for (const auto& row : reader.rows(sql, {})) identifiers.push_back(row[0].bytes);
  {
    auto c = center(dir, linuxp::NotificationPermissionPreset::Kept);
    const std::int64_t read = c->authorizationStatus();
    if (status) {
      // The file's status (or none, when the store refused the file); the
      // store keeps integers as SQLite's text of them.
      const std::int64_t held = std::strtoll(status->c_str(), nullptr, 10);
      FUZZ_CHECK(read == held || read == platform::UNAuthorizationStatusNotDetermined);
    }
    for (const auto& request : c->pendingNotificationRequests())
      FUZZ_CHECK(std::find(identifiers.begin(), identifiers.end(), request.identifier) != identifiers.end());
    c->finish();
  }
  if (status) FUZZ_CHECK(heldStatus(file) == status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Input in(data + 1, size - 1);
  const int kind = (data[0] >> 2) % 5;
  switch (data[0] & 3) {
    case 1:
      defaults(in, kind);
      break;
    case 2:
      notifications(in, kind);
      break;
    default:
      keyStore(in, kind);
      break;
  }
  return 0;
}
