// The simulated notification center: pending by identifier, delivery on the
// device's wall clock, delivered kept apart, completions on its queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "Rig.h"

namespace {

using notiftest::Rig;
using platform::NotificationRequest;

// Leaving out `at` leaves the trigger unset, which the center treats as deliver at once. With `at`
// set, the trigger is built with false for repeats, so it is due a single time.
NotificationRequest request(const std::string& identifier, const std::string& title,
                            std::optional<platform::DateComponents> at = std::nullopt) {
  NotificationRequest r;
  r.identifier = identifier;
  r.content.title = title;
  r.content.defaultSound = true;
  if (at) r.trigger = platform::CalendarNotificationTrigger{*at, false};
  return r;
}

// Sets five components and leaves the rest unset, seconds included. No zone is given either, so
// the moment depends on the rig's calendar: 09:00 on 30 March is 07:00Z in a Berlin rig.
platform::DateComponents minute(int y, int mo, int d, int h, int mi) {
  platform::DateComponents c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  return c;
}

// Keeps the order of the list it is given, so comparisons against it check the order of pending or
// delivered entries as well as their names.
std::vector<std::string> identifiers(const std::vector<NotificationRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.identifier);
  return out;
}

// For the center's keeping and delivering of requests: each add in effect in
// the call, completions next and in order. The phone's timing, the default, is
// tested on its own below.
struct Authorized : Rig {
  explicit Authorized(const std::string& zone = "UTC", double start = notiftest::kStart) : Rig(zone, start) {
    // Without permission an add is refused with an error, so it has to be in place before the
    // first add of a test.
    center->authorizationStatus = platform::UNAuthorizationStatusAuthorized;
    center->rules.completionsInAnyOrder = false;
    // Lets a test read `pending()` and `delivered()` straight after an add, with no `settle()`
    // between. The rule sits on this center object, so a center swapped in later would not have
    // it.
    center->rules.addsLandAfterCompletion = false;
  }
};

TEST(SimNotificationCenter, AddingUnderAPendingIdentifierReplacesIt) {
  Authorized rig;
  // A null completion is accepted: these tests look at the center's lists and the effect log
  // instead of at an answer.
  rig.center->addNotificationRequest(request("r1", "first", minute(2026, 3, 1, 9, 30)), nullptr);
  rig.center->addNotificationRequest(request("r1", "second", minute(2026, 3, 1, 10, 0)), nullptr);
  ASSERT_EQ(rig.center->pending().size(), 1u);
  EXPECT_EQ(rig.center->pending()[0].content.title, "second");

  rig.scheduler.runUntil(1772357400 + 60);  // past 09:30: the replaced request never fires
  EXPECT_TRUE(rig.deliveries().empty());
  // The run includes its end moment: a request due at exactly 1772359200 has been delivered when
  // this returns.
  rig.scheduler.runUntil(1772359200);  // 10:00
  ASSERT_EQ(rig.deliveries().size(), 1u);
  EXPECT_EQ(rig.deliveries()[0]["title"], "second");
  // The effect's time comes from the virtual scheduler. It equals the wall clock here because
  // nothing has set the clock apart from it.
  EXPECT_DOUBLE_EQ(rig.deliveries()[0]["t"].get<double>(), 1772359200);
}

TEST(SimNotificationCenter, RequestWithoutTriggerIsDeliveredAtOnceAndEndsAPendingOne) {
  Authorized rig;
  rig.center->addNotificationRequest(request("r1", "later", minute(2026, 3, 1, 9, 30)), nullptr);
  rig.center->addNotificationRequest(request("r1", "now"), nullptr);
  EXPECT_TRUE(rig.center->pending().empty());
  ASSERT_EQ(rig.deliveries().size(), 1u);
  // No virtual time has passed since the rig was built, so a delivery stamped with the start time
  // happened inside the add itself.
  EXPECT_DOUBLE_EQ(rig.deliveries()[0]["t"].get<double>(), notiftest::kStart);
  // An hour past 09:30, the minute of the replaced request. A timer still alive for it would show
  // up as a second delivery.
  rig.scheduler.runUntil(1772357400 + 3600);
  EXPECT_EQ(rig.deliveries().size(), 1u);
}

TEST(SimNotificationCenter, CalendarTriggerFiresWhenTheZonesWallClockShowsItsMinute) {
  // Berlin springs forward on 2026-03-29: 09:00 on the 30th is 07:00Z, one hour
  // earlier than the winter offset would put it.
  Authorized rig("Europe/Berlin", 1774695600);  // 2026-03-28T11:00Z, 12:00 CET
  rig.center->addNotificationRequest(request("r1", "standup", minute(2026, 3, 30, 9, 0)), nullptr);
  // One second short of 07:00Z, to catch a delivery that comes early.
  rig.scheduler.runUntil(1774854000 - 1);
  EXPECT_TRUE(rig.deliveries().empty());
  EXPECT_EQ(identifiers(rig.center->pending()), std::vector<std::string>{"r1"});
  // Runs on to 08:00Z, where the winter offset of one hour would have put 09:00. A delivery at
  // that wrong moment would still be counted, and the exact time checked below tells the two
  // apart.
  rig.scheduler.runUntil(1774854000 + 3600);
  ASSERT_EQ(rig.deliveries().size(), 1u);
  EXPECT_DOUBLE_EQ(rig.deliveries()[0]["t"].get<double>(), 1774854000);
  EXPECT_TRUE(rig.center->pending().empty());
  EXPECT_EQ(identifiers(rig.center->delivered()), std::vector<std::string>{"r1"});
}

// At 09:30:20 the trigger's minute began twenty seconds ago and the other trigger is a month old.
// Both are delivered rather than dropped or kept, in the order they were added.
TEST(SimNotificationCenter, TriggerForAMinuteAlreadyBegunOrPastIsDeliveredAtOnce) {
  Authorized rig("UTC", 1772357420);  // 09:30:20
  rig.center->addNotificationRequest(request("this-minute", "a", minute(2026, 3, 1, 9, 30)), nullptr);
  rig.center->addNotificationRequest(request("past", "b", minute(2026, 2, 1, 9, 30)), nullptr);
  EXPECT_EQ(identifiers(rig.center->delivered()), (std::vector<std::string>{"this-minute", "past"}));
  EXPECT_TRUE(rig.center->pending().empty());
}

TEST(SimNotificationCenter, TriggerWithoutAFullDateStaysPending) {
  Authorized rig;
  platform::DateComponents daily;
  daily.hour = 9;
  daily.minute = 30;
  rig.center->addNotificationRequest(request("daily", "a", daily), nullptr);
  // From midnight, three days pass 09:30 three times, so a daily reading of hour and minute would
  // have delivered by now. The explicit `deliverDue()` afterwards rules out that only a timer was
  // lacking.
  rig.scheduler.runFor(3 * 86400);
  rig.center->deliverDue();
  EXPECT_TRUE(rig.deliveries().empty());
  EXPECT_EQ(identifiers(rig.center->pending()), std::vector<std::string>{"daily"});
}

TEST(SimNotificationCenter, RemovingTakesOnlyPendingRequestsNeverDeliveredOnes) {
  Authorized rig;
  rig.center->addNotificationRequest(request("shown", "a"), nullptr);
  rig.center->addNotificationRequest(request("later", "b", minute(2026, 3, 1, 9, 30)), nullptr);
  rig.center->addNotificationRequest(request("other", "c", minute(2026, 3, 1, 9, 31)), nullptr);
  // Names one delivered and one pending request in the same call. Only "later" is taken away;
  // "shown" stays in the delivered list.
  rig.center->removePendingNotificationRequests({"shown", "later"});
  EXPECT_EQ(identifiers(rig.center->delivered()), std::vector<std::string>{"shown"});
  EXPECT_EQ(identifiers(rig.center->pending()), std::vector<std::string>{"other"});
  rig.scheduler.runUntil(1772357400 + 3600);
  EXPECT_EQ(identifiers(rig.center->delivered()), (std::vector<std::string>{"shown", "other"}));
  auto removes = rig.effects.ofKind("notification.remove");
  ASSERT_EQ(removes.size(), 1u);
  // The log keeps the identifiers as they were passed, including "shown", which was no longer
  // pending. It is one entry for the call, not one for each identifier.
  EXPECT_EQ(removes[0]["identifiers"], (platform::Json{"shown", "later"}));
}

// The second delivery takes the place of the first in `delivered()`, while the effect log records
// both. Count deliveries in the log, not in the list.
TEST(SimNotificationCenter, DeliveredListKeepsOneEntryPerIdentifier) {
  Authorized rig;
  rig.center->addNotificationRequest(request("tag", "one"), nullptr);
  rig.center->addNotificationRequest(request("tag", "two"), nullptr);
  ASSERT_EQ(rig.center->delivered().size(), 1u);
  EXPECT_EQ(rig.center->delivered()[0].content.title, "two");
  EXPECT_EQ(rig.deliveries().size(), 2u);
}

TEST(SimNotificationCenter, SettingTheWallClockMovesDeliveryWithIt) {
  Authorized rig;
  rig.center->addNotificationRequest(request("a", "a", minute(2026, 3, 1, 9, 30)), nullptr);
  rig.center->addNotificationRequest(request("b", "b", minute(2026, 3, 2, 9, 30)), nullptr);
  // The user sets the clock to 2026-03-01T10:00Z: "a" is due, "b" a day later.
  rig.clock->setNow(1772359200);
  // The jump moves the wall clock without running the scheduler, so the test asks for the delivery
  // pass itself.
  rig.center->deliverDue();
  EXPECT_EQ(identifiers(rig.center->delivered()), std::vector<std::string>{"a"});
  // From here the scheduler's time and the wall clock differ, so the runs below are measured from
  // the scheduler's own now.
  const double virtualNow = rig.scheduler.now();
  // At wall time 10:00, "b" is 23.5 hours away, or 84600 seconds. 86400 - 1801 is 84599, one
  // second before it is due.
  rig.scheduler.runUntil(virtualNow + 86400 - 1801);
  EXPECT_EQ(rig.center->delivered().size(), 1u);
  rig.scheduler.runUntil(virtualNow + 86400);
  EXPECT_EQ(identifiers(rig.center->delivered()), (std::vector<std::string>{"a", "b"}));
  EXPECT_DOUBLE_EQ(rig.clock->now().secondsSince1970, 1772359200 + 86400);

  // Set back, a timer armed for the old moment finds the wall clock short of it.
  rig.center->addNotificationRequest(request("c", "c", minute(2026, 3, 3, 9, 30)), nullptr);
  // The wall clock goes from 10:00 back to 08:00 on 2 March, after "c" was added with 84600
  // seconds to go.
  rig.clock->setNow(rig.clock->now().secondsSince1970 - 7200);
  // 84660 seconds after 08:00 the wall clock shows 07:31 on 3 March, so "c" must still wait
  // although its first timer's moment has passed.
  rig.scheduler.runFor(86400 - 1800 + 60);  // when 09:30 would have come
  EXPECT_EQ(rig.center->delivered().size(), 2u);
  // Two more hours bring the wall clock to 09:31. "c" arrives only if the center waits anew after
  // finding the clock short.
  rig.scheduler.runFor(7200);
  EXPECT_EQ(rig.center->delivered().size(), 3u);
}

// Uses the plain `Rig`, so permission starts undecided and the center keeps its default timing.
// The add is accepted because the user grants the prompt, while the settings, asked for first,
// still report 0.
TEST(SimNotificationCenter, CompletionsRunLaterOnTheCentersQueue) {
  Rig rig;
  rig.center->userGrantsNextPrompt = true;
  std::vector<std::string> ran;
  // The completions hold `ran` and `rig` by reference, so `settle()` has to run them before the
  // test returns.
  rig.center->getNotificationSettings([&](platform::NotificationSettings s) {
    ran.push_back("settings:" + std::to_string(s.authorizationStatus) + "@" + rig.queueNow());
  });
  rig.center->requestAuthorization(7, [&](bool granted, std::optional<platform::Error> error) {
    ran.push_back(std::string("auth:") + (granted ? "yes" : "no") + (error ? "+error" : "") + "@" + rig.queueNow());
  });
  rig.center->addNotificationRequest(request("x", "x"), [&](std::optional<platform::Error> error) {
    ran.push_back(std::string("add:") + (error ? "error" : "ok") + "@" + rig.queueNow());
  });
  // Nothing may run inside the calls themselves, even for a request that needs no trigger.
  EXPECT_TRUE(ran.empty());
  rig.settle();
  std::sort(ran.begin(), ran.end());  // in no promised order
  EXPECT_EQ(ran,
            (std::vector<std::string>{"add:ok@notifications", "auth:yes@notifications", "settings:0@notifications"}));
}

// As the phone: an add is in effect only as its completion runs, and the
// completions of separate calls come in no promised order, one order per seed.
TEST(SimNotificationCenter, AddsTakeEffectAsTheirCompletionRunsInASeededOrder) {
  Rig rig;
  rig.center->authorizationStatus = platform::UNAuthorizationStatusAuthorized;
  std::vector<std::string> pendingAtCompletion;
  rig.center->addNotificationRequest(request("r", "t", minute(2026, 3, 1, 9, 30)), [&](std::optional<platform::Error>) {
    pendingAtCompletion = identifiers(rig.center->pending());
  });
  EXPECT_TRUE(rig.center->pending().empty());
  // The add has not landed, so this removal finds nothing and does not cancel it: "r" is still
  // pending after `settle()`. A removal meant to take effect has to follow the add's completion.
  rig.center->removePendingNotificationRequests({"r"});  // too early: nothing to remove yet
  rig.settle();
  EXPECT_EQ(pendingAtCompletion, std::vector<std::string>{"r"});
  EXPECT_EQ(identifiers(rig.center->pending()), std::vector<std::string>{"r"});

  auto order = [](std::uint64_t seed) {
    Rig seeded;
    // Replaces only `center`. The rig's `notingCenter` and platform still lead to the center built
    // first, so the calls below go to `seeded.center` directly.
    seeded.center = std::make_shared<sim::SimNotificationCenter>(seeded.context, seeded.centerQueue, seeded.calendar,
                                                                 seeded.clock, seed);
    std::vector<int> ran;
    // `i` is captured by value to record the order of the calls, and `ran` by reference, which
    // holds because `settle()` runs all eight before the lambda returns.
    for (int i = 0; i < 8; ++i) seeded.center->getNotificationSettings([&ran, i](auto) { ran.push_back(i); });
    seeded.settle();
    return ran;
  };
  const std::vector<int> inOrder = {0, 1, 2, 3, 4, 5, 6, 7};
  // Equal results for one seed keep a failing run repeatable. The two inequalities hold for these
  // particular seeds, so changing how the center uses its seed may call for other values.
  EXPECT_NE(order(1), inOrder);
  EXPECT_EQ(order(1), order(1));
  EXPECT_NE(order(1), order(2));
}

// Only an undecided status consults `userGrants` and changes afterwards. Otherwise the answer
// follows from the status: denied stays refused even with `userGrants` true, and the unknown 42 is
// refused and left as it is.
TEST(SimNotificationCenter, PromptIsShownOnlyWhileUndecided) {
  struct Case {
    std::int64_t status;
    bool userGrants;
    bool prompted;
    bool granted;
    std::int64_t statusAfter;
  };
  const std::vector<Case> cases = {
      {platform::UNAuthorizationStatusNotDetermined, true, true, true, platform::UNAuthorizationStatusAuthorized},
      {platform::UNAuthorizationStatusNotDetermined, false, true, false, platform::UNAuthorizationStatusDenied},
      {platform::UNAuthorizationStatusDenied, true, false, false, platform::UNAuthorizationStatusDenied},
      {platform::UNAuthorizationStatusAuthorized, false, false, true, platform::UNAuthorizationStatusAuthorized},
      {platform::UNAuthorizationStatusProvisional, false, false, true, platform::UNAuthorizationStatusProvisional},
      {platform::UNAuthorizationStatusEphemeral, false, false, true, platform::UNAuthorizationStatusEphemeral},
      {42, true, false, false, 42},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.center->authorizationStatus = c.status;
    rig.center->userGrantsNextPrompt = c.userGrants;
    std::optional<bool> granted;
    rig.center->requestAuthorization(7, [&](bool g, std::optional<platform::Error>) { granted = g; });
    rig.settle();
    // An empty optional equals neither true nor false, so this also fails if the completion did
    // not run.
    EXPECT_EQ(granted, c.granted) << c.status;
    EXPECT_EQ(rig.center->authorizationStatus, c.statusAfter) << c.status;
    auto effects = rig.effects.ofKind("notification.requestAuthorization");
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0]["prompted"], c.prompted) << c.status;
    EXPECT_EQ(effects[0]["options"], 7);
  }
}

TEST(SimNotificationCenter, ArmedFailuresAndMissingPermissionRefuseWithAnError) {
  Rig rig;
  rig.failures.failNext("notification.requestAuthorization", "Error Domain=UNErrorDomain Code=1 \"(null)\"");
  std::optional<std::pair<bool, std::string>> auth;
  rig.center->requestAuthorization(7, [&](bool g, std::optional<platform::Error> e) {
    auth = {g, e ? e->description() : ""};
  });
  rig.settle();
  ASSERT_TRUE(auth);
  EXPECT_FALSE(auth->first);
  EXPECT_EQ(auth->second, "Error Domain=UNErrorDomain Code=1 \"(null)\"");
  // A failed request leaves the status undecided, so the user could still be prompted later. It
  // also means the next add is made without permission.
  EXPECT_EQ(rig.center->authorizationStatus, platform::UNAuthorizationStatusNotDetermined);

  // Not yet allowed: the platform refuses the request.
  std::optional<platform::Error> refused;
  // No failure is armed for this add, so the error comes from the missing permission alone.
  rig.center->addNotificationRequest(request("x", "x"), [&](std::optional<platform::Error> e) { refused = e; });
  rig.settle();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain, "UNErrorDomain");
  EXPECT_EQ(refused->code, 1);

  rig.center->authorizationStatus = platform::UNAuthorizationStatusAuthorized;
  rig.failures.failNext("notification.add", "Error Domain=UNErrorDomain Code=100 \"(null)\"");
  std::optional<platform::Error> failed;
  rig.center->addNotificationRequest(request("y", "y", minute(2026, 3, 1, 9, 30)),
                                     [&](std::optional<platform::Error> e) { failed = e; });
  rig.settle();
  ASSERT_TRUE(failed);
  // The armed text comes back as a structured error, with its code read out of the description.
  EXPECT_EQ(failed->code, 100);
  // A failed add leaves no trace in either list, though permission was given and its trigger was
  // valid.
  EXPECT_TRUE(rig.center->pending().empty());
  EXPECT_TRUE(rig.center->delivered().empty());
  auto adds = rig.added();
  // Refused adds are logged too, so the number of "notification.add" effects counts attempts. The
  // "error" key tells failures from successes.
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_TRUE(adds[0].contains("error"));
  EXPECT_TRUE(adds[1].contains("error"));
}

TEST(SimNotificationCenter, AddEffectShowsExactlyTheComponentsSet) {
  Authorized rig;
  rig.center->addNotificationRequest(request("r", "t", minute(2026, 3, 1, 9, 30)), nullptr);
  auto adds = rig.added();
  ASSERT_EQ(adds.size(), 1u);
  // Compares the whole object, so a component that was not set, such as the second, would fail the
  // test if it were written out, even as zero or null.
  EXPECT_EQ(adds[0]["trigger"],
            (platform::Json{{"dateComponents", {{"year", 2026}, {"month", 3}, {"day", 1}, {"hour", 9}, {"minute", 30}}},
                            {"repeats", false}}));
  EXPECT_EQ(adds[0]["sound"], "default");
  EXPECT_FALSE(adds[0].contains("error"));
}

}  // namespace
