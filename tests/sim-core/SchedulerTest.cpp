// The device's clock, queues and failures on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/SimDevice.h"

namespace {

using sim::Scheduler;
using sim::SimQueue;

TEST(VirtualTime, RunsByDueTimeThenPostingOrderAcrossQueues) {
  Scheduler s(100);
  SimQueue main(s, "main"), other(s, "other");
  std::vector<std::string> ran;
  main.after(2, [&] { ran.push_back("main+2"); });
  other.after(1, [&] { ran.push_back("other+1 a"); });
  main.after(1, [&] { ran.push_back("main+1 b"); });
  other.async([&] { ran.push_back("other+0"); });
  main.after(1, [&] { ran.push_back("main+1 c"); });
  main.after(-5, [&] { ran.push_back("main-5 (now)"); });
  s.runFor(3);
  EXPECT_EQ(ran, (std::vector<std::string>{"other+0", "main-5 (now)", "other+1 a", "main+1 b", "main+1 c", "main+2"}));
  EXPECT_DOUBLE_EQ(s.now(), 103);
}

// With only a dispatch queue's promises kept, timers lose every order beyond
// their due time: equal deadlines run newest first and after(0) runs after
// async work posted later, while async work keeps its FIFO order.
TEST(VirtualTime, PromisedOrderOnlyReordersTimersButKeepsAsyncFIFO) {
  Scheduler s(100);
  s.setPromisedOrderOnly(true);
  SimQueue main(s, "main");
  std::vector<std::string> ran;
  main.after(0, [&] { ran.push_back("after0"); });
  main.async([&] { ran.push_back("async a"); });
  main.after(1, [&] { ran.push_back("after1 first"); });
  main.after(1, [&] { ran.push_back("after1 second"); });
  main.async([&] {
    ran.push_back("async b");
    main.async([&] { ran.push_back("async c (posted while running)"); });
  });
  main.after(0.5, [&] { ran.push_back("after0.5"); });
  s.runFor(2);
  EXPECT_EQ(ran, (std::vector<std::string>{"async a", "async b", "async c (posted while running)", "after0", "after0.5",
                                           "after1 second", "after1 first"}));
}

TEST(VirtualTime, DeviceQueuesReorderTimersOnlyInThePromisedOrderMode) {
  if (std::getenv("KESTRANE_SIM_PROMISED_ORDER")) GTEST_SKIP() << "every device is in the mode for this run";
  for (const bool promised : {false, true}) {
    sim::DeviceOptions options;
    options.echoLog = false;
    options.promisedOrderOnly = promised;
    sim::Device device(options);
    std::vector<std::string> ran;
    device.mainQueue()->after(1, [&] { ran.push_back("first"); });
    device.mainQueue()->after(1, [&] { ran.push_back("second"); });
    device.run(2);
    EXPECT_EQ(ran,
              promised ? (std::vector<std::string>{"second", "first"}) : (std::vector<std::string>{"first", "second"}));
  }
}

TEST(VirtualTime, ClockStandsAtEachItemsDueTimeAndStopsAtTheEnd) {
  Scheduler s(0);
  SimQueue q(s, "main");
  std::vector<double> seen;
  q.after(0.25, [&] { seen.push_back(s.now()); });
  q.after(5, [&] { seen.push_back(s.now()); });
  EXPECT_EQ(s.runFor(1), 1u);
  EXPECT_EQ(seen, (std::vector<double>{0.25}));
  EXPECT_EQ(s.now(), 1);
  EXPECT_EQ(s.pendingCount(), 1u);
  EXPECT_EQ(s.nextDue(), 5);
}

TEST(VirtualTime, RepeatedDelaysAddUpWithoutDrift) {
  // A retry loop of 31 steps of 0.4 s from a date-sized start must land on
  // the exact instant, or tests comparing times by equality break.
  Scheduler s(1735689600);
  SimQueue q(s, "main");
  int steps = 0;
  std::function<void()> step = [&] {
    if (++steps < 31) q.after(0.4, step);
  };
  q.after(0.4, step);
  s.runFor(100);
  EXPECT_EQ(steps, 31);
  Scheduler expected(1735689600);
  EXPECT_EQ(s.nowTicks() - expected.nowTicks(), 100'000'000'000);
  EXPECT_EQ(Scheduler::ticksFromSeconds(0.4) * 31, 12'400'000'000);
}

TEST(VirtualTime, PostNeverRunsInsideThePostingCall) {
  Scheduler s(0);
  SimQueue q(s, "main");
  std::vector<std::string> ran;
  q.async([&] {
    ran.push_back("outer start");
    q.async([&] { ran.push_back("inner async"); });
    q.after(0, [&] { ran.push_back("inner after(0)"); });
    ran.push_back("outer end");
  });
  EXPECT_TRUE(ran.empty());
  s.drain();
  // Work posted while draining runs in the same drain, after the item that posted it.
  EXPECT_EQ(ran, (std::vector<std::string>{"outer start", "outer end", "inner async", "inner after(0)"}));
}

TEST(VirtualTime, FarAndOddDelaysDoNotWrapTheClock) {
  Scheduler s(1735689600);
  SimQueue q(s, "main");
  bool ran = false;
  q.after(1e300, [&] { ran = true; });
  q.after(std::numeric_limits<double>::quiet_NaN(), [] {});  // counts as zero
  s.runFor(86400);
  EXPECT_FALSE(ran);
  EXPECT_EQ(s.pendingCount(), 1u);
  EXPECT_GT(*s.nextDue(), s.now());
}

// Code asserts its queue with isCurrent, so a queue must answer false to any
// thread but the simulated one: inside an item of that queue, or, for the main
// queue, between items.
TEST(QueueIdentity, NoQueueIsCurrentOffTheSimulatedThread) {
  if (std::getenv("KESTRANE_SIM_PROMISED_ORDER")) GTEST_SKIP() << "the order of items does not matter here";
  sim::DeviceOptions options;
  options.echoLog = false;
  sim::Device device(options);
  const std::vector<std::pair<std::string, std::shared_ptr<SimQueue>>> queues = {
      {"main", device.mainQueue()},
      {"notifications", device.notificationsQueue()},
      {"urlsession", device.urlSessionQueue()},
  };
  auto fromAnotherThread = [](const SimQueue& queue) {
    bool answer = true;
    std::thread([&] { answer = queue.isCurrent(); }).join();
    return answer;
  };
  // Between items the simulated thread is the main queue's.
  for (const auto& [name, queue] : queues) {
    EXPECT_EQ(queue->isCurrent(), name == "main") << name << " between items";
    EXPECT_FALSE(fromAnotherThread(*queue)) << name << " between items, asked from another thread";
  }
  for (const auto& [running, runningQueue] : queues) {
    runningQueue->async([&, running = running] {
      for (const auto& [name, queue] : queues) {
        EXPECT_EQ(queue->isCurrent(), name == running) << name << " inside an item of " << running;
        EXPECT_FALSE(fromAnotherThread(*queue)) << name << " inside an item of " << running << ", another thread";
      }
    });
  }
  EXPECT_EQ(device.scheduler().drain(), queues.size());
}

TEST(WeakTargets, DeferredWorkDoesNothingOnceItsTargetIsGone) {
  sim::Device device({.echoLog = false});
  auto target = std::make_shared<std::vector<double>>();
  std::weak_ptr<std::vector<double>> weak = target;
  int ranWithoutTarget = 0;
  for (double delay : {1.0, 2.0, 3.0})
    device.mainQueue()->after(delay, [weak, &ranWithoutTarget, &device] {
      if (auto t = weak.lock())
        t->push_back(device.scheduler().now() - device.options().startTime);
      else
        ++ranWithoutTarget;
    });
  device.run(1.5);
  EXPECT_EQ(*target, (std::vector<double>{1.0}));
  target.reset();
  device.run(5);
  EXPECT_EQ(ranWithoutTarget, 2);  // the work ran, found nothing, did nothing
  EXPECT_EQ(device.scheduler().pendingCount(), 0u);
}

TEST(Failures, ArmedFailuresAreConsumedOneAtATimePerOperation) {
  sim::Failures f;
  f.failNext("audio.setActive", "first");
  f.failNext("audio.setActive", "second");
  f.failNext("keychain.add", "-25299");
  EXPECT_EQ(f.take("audio.setCategory"), std::nullopt);
  EXPECT_EQ(f.take("audio.setActive"), "first");
  EXPECT_EQ(f.take("keychain.add"), "-25299");
  EXPECT_EQ(f.take("audio.setActive"), "second");
  EXPECT_EQ(f.take("audio.setActive"), std::nullopt);
}

TEST(Failures, ErrorDetailKeepsItsTextAndReadsDomainAndCode) {
  struct Case {
    std::string detail, domain;
    std::int64_t code;
  };
  for (const Case& c : std::vector<Case>{
           {"Error Domain=NSOSStatusErrorDomain Code=-50 \"(null)\"", "NSOSStatusErrorDomain", -50},
           {"Error Domain=NSOSStatusErrorDomain Code=561017449 \"Session activation failed\" "
            "UserInfo={NSLocalizedDescription=Session activation failed}",
            "NSOSStatusErrorDomain", 561017449},
           {"just words", "SimulatedErrorDomain", -1},
           {"Error Domain=X Code=99999999999999999999999 \"too big\"", "X", 0},
       }) {
    platform::Error e = sim::errorFromDetail(c.detail);
    EXPECT_EQ(e.description(), c.detail);
    EXPECT_EQ(e.domain, c.domain) << c.detail;
    EXPECT_EQ(e.code, c.code) << c.detail;
  }
}

TEST(Failures, ServiceFailsOnDemandOnceThenWorksAgain) {
  sim::Device device({.echoLog = false});
  const std::string detail =
      "Error Domain=NSOSStatusErrorDomain Code=561017449 \"Session activation failed\" "
      "UserInfo={NSLocalizedDescription=Session activation failed}";
  device.failures().failNext("audio.setActive", detail);
  auto& audio = *device.platform().audioSession;
  auto first = audio.setActive(true, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->description(), detail);
  EXPECT_FALSE(audio.setActive(true, 0).has_value());
  auto recorded = device.effects().ofKind("audio.setActive");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["error"], detail);
  EXPECT_FALSE(recorded[1].contains("error"));
}

TEST(DeviceClock, WallClockFollowsVirtualTimeAndCanBeSetByTheUser) {
  sim::Device device({.startTime = 1000, .echoLog = false});
  auto& clock = *device.platform().clock;
  EXPECT_EQ(clock.now().secondsSince1970, 1000);
  device.run(2.5);
  EXPECT_EQ(clock.now().secondsSince1970, 1002.5);
  device.setClock(500);  // the user turns the clock back
  EXPECT_EQ(clock.now().secondsSince1970, 500);
  device.run(1);
  EXPECT_EQ(clock.now().secondsSince1970, 501);
  EXPECT_EQ(device.scheduler().now(), 1003.5);
}

}  // namespace
