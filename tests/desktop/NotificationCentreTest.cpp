// The desktop's notification centre without a display: trigger times across
// daylight-saving changes, the kept authorization and reminders, replacement,
// cancellation, and delivery when the clock or the zone moves.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <thread>

#include "platform/gtk/DesktopNotificationCenter.h"
#include "platform/gtk/GtkQueues.h"
#include "platform/gtk/ReminderTime.h"

namespace {

using platform::DateComponents;

// Seconds since the Unix epoch for a UTC date and time, with months counted from 1. The tests
// state expected instants and clock settings with it.
double utc(int y, int mo, int d, int h, int mi, int s = 0) {
  GDateTime* t = g_date_time_new_utc(y, mo, d, h, mi, s);
  double v = static_cast<double>(g_date_time_to_unix(t));
  g_date_time_unref(t);
  return v;
}

TEST(ReminderTime, TheFirstInstantTheWallClockShowsTheComponents) {
  GTimeZone* berlin = g_time_zone_new_identifier("Europe/Berlin");
  GTimeZone* riyadh = g_time_zone_new_identifier("Asia/Riyadh");
  ASSERT_NE(berlin, nullptr);
  ASSERT_NE(riyadh, nullptr);
  struct Case {
    const char* what;
    GTimeZone* zone;
    DateComponents components;
    std::optional<double> expected;
  };
  // In Berlin on 29 March 2026 the clock jumps from 02:00 to 03:00 at 01:00 UTC, so 02:30 is never
  // shown and the jump itself is expected. On 25 October 02:30 is shown at 00:30 and again at
  // 01:30 UTC, and the earlier one is expected. 03:00 comes after the repeat, at UTC+1, hence
  // 02:00 UTC.
  const std::vector<Case> cases = {
      {"plain time, no daylight saving", riyadh, {2026, 3, 1, 12, 30, {}}, utc(2026, 3, 1, 9, 30)},
      {"seconds count when given", riyadh, {2026, 3, 1, 12, 30, 15}, utc(2026, 3, 1, 9, 30, 15)},
      {"summer time", berlin, {2026, 7, 1, 9, 0, {}}, utc(2026, 7, 1, 7, 0)},
      {"skipped by spring-forward: at the jump", berlin, {2026, 3, 29, 2, 30, {}}, utc(2026, 3, 29, 1, 0)},
      {"repeated by fall-back: the first time", berlin, {2026, 10, 25, 2, 30, {}}, utc(2026, 10, 25, 0, 30)},
      {"right after fall-back's repeat", berlin, {2026, 10, 25, 3, 0, {}}, utc(2026, 10, 25, 2, 0)},
      {"no minute", riyadh, {2026, 3, 1, 12, {}, {}}, std::nullopt},
      {"no year", riyadh, {{}, 3, 1, 12, 30, {}}, std::nullopt},
      {"no such day", riyadh, {2026, 2, 30, 12, 30, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gtkp::firstInstantShowing(c.components, c.zone), c.expected) << c.what;
  g_time_zone_unref(berlin);
  g_time_zone_unref(riyadh);
}

// A wall clock the test sets.
struct TestClock : platform::Clock {
  // Atomic, so a test can move the time while a centre reads it on another thread.
  std::atomic<double> seconds{0};
  platform::Date now() override { return {seconds.load()}; }
};

// Centres made by one test share the directory, the queues, the clock and the zone. Making a
// second centre over the same directory therefore stands for a new launch that finds what the
// first one stored.
struct CentreTest : ::testing::Test {
  std::string dir;
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<gtkp::WorkerQueue> queue = std::make_shared<gtkp::WorkerQueue>("test-centre");
  std::shared_ptr<gtkp::WorkerQueue> mainQueue = std::make_shared<gtkp::WorkerQueue>("test-main");
  std::mutex mutex;
  std::vector<std::string> delivered;
  std::atomic<int> prompts{0};
  bool answer = true;
  std::mutex zoneMutex;
  std::string zoneName = "Asia/Riyadh";
  void setZone(const std::string& name) {
    std::lock_guard lock(zoneMutex);
    zoneName = name;
  }

  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // literal.
    char t[] = "/tmp/kestrane-centre-XXXXXX";
    dir = mkdtemp(t);
    // 09:00 UTC is 12:00 in Riyadh, the default zone, so a reminder for 12:30 is half an hour
    // ahead.
    clock->seconds = utc(2026, 3, 1, 9, 0);
  }
  std::shared_ptr<gtkp::DesktopNotificationCenter> make(std::optional<std::int64_t> preset = std::nullopt) {
    gtkp::DesktopNotificationCenter::Options o;
    o.queue = queue;
    o.mainQueue = mainQueue;
    o.clock = clock;
    o.dataDirectory = dir;
    o.prompt = [this](std::function<void(bool)> reply) {
      prompts++;
      reply(answer);
    };
    o.deliver = [this](const platform::NotificationRequest& r) {
      std::lock_guard lock(mutex);
      delivered.push_back(r.identifier);
    };
    // The name is looked up at each call, so a setZone takes effect the next time the centre asks.
    o.zone = [this] {
      std::lock_guard lock(zoneMutex);
      return g_time_zone_new_identifier(zoneName.c_str());
    };
    o.presetStatus = preset;
    // Short, so that the tests' 200 ms sleeps span several re-checks.
    o.recheckInterval = 0.05;
    return gtkp::DesktopNotificationCenter::create(std::move(o));
  }
  std::vector<std::string> deliveredNow() {
    std::lock_guard lock(mutex);
    return delivered;
  }
  // Returns as soon as at least n deliveries are recorded, so callers compare the list itself when
  // extra ones matter.
  bool waitDelivered(std::size_t n, double seconds = 3) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (deliveredNow().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return deliveredNow().size() >= n;
  }
  // The date is fixed to 1 March 2026 and no zone is given; hour and minute are wall-clock time in
  // whatever zone the centre uses.
  static platform::NotificationRequest reminder(const std::string& id, int hour, int minute) {
    return {id, {"t", "b", true}, platform::CalendarNotificationTrigger{{2026, 3, 1, hour, minute, {}}, false}};
  }
  // Turns the callback into a return value by blocking until it has run. Capturing the local
  // promise by reference relies on that wait. An empty result means the request was accepted.
  std::optional<platform::Error> add(gtkp::DesktopNotificationCenter& c, const platform::NotificationRequest& r) {
    std::promise<std::optional<platform::Error>> done;
    c.addNotificationRequest(r, [&](std::optional<platform::Error> e) { done.set_value(e); });
    return done.get_future().get();
  }
  bool grant(gtkp::DesktopNotificationCenter& c) {
    std::promise<bool> done;
    c.requestAuthorization(6, [&](bool granted, std::optional<platform::Error>) { done.set_value(granted); });
    return done.get_future().get();
  }
};

TEST_F(CentreTest, TheAnswerToTheFirstPromptIsKeptAcrossLaunches) {
  for (bool choice : {true, false}) {
    SCOPED_TRACE(choice ? "allowed" : "refused");
    // Makes a fresh directory for each choice; otherwise the second round would find the answer
    // kept by the first.
    SetUp();
    answer = choice;
    prompts = 0;
    {
      auto c = make();
      EXPECT_EQ(c->authorizationStatus(), platform::UNAuthorizationStatusNotDetermined);
      EXPECT_EQ(grant(*c), choice);
      EXPECT_EQ(grant(*c), choice);  // answered from the kept status
    }
    auto again = make();
    EXPECT_EQ(again->authorizationStatus(),
              choice ? platform::UNAuthorizationStatusAuthorized : platform::UNAuthorizationStatusDenied);
    EXPECT_EQ(grant(*again), choice);
    // Three requests over two centres, yet one prompt: the later ones were answered from the kept
    // status.
    EXPECT_EQ(prompts, 1);
  }
}

TEST_F(CentreTest, AddsAreRefusedUntilAuthorized) {
  auto c = make();
  auto error = add(*c, {"now", {"t", "b", true}, std::nullopt});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "UNErrorDomain");
  EXPECT_EQ(error->code, 1);
  // A denied preset must refuse the reminder as well as leave it neither pending nor delivered.
  auto denied = make(platform::UNAuthorizationStatusDenied);
  EXPECT_TRUE(add(*denied, reminder("r", 12, 30)));
  EXPECT_TRUE(denied->pending().empty());
  EXPECT_TRUE(deliveredNow().empty());
}

TEST_F(CentreTest, PendingRemindersAreKeptReplacedByIdentifierAndCancelledBeforeTheirTime) {
  {
    auto c = make(platform::UNAuthorizationStatusAuthorized);
    EXPECT_FALSE(add(*c, reminder("a", 12, 30)));
    EXPECT_FALSE(add(*c, reminder("b", 13, 0)));
    EXPECT_FALSE(add(*c, reminder("a", 14, 0)));  // replaces the first "a"
    c->removePendingNotificationRequests({"b", "unknown"});
  }
  auto c = make();
  auto pending = c->pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].identifier, "a");
  // Hour 14 shows that the second "a" won over the one for 12:30.
  EXPECT_EQ(pending[0].trigger->dateComponents.hour, 14);
  // 14:00 in Riyadh is 11:00 UTC; the clock is set there.
  clock->seconds = utc(2026, 3, 1, 10, 59, 59);
  // Makes the centre look at the clock one second before the reminder is due; the sleep then
  // leaves room for a wrong early delivery to show.
  c->timesChanged();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(deliveredNow().empty());
  // No timesChanged here, so delivery has to come from the re-check.
  clock->seconds = utc(2026, 3, 1, 11, 0);
  ASSERT_TRUE(waitDelivered(1));  // the periodic re-check notices
  EXPECT_EQ(deliveredNow(), std::vector<std::string>{"a"});
  EXPECT_TRUE(c->pending().empty());
  EXPECT_TRUE(make()->pending().empty());  // and it is gone from the store
}

TEST_F(CentreTest, AReminderThatFellDueWhileClosedComesAtTheNextStart) {
  { EXPECT_FALSE(add(*make(platform::UNAuthorizationStatusAuthorized), reminder("missed", 12, 30))); }
  EXPECT_TRUE(deliveredNow().empty());
  // The reminder was for 12:30 in Riyadh, 09:30 UTC, so it is two and a half hours overdue when
  // the next centre is made.
  clock->seconds = utc(2026, 3, 1, 12, 0);  // 15:00 in Riyadh
  auto c = make();
  ASSERT_TRUE(waitDelivered(1));
  EXPECT_EQ(deliveredNow(), std::vector<std::string>{"missed"});
}

TEST_F(CentreTest, AChangeOfTimeZoneMovesTheTime) {
  auto c = make(platform::UNAuthorizationStatusAuthorized);
  EXPECT_FALSE(add(*c, reminder("zone", 10, 0)));  // 10:00 Riyadh = 07:00 UTC: past, at 09:00 UTC
  ASSERT_TRUE(waitDelivered(1));
  EXPECT_FALSE(add(*c, reminder("later", 11, 0)));  // 11:00 Riyadh is 08:00 UTC: past too
  ASSERT_TRUE(waitDelivered(2));
  setZone("America/New_York");  // 11:00 there is 16:00 UTC: ahead
  // Seven hours ahead of the 09:00 UTC clock, so the count must stay at two through the sleep.
  EXPECT_FALSE(add(*c, reminder("ny", 11, 0)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(deliveredNow().size(), 2u);
  setZone("Asia/Tokyo");  // 11:00 there is 02:00 UTC: past
  // The clock has not moved; only the new zone puts the same 11:00 in the past, which makes the
  // pending reminder due.
  c->timesChanged();
  ASSERT_TRUE(waitDelivered(3));
  EXPECT_EQ(deliveredNow().back(), "ny");
}

TEST_F(CentreTest, AnImmediateRequestIsDeliveredAtOnceAndNeverKept) {
  auto c = make(platform::UNAuthorizationStatusAuthorized);
  EXPECT_FALSE(add(*c, {"now", {"t", "b", true}, std::nullopt}));
  ASSERT_TRUE(waitDelivered(1));
  EXPECT_TRUE(c->pending().empty());
}

}  // namespace
