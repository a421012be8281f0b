// Every queue says exactly when the calling code is on it, and the bridge's
// main-thread entry points abort when called off the main queue (in the builds
// that check it: debug and the sanitizer presets).
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "App/update/UpdateCheck.h"
#include "platform/linux/SerialQueue.h"
#include "platform/sim/SimCore.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Queues.h"

namespace {

// Where a queue was asked: on the test's thread outside any item, inside one of
// its own items, inside an item of another queue of the same kind.
struct Answers {
  bool outside, ownItem, otherItem;
  bool operator==(const Answers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answers& a) {
  return out << "{outside " << a.outside << ", own item " << a.ownItem << ", other item " << a.otherItem << "}";
}

// Posts to `queue` and waits for the item with `run` (which runs items on this
// thread or waits for another thread's); the item's answer.
bool askInside(platform::Queue& queue, const platform::Queue& asked, const std::function<void()>& run) {
  std::promise<bool> answer;
  queue.async([&] { answer.set_value(asked.isCurrent()); });
  run();
  return answer.get_future().get();
}

TEST(QueueIsCurrent, EachKindAnswersForItsOwnThreadOrItems) {
  struct Case {
    std::string kind;
    std::function<Answers()> ask;
    Answers expected;
  };
  const std::vector<Case> cases = {
      {"simulated main queue",
       [] {
         sim::Scheduler scheduler;
         sim::SimQueue main(scheduler, sim::Scheduler::kMainQueue), other(scheduler, "notifications");
         auto drain = [&] { scheduler.drain(); };
         return Answers{main.isCurrent(), askInside(main, main, drain), askInside(other, main, drain)};
       },
       {true, true, false}},
      {"simulated other queue",
       [] {
         sim::Scheduler scheduler;
         sim::SimQueue queue(scheduler, "urlsession"), other(scheduler, "notifications");
         auto drain = [&] { scheduler.drain(); };
         return Answers{queue.isCurrent(), askInside(queue, queue, drain), askInside(other, queue, drain)};
       },
       {false, true, false}},
      {"serial worker queue",
       [] {
         auto queue = linuxp::makeSerialQueue("test-current");
         auto other = linuxp::makeSerialQueue("test-other");
         return Answers{queue->isCurrent(), askInside(*queue, *queue, [] {}), askInside(*other, *queue, [] {})};
       },
       {false, true, false}},
      {"pumped main queue",
       [] {
         testsupport::PumpedQueue queue, other;
         return Answers{queue.isCurrent(), askInside(queue, queue, [&] { queue.drain(); }),
                        askInside(other, queue, [&] { other.drain(); })};
       },
       // The test's thread made it: that thread is its main thread, in another queue's item too.
       {true, true, true}},
      {"pumped completion queue",
       [] {
         using Home = testsupport::PumpedQueue::Home;
         testsupport::PumpedQueue queue(Home::ItemsOnly), other(Home::ItemsOnly);
         return Answers{queue.isCurrent(), askInside(queue, queue, [&] { queue.drain(); }),
                        askInside(other, queue, [&] { other.drain(); })};
       },
       {false, true, false}},
      {"thread queue",
       [] {
         testsupport::ThreadQueue queue, other;
         return Answers{queue.isCurrent(), askInside(queue, queue, [] {}), askInside(other, queue, [] {})};
       },
       {false, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ask(), c.expected) << c.kind;
}

TEST(QueueIsCurrent, APumpedMainQueueIsNotCurrentOnAnotherThread) {
  testsupport::PumpedQueue queue;
  bool there = true;
  std::thread([&] { there = queue.isCurrent(); }).join();
  EXPECT_FALSE(there);
}

TEST(QueueIsCurrent, EffectsOfTheSimulatedDeviceNameTheQueueTheyWereMadeOn) {
  testsupport::BridgeRig rig;
  auto& effects = rig.simulated.effects();
  effects.clear();
  effects.record("probe.outside");
  rig.simulated.notificationsQueue()->async([&] { effects.record("probe.center"); });
  rig.simulated.urlSessionQueue()->async([&] { effects.record("probe.session"); });
  rig.simulated.mainQueue()->async([&] { effects.record("probe.main"); });
  rig.drain();
  const auto logs = effects.ofKind("probe.");
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0]["queue"], "main");
  EXPECT_EQ(logs[1]["queue"], "notifications");
  EXPECT_EQ(logs[2]["queue"], "urlsession");
  EXPECT_EQ(logs[3]["queue"], "main");
}

#if defined(KESTRANE_QUEUE_CHECKS)

// The main-thread entry points (each called from an item of the notification
// center's queue below), and the function whose check a call reaches.
struct EntryPoint {
  std::string name;
  std::string checkedIn;
  std::function<void(testsupport::BridgeRig&)> call;
};

const std::vector<EntryPoint>& entryPoints() {
  static const std::vector<EntryPoint> all = {
      {"handleMessage", "handleMessage",
       [](testsupport::BridgeRig& rig) {
         rig.bridge->handleMessage(rig.message({{"action", "x"}}));
       }},
      {"didReceiveScriptMessage", "handleMessage",
       [](testsupport::BridgeRig& rig) {
         rig.bridge->didReceiveScriptMessage(rig.webView->configuration().userContentController(),
                                             rig.message({{"action", "x"}}));
       }},
      {"attach", "attach",
       [](testsupport::BridgeRig& rig) {
         rig.bridge->attach(std::make_shared<testsupport::RecordingWebView>(rig.webView->mainFrameSecurityOrigin()));
       }},
      {"checkForAppUpdate", "checkForAppUpdate",
       [](testsupport::BridgeRig& rig) { rig.bridge->checkForAppUpdate(true); }},
      {"presentUpdatePrompt", "presentUpdatePrompt",
       [](testsupport::BridgeRig& rig) { rig.bridge->presentUpdatePrompt(99); }},
      {"sendSecureResult", "pageAnswer", [](testsupport::BridgeRig& rig) { rig.bridge->sendSecureResult("sx1", ""); }},
      {"postAnswerLine", "postAnswerLine",
       [](testsupport::BridgeRig& rig) {
         rig.bridge->postAnswerLine({rig.webView, 1}, nullptr, "window.x");
       }},
      {"start", "start", [](testsupport::BridgeRig& rig) { rig.bridge->start(); }},
      {"attemptAttach", "attemptAttach", [](testsupport::BridgeRig& rig) { rig.bridge->attemptAttach(); }},
      {"findWebView", "findWebView", [](testsupport::BridgeRig& rig) { rig.bridge->findWebView(); }},
      {"started", "started", [](testsupport::BridgeRig& rig) { (void)rig.bridge->started(); }},
      {"attempts", "attempts", [](testsupport::BridgeRig& rig) { (void)rig.bridge->attempts(); }},
      {"attachedWebView", "attachedWebView", [](testsupport::BridgeRig& rig) { (void)rig.bridge->attachedWebView(); }},
      {"askNotificationPermission", "askNotificationPermission",
       [](testsupport::BridgeRig& rig) { rig.bridge->askNotificationPermission(); }},
      {"answerTarget", "answerTarget", [](testsupport::BridgeRig& rig) { rig.bridge->answerTarget(); }},
      {"pageAnswer", "pageAnswer", [](testsupport::BridgeRig& rig) { rig.bridge->pageAnswer(); }},
      {"reportPermissionAfterAttach", "reportPermissionAfterAttach",
       [](testsupport::BridgeRig& rig) { rig.bridge->reportPermissionAfterAttach(rig.webView); }},
      {"keepReportedPermission", "keepReportedPermission",
       [](testsupport::BridgeRig& rig) { rig.bridge->keepReportedPermission("window.x", *rig.webView); }},
  };
  return all;
}

void callOffTheMainQueue(const EntryPoint& entry) {
  testsupport::BridgeRig rig;
  rig.simulated.notificationsQueue()->async([&] { entry.call(rig); });
  rig.drain();
}

TEST(QueueCheckDeathTest, MainThreadEntryPointsAbortOffTheMainQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& entry : entryPoints())
    EXPECT_DEATH(callOffTheMainQueue(entry), ": " + entry.checkedIn + " called off its queue") << entry.name;
}

#else

TEST(QueueCheckDeathTest, MainThreadEntryPointsAbortOffTheMainQueue) {
  GTEST_SKIP() << "queue checks are compiled out of this build (KESTRANE_QUEUE_CHECKS off)";
}

#endif

}  // namespace
