// Notifications and reminders as the system posts them: the permission gate
// read at posting, the content defaults, the identifiers, the trigger rules and
// cancellation.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "App/notifications/Notifications.h"
#include "Rig.h"

namespace {

using notiftest::Rig;
using platform::Json;

// Drives notifyNow, scheduleNotification and cancelScheduledNotification against a simulated
// center and reads back what was added, delivered and removed. A posting call only starts the
// work: the center's answer about permission arrives while settle or runUntil runs the scheduler,
// and only then is the request added, so adds are checked after that. Posting needs a permitting
// status, which Granted sets up front. A new rig for each table row keeps one row's effects out of
// the next.
constexpr double kE0 = 1772357400;  // 2026-03-01T09:30:00Z

struct Granted : Rig {
  explicit Granted(const std::string& zone = "UTC", double start = notiftest::kStart) : Rig(zone, start) {
    center->authorizationStatus = platform::UNAuthorizationStatusAuthorized;
  }
};

// The whole trigger is compared with this object, so an extra key such as a second, or repeats set
// to true, would fail the test.
Json fiveComponents(int y, int mo, int d, int h, int mi) {
  return {{"dateComponents", {{"year", y}, {"month", mo}, {"day", d}, {"hour", h}, {"minute", mi}}},
          {"repeats", false}};
}

TEST(PostNotification, PostsOnlyWhileGrantedReadingThePermissionEachTime) {
  // Only authorized and provisional count as permission. The value 9 matches none of the named
  // statuses and is refused, so an unfamiliar status does not post.
  const std::vector<std::pair<std::int64_t, bool>> cases = {
      {platform::UNAuthorizationStatusNotDetermined, false}, {platform::UNAuthorizationStatusDenied, false},
      {platform::UNAuthorizationStatusAuthorized, true},     {platform::UNAuthorizationStatusProvisional, true},
      {platform::UNAuthorizationStatusEphemeral, false},     {9, false},
  };
  for (const auto& [status, posts] : cases) {
    Rig rig;
    rig.center->authorizationStatus = status;
    kestrane::notifyNow(rig.platform, "t", "b", "n1");
    kestrane::scheduleNotification(rig.platform, "s1", "t", "b", "2026-03-01T09:30:00Z");
    rig.settle();
    EXPECT_EQ(rig.added().size(), posts ? 2u : 0u) << status;
    // Two calls make two settings reads even when nothing is posted, so the permission is not
    // remembered between calls.
    EXPECT_EQ(rig.effects.ofKind("notification.settings").size(), 2u) << status;
  }

  // The same process: refused, then allowed in the settings, then refused again.
  Rig rig;
  rig.center->authorizationStatus = platform::UNAuthorizationStatusDenied;
  kestrane::notifyNow(rig.platform, "a", {}, {});
  rig.settle();
  rig.center->authorizationStatus = platform::UNAuthorizationStatusAuthorized;
  kestrane::notifyNow(rig.platform, "b", {}, {});
  rig.settle();
  rig.center->authorizationStatus = platform::UNAuthorizationStatusDenied;
  kestrane::notifyNow(rig.platform, "c", {}, {});
  rig.settle();
  // Only the middle post gets through. The first is dropped, not held back until permission comes,
  // and the third shows that an earlier grant is not reused.
  ASSERT_EQ(rig.added().size(), 1u);
  EXPECT_EQ(rig.added()[0]["title"], "b");
}

TEST(PostNotification, BuildsAndAddsTheRequestOnTheCentersQueueNotInTheCall) {
  Granted rig;
  kestrane::notifyNow(rig.platform, "t", "b", "n1");
  // The scheduler has not run yet, so an add seen here would have been made inside the call.
  EXPECT_TRUE(rig.added().empty());
  rig.settle();
  ASSERT_EQ(rig.added().size(), 1u);
  EXPECT_EQ(rig.notingCenter->addQueues, std::vector<std::string>{"notifications"});
}

TEST(NotifyNow, FillsTheContentDefaults) {
  struct Case {
    kestrane::OptionalText title, body;
    std::string expectedTitle, expectedBody;
  };
  // An empty title and a missing one both take the default, and a missing body becomes an empty
  // string. A title of three spaces is not empty and stays as given.
  const std::vector<Case> cases = {
      {"Hello", "World", "Hello", "World"},
      {"", "", kestrane::defaultNotificationTitle, ""},
      {std::nullopt, std::nullopt, kestrane::defaultNotificationTitle, ""},
      {"   ", " x ", "   ", " x "},  // no trimming
  };
  for (const auto& c : cases) {
    Granted rig;
    kestrane::notifyNow(rig.platform, c.title, c.body, "tag");
    rig.settle();
    ASSERT_EQ(rig.added().size(), 1u);
    const Json add = rig.added()[0];
    EXPECT_EQ(add["title"], c.expectedTitle);
    EXPECT_EQ(add["body"], c.expectedBody);
    EXPECT_EQ(add["sound"], "default");
    EXPECT_TRUE(add["trigger"].is_null());
    ASSERT_EQ(rig.deliveries().size(), 1u);  // no trigger: shown at once
  }
  // Pins the text itself; the rows above use the constant and would follow a change to it.
  EXPECT_STREQ(kestrane::defaultNotificationTitle, "منصة كسترين");
}

TEST(NotifyNow, MissingTagsGetFreshCanonicalUUIDsAndATagIsReused) {
  Granted rig;
  kestrane::notifyNow(rig.platform, "a", "", "");
  kestrane::notifyNow(rig.platform, "b", "", std::nullopt);
  kestrane::notifyNow(rig.platform, "c", "", "order-7");
  kestrane::notifyNow(rig.platform, "d", "", "order-7");
  kestrane::scheduleNotification(rig.platform, std::nullopt, "e", "", "2026-03-01T09:30:00Z");
  rig.settle();
  auto adds = rig.added();
  ASSERT_EQ(adds.size(), 5u);
  // The center answers in no promised order: the adds by title.
  std::map<std::string, std::string> identifierOf;
  // Filled in the order of the adds, which the map, sorted by title, cannot show.
  std::vector<std::string> taggedTitles;
  for (const auto& add : adds) {
    identifierOf[add["title"]] = add["identifier"];
    if (add["identifier"] == "order-7") taggedTitles.push_back(add["title"]);
  }
  const std::regex canonical("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  for (const char* title : {"a", "b", "e"}) {
    const std::string id = identifierOf[title];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, canonical)) << id;
  }
  EXPECT_NE(identifierOf["a"], identifierOf["b"]);
  EXPECT_NE(identifierOf["b"], identifierOf["e"]);
  // One tag's adds in the order the page asked, the later one shown last.
  EXPECT_EQ(taggedTitles, (std::vector<std::string>{"c", "d"}));
  // Five adds leave three shown: e has a trigger and is still pending, and d replaces c under
  // order-7, which leaves a, b and d.
  ASSERT_EQ(rig.center->delivered().size(), 3u);
  for (const auto& shown : rig.center->delivered()) {
    if (shown.identifier == "order-7") {
      EXPECT_EQ(shown.content.title, "d");
    }
  }
}

TEST(ScheduleNotification, DateAheadGivesATriggerOfFiveComponentsInTheDevicesZone) {
  struct Case {
    std::string zone;
    std::string at;
    Json trigger;
  };
  // The instant is converted to the device's zone and cut to the minute. 22:15Z in Riyadh is 01:15
  // on 2 March, so the date moves too. The offset written in the text only fixes the instant:
  // 09:30+03:00 on a UTC device becomes 06:30.
  const std::vector<Case> cases = {
      {"UTC", "2026-03-01T09:30:00.250Z", fiveComponents(2026, 3, 1, 9, 30)},
      {"UTC", "2026-03-01T09:30:00+03:00", fiveComponents(2026, 3, 1, 6, 30)},
      {"UTC", "2026-03-01T09:30:45Z", fiveComponents(2026, 3, 1, 9, 30)},      // seconds dropped
      {"UTC", "2026-03-01T09:30:59.999Z", fiveComponents(2026, 3, 1, 9, 30)},  // never rounded up
      {"Asia/Riyadh", "2026-03-01T09:30:00Z", fiveComponents(2026, 3, 1, 12, 30)},
      {"Asia/Riyadh", "2026-03-01T09:30:00+03:00", fiveComponents(2026, 3, 1, 9, 30)},
      {"Asia/Riyadh", "2026-03-01T22:15:00Z", fiveComponents(2026, 3, 2, 1, 15)},
      {"America/New_York", "2026-07-01T12:00:00.5Z", fiveComponents(2026, 7, 1, 8, 0)},  // EDT
  };
  for (const auto& c : cases) {
    Granted rig(c.zone);
    kestrane::scheduleNotification(rig.platform, "r", "t", "b", c.at);
    rig.settle();
    ASSERT_EQ(rig.added().size(), 1u) << c.at;
    EXPECT_EQ(rig.added()[0]["trigger"], c.trigger) << c.zone << " " << c.at;
    EXPECT_EQ(rig.added()[0]["identifier"], "r");
    // Settling brings the center's answer but does not advance the clock to the reminder's time,
    // so nothing may be shown yet.
    EXPECT_TRUE(rig.deliveries().empty()) << c.at;
  }
}

TEST(ScheduleNotification, DatesThatCannotBeUsedDeliverAtOnce) {
  // The device clock stands at 2026-03-01T09:30:00Z.
  const std::vector<kestrane::OptionalText> cases = {
      "2026-03-01T09:29:00Z",      // past
      "2026-03-01T09:30:00Z",      // now
      "2026-03-01T09:30:01Z",      // exactly 1.0 s ahead is not more than the lead time
      "2026-03-01T09:30:01.000Z",  // the same in the fractional form
      "",
      std::nullopt,
      "2026-03-01",
      "next tuesday",
      "2026-03-01T09:35:00",  // no zone
  };
  // The lead time is measured when the settings answer: these cases need that
  // answer at a known moment, so the center answers next, in order.
  for (const auto& at : cases) {
    Granted rig("UTC", kE0);
    // The answer then comes while the clock still reads kE0, as the delivery time below confirms.
    // A delay would shorten the lead and blur the 1.0 s limit.
    rig.center->rules.completionsInAnyOrder = false;
    kestrane::scheduleNotification(rig.platform, "r", "t", "b", at);
    rig.settle();
    ASSERT_EQ(rig.added().size(), 1u) << at.value_or("<absent>");
    EXPECT_TRUE(rig.added()[0]["trigger"].is_null()) << at.value_or("<absent>");
    ASSERT_EQ(rig.deliveries().size(), 1u);
    EXPECT_DOUBLE_EQ(rig.deliveries()[0]["t"].get<double>(), kE0);
  }

  // One millisecond past the limit is enough: 1.001 s is more than 1.0 s, so a trigger is
  // attached.
  Granted justOver("UTC", kE0);
  justOver.center->rules.completionsInAnyOrder = false;
  kestrane::scheduleNotification(justOver.platform, "r", "t", "b", "2026-03-01T09:30:01.001Z");
  justOver.settle();
  ASSERT_EQ(justOver.added().size(), 1u);
  EXPECT_FALSE(justOver.added()[0]["trigger"].is_null());
}

TEST(ScheduleNotification, LeadTimeIsMeasuredWhenTheSettingsAnswerNotWhenCalled) {
  Granted rig("UTC", kE0);
  kestrane::scheduleNotification(rig.platform, "r", "t", "b", "2026-03-01T09:30:01.500Z");
  // The lead was 1.5 s at the call, which would have given a trigger. A later answer only shortens
  // it further, so the order of answers need not be fixed here.
  rig.clock->setNow(kE0 + 1);  // the clock moves before the center answers: 0.5 s left
  rig.settle();
  ASSERT_EQ(rig.added().size(), 1u);
  EXPECT_TRUE(rig.added()[0]["trigger"].is_null());
}

TEST(ScheduleNotification, ReminderAcrossADaylightSavingChangeFiresAtItsWallClockTime) {
  struct Case {
    std::string zone;
    double start;
    std::string at;
    double firesAt;
  };
  const std::vector<Case> cases = {
      // Berlin, scheduled in winter time for 09:00 the day after spring-forward: 07:00Z.
      {"Europe/Berlin", 1774695600, "2026-03-30T09:00:00+02:00", 1774854000},
      // New York, scheduled in summer time for 09:00 the day after fall-back: 14:00Z.
      {"America/New_York", 1793448000, "2026-11-02T09:00:00-05:00", 1793628000},
  };
  for (const auto& c : cases) {
    Granted rig(c.zone, c.start);
    kestrane::scheduleNotification(rig.platform, "r", "t", "b", c.at);
    // runUntil takes an absolute time. Stopping one second short catches a reminder that fires
    // early, and going two hours past lets one that is an hour late appear, so that its time can
    // be compared. For Berlin the winter offset would give 08:00Z in place of 07:00Z.
    rig.scheduler.runUntil(c.firesAt - 1);
    EXPECT_TRUE(rig.deliveries().empty()) << c.zone;
    rig.scheduler.runUntil(c.firesAt + 7200);
    ASSERT_EQ(rig.deliveries().size(), 1u) << c.zone;
    EXPECT_DOUBLE_EQ(rig.deliveries()[0]["t"].get<double>(), c.firesAt) << c.zone;
    // Reads the firing instant back through the device's calendar, so the wall clock is checked as
    // well as the epoch second.
    auto shown = rig.calendar->components(platform::Date{c.firesAt});
    EXPECT_EQ(shown.hour, 9);
    EXPECT_EQ(shown.minute, 0);
  }
}

TEST(CancelScheduledNotification, RemovesAPendingReminderBeforeItFiresAndNeverADeliveredOne) {
  Granted rig;
  kestrane::scheduleNotification(rig.platform, "r1", "t", "b", "2026-03-01T09:30:00Z");
  kestrane::notifyNow(rig.platform, "shown", "", "n1");
  rig.settle();
  ASSERT_EQ(rig.center->pending().size(), 1u);

  kestrane::cancelScheduledNotification(rig.platform, "r1");
  // n1 has already been shown, so this records a removal but leaves the delivered notification
  // where it is.
  kestrane::cancelScheduledNotification(rig.platform, "n1");
  // An hour past the reminder's time, so r1 would have been delivered had it still been pending.
  rig.scheduler.runUntil(kE0 + 3600);
  EXPECT_TRUE(rig.center->pending().empty());
  ASSERT_EQ(rig.center->delivered().size(), 1u);
  EXPECT_EQ(rig.center->delivered()[0].identifier, "n1");
  auto removes = rig.effects.ofKind("notification.remove");
  ASSERT_EQ(removes.size(), 2u);
  EXPECT_EQ(removes[0]["identifiers"], Json{"r1"});
  EXPECT_EQ(rig.effects.ofKind("notification.settings").size(), 2u);  // cancel never asks
}

TEST(CancelScheduledNotification, EmptyOrMissingIdRemovesNothing) {
  Granted rig;
  kestrane::scheduleNotification(rig.platform, "r1", "t", "b", "2026-03-01T09:30:00Z");
  rig.settle();
  // For an empty or missing id no removal is recorded at all, not even one with an empty list, and
  // r1 stays pending.
  kestrane::cancelScheduledNotification(rig.platform, "");
  kestrane::cancelScheduledNotification(rig.platform, std::nullopt);
  EXPECT_TRUE(rig.effects.ofKind("notification.remove").empty());
  EXPECT_EQ(rig.center->pending().size(), 1u);
}

}  // namespace
