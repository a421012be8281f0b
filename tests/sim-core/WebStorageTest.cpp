#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/SimWebStorage.h"

namespace {

namespace fs = std::filesystem;

struct WebStorageFile : ::testing::Test {
  fs::path dir = fs::path(::testing::TempDir()) / ("web-storage-" + std::to_string(::getpid()));
  fs::path file = dir / "web-storage.json";
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(WebStorageFile, ItemsOutliveTheStorageAndStayWithTheirOrigin) {
  {
    sim::WebStorage s(file);
    EXPECT_TRUE(s.set("https://a.example", "k", "1"));
    EXPECT_TRUE(s.set("https://b.example", "k", "2"));
    s.remove("https://b.example", "k");
  }
  sim::WebStorage again(file);
  EXPECT_EQ(again.get("https://a.example", "k"), "1");
  EXPECT_EQ(again.get("https://b.example", "k"), std::nullopt);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WebStorageFile, DamagedFileIsKeptAsideNotOverwritten) {
  for (const std::string text : {"{not json", R"({"https://a.example": {"k": 1}})", R"(["k"])"}) {
    SetUp();
    write(text);
    sim::WebStorage s(file);
    EXPECT_EQ(s.keys("https://a.example").size(), 0u) << text;
    EXPECT_EQ(read(dir / "web-storage.json.damaged"), text);
    EXPECT_TRUE(s.set("https://a.example", "k", "v"));
    EXPECT_EQ(read(dir / "web-storage.json.damaged"), text) << "the damaged file is left as it was";
  }
}

TEST(WebStorage, QuotaIsPerOriginAndAFailedSetChangesNothing) {
  sim::WebStorage s;
  const std::string half(sim::WebStorage::kQuota / 2, 'x');
  EXPECT_TRUE(s.set("o1", "a", half));
  EXPECT_FALSE(s.set("o1", "b", half));
  EXPECT_EQ(s.keys("o1"), std::vector<std::string>{"a"});
  EXPECT_TRUE(s.set("o1", "a", half + half.substr(0, half.size() - 10))) << "a replaced value counts once";
  EXPECT_TRUE(s.set("o2", "b", half)) << "each origin has its own quota";
}

}  // namespace
