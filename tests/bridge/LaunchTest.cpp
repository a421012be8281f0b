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
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = KestranePlatformNative::shared(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  auto shared = seen[0];
  EXPECT_EQ(&shared->platform(), &device.platform());
  EXPECT_FALSE(shared->started());

  auto audioSetUps = [&] { return device.effects().ofKind("audio.setCategory").size(); };
  EXPECT_TRUE(AppDelegate::start());
  EXPECT_TRUE(shared->started());
  EXPECT_EQ(shared->attempts(), 1);  // no web view yet: one search, one retry pending
  device.drain();                    // the route change that the launch's category change posts
  EXPECT_EQ(device.scheduler().pendingCount(), 1u);
  EXPECT_EQ(audioSetUps(), 1u);

  // Again, and through the launch operation with and without options: no new
  // search, the audio session configured every time.
  EXPECT_TRUE(AppDelegate::start());
  AppDelegate delegate;
  EXPECT_TRUE(
      delegate.didFinishLaunchingWithOptions(device.application(), Json{{"UIApplicationLaunchOptionsURLKey", "x"}}));
  EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(device.application(), std::nullopt));
  EXPECT_EQ(shared->attempts(), 1);
  EXPECT_EQ(device.scheduler().pendingCount(), 1u);
  EXPECT_EQ(audioSetUps(), 4u);
  EXPECT_EQ(KestranePlatformNative::shared(), shared);
}

// A process that makes a second device after the first is gone (a test
// program, a driver host): the shared bridge keeps the platform it was made
// over, and starting it again touches only what that platform still owns.
TEST(SharedBridge, OutlivesTheDeviceItWasMadeOverAndStartsAgainWithoutTouchingFreedServices) {
  std::shared_ptr<KestranePlatformNative> shared;
  {
    sim::Device first(deviceOptions());
    shared = KestranePlatformNative::shared();
    EXPECT_TRUE(AppDelegate::start());
  }
  sim::Device second(deviceOptions());
  EXPECT_TRUE(AppDelegate::start());
  EXPECT_TRUE(AppDelegate::start());
  EXPECT_EQ(KestranePlatformNative::shared(), shared);
  // The first device's audio session, still owned through the bridge's platform,
  // was configured by every start.
  EXPECT_EQ(shared->platform().audioSession->category(), platform::AVAudioSessionCategoryPlayAndRecord);
  EXPECT_NE(&shared->platform(), &second.platform());
  EXPECT_TRUE(second.effects().ofKind("audio.setCategory").empty());
}

TEST(DelegateForwarding, RestorationHandlerMayRunLaterAndOftenAndAnEmptyOneIsNeverCalled) {
  sim::Device device(deviceOptions());
  AppDelegate delegate;
  using Objects = std::optional<std::vector<platform::PlatformObjectRef>>;
  std::vector<Objects> calls;
  {
    platform::RestorationHandler handler = [&calls](Objects objects) { calls.push_back(std::move(objects)); };
    EXPECT_TRUE(
        delegate.continueUserActivity(device.application(), sim::simObject({{"activityType", "view"}}), handler));
  }  // the platform's handler as given is gone; the delegate kept a copy
  const auto restoring = sim::simObject("a");
  ASSERT_TRUE(device.forwarder().callRestorationHandler(std::vector<platform::PlatformObjectRef>{restoring}));
  ASSERT_TRUE(device.forwarder().callRestorationHandler(std::nullopt));
  ASSERT_TRUE(device.forwarder().callRestorationHandler(std::vector<platform::PlatformObjectRef>{}));
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_TRUE(calls[0]);
  ASSERT_EQ(calls[0]->size(), 1u);
  EXPECT_EQ((*calls[0])[0], restoring);  // the restoring object itself, not a copy
  EXPECT_EQ(calls[1], std::nullopt);
  ASSERT_TRUE(calls[2]);
  EXPECT_TRUE(calls[2]->empty());  // an empty list stays a list

  device.forwarder().answer = false;
  EXPECT_FALSE(delegate.continueUserActivity(device.application(), sim::simObject({{"activityType", "view"}}),
                                             platform::RestorationHandler()));
  EXPECT_TRUE(
      device.forwarder().callRestorationHandler(std::vector<platform::PlatformObjectRef>{}));  // no bad_function_call
  EXPECT_FALSE(delegate.openURL(device.application(), sim::simObject("kestrane://x"), sim::simObject(Json::object())));
}

// What the platform delivered reaches the shell as the same objects, unread: a
// URL our own parser refuses is not declined on the way, and the user activity
// is the live object the restoration handler belongs to.
TEST(DelegateForwarding, DeliveredObjectsReachTheShellUnchanged) {
  sim::Device device(deviceOptions());
  AppDelegate delegate;
  for (const char* text : {"kestrane://open/item?id=1", "kestrane://open/a b", "kestrane://open/{x}", ""}) {
    SCOPED_TRACE(text);
    const auto url = sim::simObject(text);
    const auto options = sim::simObject({{"UIApplicationOpenURLOptionsSourceApplicationKey", "x"}});
    device.forwarder().answer = true;
    EXPECT_TRUE(delegate.openURL(device.application(), url, options));
    EXPECT_EQ(device.forwarder().lastURL, url);
    EXPECT_EQ(device.forwarder().lastOptions, options);
  }
  const auto activity = sim::simObject({{"activityType", "NSUserActivityTypeBrowsingWeb"}});
  EXPECT_TRUE(delegate.continueUserActivity(device.application(), activity, platform::RestorationHandler()));
  EXPECT_EQ(device.forwarder().lastUserActivity, activity);
}

}  // namespace
}  // namespace bridge_test
