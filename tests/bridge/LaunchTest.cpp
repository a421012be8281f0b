// The delegate and `start` over the process-wide bridge. This is the only test
// of this executable that touches `shared`; the launch scenarios run as
// kestrane-sim drivers, one process each (tests/sim-bridge).
#include <thread>

#include "App/AppDelegate.h"
#include "BridgeFixture.h"

namespace bridge_test {
namespace {

using kestrane::AppDelegate;
using kestrane::KestranePlatformNative;

TEST(SharedBridge, MadeOnceForAllThreadsAndStartSearchesOnceButConfiguresAudioEveryTime) {
  sim::Device device(deviceOptions());
  std::vector<std::shared_ptr<KestranePlatformNative>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = KestranePlatformNative::shared(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  auto shared = seen[0];
  EXPECT_EQ(&shared->platform(), &device.platform());
  EXPECT_FALSE(shared->started);

  auto audioSetUps = [&] { return device.effects().ofKind("audio.setCategory").size(); };
  EXPECT_TRUE(AppDelegate::start());
  EXPECT_TRUE(shared->started);
  EXPECT_EQ(shared->attempts, 1);  // no web view yet: one search, one retry pending
  EXPECT_EQ(device.scheduler().pendingCount(), 1u);
  EXPECT_EQ(audioSetUps(), 1u);

  // Again, and through the launch operation with and without options: no new
  // search, the audio session configured every time.
  EXPECT_TRUE(AppDelegate::start());
  AppDelegate delegate;
  EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(device.application(), Json{{"UIApplicationLaunchOptionsURLKey", "x"}}));
  EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(device.application(), std::nullopt));
  EXPECT_EQ(shared->attempts, 1);
  EXPECT_EQ(device.scheduler().pendingCount(), 1u);
  EXPECT_EQ(audioSetUps(), 4u);
  EXPECT_EQ(KestranePlatformNative::shared(), shared);
}

TEST(DelegateForwarding, RestorationHandlerMayRunLaterAndOftenAndAnEmptyOneIsNeverCalled) {
  sim::Device device(deviceOptions());
  AppDelegate delegate;
  std::vector<std::optional<std::vector<Json>>> calls;
  {
    platform::RestorationHandler handler = [&calls](std::optional<std::vector<Json>> objects) { calls.push_back(objects); };
    EXPECT_TRUE(delegate.continueUserActivity(device.application(), platform::UserActivity{"view", std::nullopt, {}},
                                              handler));
  }  // the platform's handler as given is gone; the delegate kept a copy
  ASSERT_TRUE(device.forwarder().callRestorationHandler(std::vector<Json>{Json("a")}));
  ASSERT_TRUE(device.forwarder().callRestorationHandler(std::nullopt));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<Json>{Json("a")}));
  EXPECT_EQ(calls[1], std::nullopt);

  device.forwarder().answer = false;
  EXPECT_FALSE(delegate.continueUserActivity(device.application(), platform::UserActivity{"view", std::nullopt, {}},
                                             platform::RestorationHandler()));
  EXPECT_TRUE(device.forwarder().callRestorationHandler(std::vector<Json>{}));  // does not throw bad_function_call
  EXPECT_FALSE(delegate.openURL(device.application(), *platform::URL::fromString("kestrane://x"), Json::object()));
}

}  // namespace
}  // namespace bridge_test
