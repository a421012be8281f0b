// The SQLite user defaults (defaults.sqlite3) and the simulated ones.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "platform/linux/SqliteUserDefaults.h"
#include "platform/sim/SimDefaults.h"
#include "tests/support/TempDir.h"

namespace {

using platform::Bytes;
using platform::Date;
using platform::DefaultsValue;
namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("kestrane-defaults") {}
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs `sql` on the file with a separate connection.
void execRaw(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string queryRaw(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int n, char** values, char**) {
          auto& s = *static_cast<std::string*>(o);
          for (int i = 0; i < n; ++i) s += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "|" : "\n");
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

const std::pair<const char*, DefaultsValue> kEveryType[] = {
    {"a.date", Date{1735689600.25}},
    {"a.integer", std::int64_t{-9223372036854775807 - 1}},
    {"a.string", std::string("لاحقاً\0x", 14)},
    {"a.emptyString", std::string()},
    {"a.data", Bytes{0, 1, 2, 255}},
    {"a.emptyData", Bytes{}},
    {"a.bool", true},
    {"a.double", 58.9},
};

TEST(SqliteUserDefaults, KeepsEveryTypeAcrossReopenAndNeverReadsADateAsANumber) {
  TempDir dir;
  {
    auto defaults = linuxp::makeSqliteUserDefaults(dir.path());
    for (const auto& [key, value] : kEveryType) defaults->setObject(key, value);
  }
  auto reopened = linuxp::makeSqliteUserDefaults(dir.path());
  for (const auto& [key, value] : kEveryType) EXPECT_EQ(reopened->objectForKey(key), value) << key;
  EXPECT_EQ(reopened->objectForKey("absent"), std::nullopt);

  // On disk: the one table, the type names, a date as seconds since 1970.
  const std::string file = dir.path() + "/defaults.sqlite3";
  EXPECT_EQ(queryRaw(file, "SELECT type, typeof(value), value FROM defaults WHERE key = 'a.date'"),
            "date|real|1735689600.25\n");
  EXPECT_EQ(queryRaw(file, "SELECT group_concat(type, ',') FROM (SELECT type FROM defaults ORDER BY key)"),
            "bool,data,date,double,data,string,integer,string\n");
  EXPECT_EQ(queryRaw(file, "SELECT name FROM pragma_table_info('defaults') WHERE pk = 1"), "key\n");
}

TEST(SqliteUserDefaults, LastWriteWinsAndRemovedKeysReadAbsent) {
  TempDir dir;
  auto defaults = linuxp::makeSqliteUserDefaults(dir.path());
  defaults->setObject("kestrane_update_last_check", std::int64_t{5});
  defaults->setObject("kestrane_update_last_check", Date{100});
  EXPECT_EQ(defaults->objectForKey("kestrane_update_last_check"), DefaultsValue(Date{100}));
  defaults->setInteger(58, "kestrane_update_dismissed_build");
  defaults->setInteger(57, "kestrane_update_dismissed_build");
  EXPECT_EQ(defaults->integerForKey("kestrane_update_dismissed_build"), 57);
  defaults->removeObjectForKey("kestrane_update_dismissed_build");
  EXPECT_EQ(defaults->objectForKey("kestrane_update_dismissed_build"), std::nullopt);
  EXPECT_EQ(defaults->integerForKey("kestrane_update_dismissed_build"), 0);
}

// integerForKey on each kind of stored value: a double becomes its integer part
// only inside the signed 64-bit range, the range's ends exact.
TEST(SimUserDefaults, IntegerForKeyReadsEachKindOfValue) {
  struct Case {
    const char* name;
    DefaultsValue stored;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"integer", std::int64_t{-58}, -58},
      {"fraction, truncated toward zero", 57.9, 57},
      {"negative fraction, truncated toward zero", -57.9, -57},
      {"-2^63, the lowest integer", -0x1p63, std::numeric_limits<std::int64_t>::min()},
      {"the largest double below 2^63", 0x1.fffffffffffffp62, 0x7ffffffffffffc00},
      {"2^63, one past the range", 0x1p63, 0},
      {"below -2^63", -0x1.0000000000001p63, 0},
      {"infinity", std::numeric_limits<double>::infinity(), 0},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
      {"bool", true, 1},
      {"decimal string with a sign", std::string("+42"), 42},
      {"string with a fraction", std::string("4.2"), 0},
      {"date", Date{100}, 0},
      {"data", Bytes{1}, 0},
  };
  sim::Scheduler scheduler(10);
  sim::EffectLog effects(scheduler);
  sim::Failures failures;
  sim::SimContext context{scheduler, effects, failures};
  sim::SimUserDefaults defaults(context);
  for (const auto& c : cases) {
    defaults.setObject("k", c.stored);
    EXPECT_EQ(defaults.integerForKey("k"), c.expected) << c.name;
  }
  defaults.removeObjectForKey("k");
  EXPECT_EQ(defaults.integerForKey("k"), 0);
}

TEST(SqliteUserDefaults, FolderAndFileArePrivateWhateverTheUmask) {
  TempDir dir;
  const std::string data = dir.path() + "/nested/kestrane";
  mode_t old = ::umask(0);
  auto defaults = linuxp::makeSqliteUserDefaults(data);
  defaults->setObject("k", std::int64_t{1});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data + "/defaults.sqlite3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SqliteUserDefaults, ExistingFileWithLooseModeIsTightened) {
  TempDir dir;
  const std::string file = dir.path() + "/defaults.sqlite3";
  execRaw(file, "CREATE TABLE defaults (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value)");
  ::chmod(file.c_str(), 0644);
  auto defaults = linuxp::makeSqliteUserDefaults(dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A damaged or foreign file is moved aside whole (never written), and a fresh
// store takes its place.
TEST(SqliteUserDefaults, DamagedOrForeignFileIsKeptAsideAndAFreshStoreTakesOver) {
  struct Case {
    const char* name;
    void (*make)(const std::string& file);
  };
  const Case cases[] = {
      {"garbage", [](const std::string& f) { writeFile(f, std::string(4096, '\x5a')); }},
      {"truncated header", [](const std::string& f) { writeFile(f, std::string("SQLite format 3\0\x10", 18)); }},
      {"damaged pages",
       [](const std::string& f) {
         execRaw(f,
                 "CREATE TABLE defaults (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value);"
                 "INSERT INTO defaults VALUES ('kestrane_update_dismissed_build', 'integer', 58);");
         std::string bytes = readFile(f);
         ASSERT_GT(bytes.size(), 2048u);
         for (std::size_t i = 1024 + 100; i < bytes.size(); ++i) bytes[i] = '\xff';
         writeFile(f, bytes);
       }},
      {"another schema", [](const std::string& f) { execRaw(f, "CREATE TABLE defaults (name TEXT, data BLOB);"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.path() + "/defaults.sqlite3";
    c.make(file);
    const std::string before = readFile(file);
    auto defaults = linuxp::makeSqliteUserDefaults(dir.path());
    EXPECT_EQ(defaults->objectForKey("kestrane_update_dismissed_build"), std::nullopt);
    defaults->setObject("kestrane_update_last_check", Date{1});
    defaults->removeObjectForKey("kestrane_update_dismissed_build");
    EXPECT_EQ(defaults->objectForKey("kestrane_update_last_check"), DefaultsValue(Date{1}));
    defaults.reset();
    int keptAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().rfind("defaults.sqlite3.damaged-", 0) == 0)
        keptAside += readFile(entry.path().string()) == before;
    EXPECT_EQ(keptAside, 1);
    EXPECT_EQ(linuxp::makeSqliteUserDefaults(dir.path())->objectForKey("kestrane_update_last_check"),
              DefaultsValue(Date{1}));
  }
}

TEST(SqliteUserDefaults, RowWhoseValueDoesNotMatchItsTypeReadsAbsent) {
  TempDir dir;
  linuxp::makeSqliteUserDefaults(dir.path());  // creates the table
  execRaw(dir.path() + "/defaults.sqlite3",
          "INSERT INTO defaults VALUES ('d', 'date', 'yesterday'), ('i', 'integer', 5.5), ('b', 'bool', 2),"
          "('s', 'string', x'00'), ('ok', 'integer', 7)");
  auto defaults = linuxp::makeSqliteUserDefaults(dir.path());
  for (const char* key : {"d", "i", "b", "s"}) EXPECT_EQ(defaults->objectForKey(key), std::nullopt) << key;
  EXPECT_EQ(defaults->objectForKey("ok"), DefaultsValue(std::int64_t{7}));
}

TEST(SqliteUserDefaults, UnusableFolderGivesAStoreThatReadsAbsent) {
  TempDir dir;
  writeFile(dir.path() + "/file", "x");
  auto defaults = linuxp::makeSqliteUserDefaults(dir.path() + "/file/below");
  ASSERT_NE(defaults, nullptr);
  defaults->setObject("k", std::int64_t{1});
  EXPECT_EQ(defaults->objectForKey("k"), std::nullopt);
}

// The URL session's queue reads while the main thread writes.
TEST(SqliteUserDefaults, ReadsFromAnotherThreadDuringWritesSeeWholeValues) {
  TempDir dir;
  auto defaults = linuxp::makeSqliteUserDefaults(dir.path());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      auto v = defaults->objectForKey("kestrane_update_last_check");
      ++reads;
      if (v && !(std::holds_alternative<Date>(*v) && std::get<Date>(*v).secondsSince1970 >= 0)) ++torn;
      if (defaults->integerForKey("kestrane_update_dismissed_build") < 0) ++torn;
    }
  });
  for (int i = 0; i < 100; ++i) {
    defaults->setObject("kestrane_update_last_check", Date{static_cast<double>(i)});
    defaults->setInteger(i, "kestrane_update_dismissed_build");
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(defaults->objectForKey("kestrane_update_last_check"), DefaultsValue(Date{99}));
}

TEST(SimUserDefaults, RecordsWritesAsTypedEffectsAndSnapshots) {
  sim::Scheduler scheduler(10);
  sim::EffectLog effects(scheduler);
  sim::Failures failures;
  sim::SimContext context{scheduler, effects, failures};
  sim::SimUserDefaults defaults(context);
  for (const auto& [key, value] : kEveryType) defaults.setObject(key, value);
  defaults.removeObjectForKey("a.bool");
  for (const auto& [key, value] : kEveryType) {
    if (std::string(key) == "a.bool") continue;
    EXPECT_EQ(defaults.objectForKey(key), value) << key;
  }
  EXPECT_EQ(defaults.objectForKey("a.bool"), std::nullopt);

  auto sets = effects.ofKind("defaults.set");
  ASSERT_EQ(sets.size(), std::size(kEveryType));
  EXPECT_EQ(sets[0], (sim::Json{{"t", 10.0},
                                {"queue", "main"},
                                {"kind", "defaults.set"},
                                {"key", "a.date"},
                                {"type", "date"},
                                {"value", 1735689600.25}}));
  EXPECT_EQ(sets[4]["value"], "AAEC/w==");
  EXPECT_EQ(effects.ofKind("defaults.remove").at(0)["key"], "a.bool");

  // The snapshot reads back through the JSON form into the same typed values.
  sim::Json snapshot = defaults.snapshot();
  EXPECT_FALSE(snapshot.contains("a.bool"));
  for (const auto& [key, entry] : snapshot.items())
    EXPECT_EQ(sim::defaultsValueFromJson(entry["type"], entry["value"]), defaults.objectForKey(key)) << key;
}

TEST(SimUserDefaults, JsonFormRefusesAValueOfAnotherType) {
  using sim::Json;
  EXPECT_EQ(sim::defaultsValueFromJson("date", "2025-01-01"), std::nullopt);
  EXPECT_EQ(sim::defaultsValueFromJson("integer", 5.5), std::nullopt);
  EXPECT_EQ(sim::defaultsValueFromJson("integer", Json(18446744073709551615ull)), std::nullopt);
  EXPECT_EQ(sim::defaultsValueFromJson("bool", 1), std::nullopt);
  EXPECT_EQ(sim::defaultsValueFromJson("data", "not base64!"), std::nullopt);
  EXPECT_EQ(sim::defaultsValueFromJson("number", 1), std::nullopt);
  EXPECT_EQ(sim::defaultsValueFromJson("date", 86400), DefaultsValue(Date{86400}));
  EXPECT_EQ(sim::defaultsValueFromJson("double", 3), DefaultsValue(3.0));
}

}  // namespace
