// The user defaults file damaged on disk: the system still starts and runs, the
// settings count as absent (so the update check is not throttled by a date it
// cannot read), and the damaged bytes are kept aside in the data folder rather
// than written over, while a fresh store takes the settings from then on. And a
// store that keeps no write at all (a full disk under it): nothing is throttled
// or remembered, and nothing else goes wrong.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "App/update/UpdateCheck.h"
#include "platform/linux/SqliteUserDefaults.h"
#include "platform/sim/SimUI.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Forwarding.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DefaultsFault : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }
  // Files of the folder other than the store itself that hold exactly `bytes`.
  int copiesKeptAside(const std::string& bytes) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename() != "defaults.sqlite3" && entry.is_regular_file() && readFile(entry.path()) == bytes)
        ++n;
    return n;
  }
  testsupport::TempDir temp{"kestrane-defaults"};
  fs::path dir = temp.path();
};

TEST_F(DefaultsFault, DamagedDefaultsFileIsKeptAsideAndTheSystemStartsWithoutSettings) {
  // A throttle date from a minute ago, in a file that is then damaged.
  {
    auto defaults = linuxp::makeSqliteUserDefaults(dir.string());
    defaults->setObject(kestrane::lastCheckKey, platform::Date{1735689600 - 60});
  }
  std::string damaged = readFile(dir / "defaults.sqlite3");
  ASSERT_GE(damaged.size(), 4096u);
  for (std::size_t i = 0; i < 100; ++i) damaged[i] = static_cast<char>(0xA5 ^ i);
  { std::ofstream(dir / "defaults.sqlite3", std::ios::binary | std::ios::trunc) << damaged; }

  sim::DeviceOptions options;
  options.stateDir = dir.string();
  options.startTime = 1735689600;
  testsupport::BridgeRig device(options);  // attached at once
  device.runFor(4);

  // Started and attached; the automatic check ran, unthrottled: the stored date
  // could not be read, so it counts as absent.
  EXPECT_FALSE(device.webView->userScripts().empty());
  EXPECT_EQ(device.simulated.effects().ofKind("http.request").size(), 1u);
  // The damaged bytes are still in the folder, and the store in their place
  // took the new check date.
  EXPECT_EQ(copiesKeptAside(damaged), 1);
  auto reopened = linuxp::makeSqliteUserDefaults(dir.string());
  auto stored = reopened->objectForKey(kestrane::lastCheckKey);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(std::holds_alternative<platform::Date>(*stored));
  EXPECT_EQ(std::get<platform::Date>(*stored).secondsSince1970, 1735689600 + 3.5);
}

TEST_F(DefaultsFault, ForeignFileInPlaceOfTheDefaultsIsKeptAsideNotOverwritten) {
  const std::string foreign = "not a settings store\n";
  { std::ofstream(dir / "defaults.sqlite3", std::ios::binary) << foreign; }
  auto defaults = linuxp::makeSqliteUserDefaults(dir.string());
  EXPECT_FALSE(defaults->objectForKey(kestrane::dismissedBuildKey).has_value());
  defaults->setInteger(58, kestrane::dismissedBuildKey);
  EXPECT_EQ(defaults->integerForKey(kestrane::dismissedBuildKey), 58);
  EXPECT_EQ(copiesKeptAside(foreign), 1);
}

// Reads reach the store; writes are dropped, as a full disk would drop them.
class LosesWrites : public testsupport::ForwardingUserDefaults {
 public:
  using ForwardingUserDefaults::ForwardingUserDefaults;
  void setObject(const std::string&, const platform::DefaultsValue&) override { ++lost; }
  int lost = 0;
};

TEST(DefaultsLosingWrites, EveryAutomaticCheckRunsAndEachPromptStillComesAndGoes) {
  sim::DeviceOptions options;
  options.startTime = 1735689600;
  options.bundleBuild = "57";
  testsupport::BridgeRig device(options);
  auto store = device.platform.standardUserDefaults;
  auto losing = std::make_shared<LosesWrites>(store);
  device.platform.standardUserDefaults = losing;
  auto& simulated = device.simulated;
  simulated.application().addWindow(
      std::make_shared<sim::SimWindow>(sim::SimViewController::make(simulated.context()), true));
  simulated.urlSession().respond("/downloads/platform-version.json", 200, R"({"ios":{"build":58}})", 0.2);

  for (std::size_t check = 1; check <= 3; ++check) {
    SCOPED_TRACE(check);
    // The first is the one attach scheduled; the others come a minute apart,
    // well within the interval.
    if (check > 1) device.bridge->checkForAppUpdate(false);
    device.runFor(60);
    EXPECT_EQ(simulated.effects().ofKind("http.request").size(), check) << "throttled by a date never kept";
    ASSERT_NE(simulated.alert(), nullptr) << "a dismissal never kept hides nothing";
    ASSERT_TRUE(simulated.tapAlert("لاحقاً"));
    device.drain();
    EXPECT_EQ(simulated.alert(), nullptr);
  }
  EXPECT_EQ(losing->lost, 6);  // each check's date and each dismissed build
  EXPECT_FALSE(store->objectForKey(kestrane::lastCheckKey).has_value());
  EXPECT_FALSE(store->objectForKey(kestrane::dismissedBuildKey).has_value());
}

}  // namespace
