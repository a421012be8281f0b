// Through the page: the page-side API posts, the bridge dispatches, the
// simulated device's notification center shows what was posted and the page
// sees the permission it was told.
#include <gtest/gtest.h>

#include "App/bridge/KestranePlatformNative.h"
#include "Rig.h"
#include "platform/sim/SimDevice.h"
#include "tests/support/BridgeRig.h"

namespace {

using platform::Json;

// Runs page scripts on a simulated device and checks the round trip: a script's call reaches the
// center through the bridge, and the permission comes back as an evaluated line whose result the
// page can read. A test builds a Phone, attaches the page and calls page for each step; attach and
// page both run the device for half a second so that the center's answers have landed. The clock
// therefore moves with each step, and tests waiting for a reminder work out the remaining time
// from the scheduler.
constexpr double kStart = 1769904000;  // 2026-02-01T00:00:00Z

// Zone, calendar and start time go into building the device, whereas the permission status is set
// on the finished device, before the page attaches and is told of it.
struct Phone : testsupport::PageRig {
  explicit Phone(std::int64_t status = platform::UNAuthorizationStatusNotDetermined, const std::string& zone = "UTC",
                 double start = kStart, const std::string& calendar = "gregorian")
      : PageRig(options(zone, start, calendar)) {
    device.notifications().authorizationStatus = status;
  }
  // Static because it runs before the base class is constructed, when there is no object to call
  // it on.
  static sim::DeviceOptions options(const std::string& zone, double start, const std::string& calendar) {
    sim::DeviceOptions o = testsupport::pageRigOptions();
    o.timeZone = zone;
    o.calendar = calendar;
    o.startTime = start;
    return o;
  }
  // The center answers within 50 ms, in no promised order: each step waits for
  // what it set off.
  void attach() {
    attachedPage();
    device.run(kAnswered);
  }
  // The returned value is the script's result from before the wait, so whatever the center's
  // answer changes has to be read with another call. A script error is recorded as a failure but
  // does not end the test.
  Json page(const std::string& js) {
    auto r = device.page(js);
    EXPECT_TRUE(r.ok) << js << ": " << r.error;
    device.run(kAnswered);
    return r.value;
  }
  // In seconds: ten times the 50 ms within which the center answers.
  static constexpr double kAnswered = 0.5;
  std::vector<std::string> permissionLines() {
    std::vector<std::string> out;
    for (const auto& e : device.effects().ofKind("eval")) {
      const std::string line = e["line"];
      // rfind with position 0 matches only at the start of the line, which leaves out other
      // evaluated scripts.
      if (line.rfind("window.__kestraneNativePermission && ", 0) == 0) out.push_back(line);
    }
    return out;
  }
  std::vector<Json> deliveries() { return device.effects().ofKind("notification.deliver"); }
  std::vector<Json> adds() { return device.effects().ofKind("notification.add"); }
};

TEST(PagePermission, AttachmentReportsTheStateTheDeviceHas) {
  for (const auto& [status, word] : notiftest::statusWords()) {
    Phone phone(status);
    phone.attach();
    // Comparing the whole list also shows that attaching reports once, not several times.
    EXPECT_EQ(phone.permissionLines(), std::vector<std::string>{notiftest::permissionLine(word)}) << status;
    EXPECT_EQ(phone.page("IOSNative.notificationPermission()"), word);
    EXPECT_EQ(phone.page("Notification.permission"), word);
  }
}

TEST(PagePermission, RequestReportsTheUsersAnswer) {
  for (bool accepts : {true, false}) {
    Phone phone;
    phone.device.notifications().userGrantsNextPrompt = accepts;
    phone.attach();
    phone.page("IOSNative.requestNotificationPermission()");
    const std::string word = accepts ? "granted" : "denied";
    EXPECT_EQ(phone.permissionLines(),
              (std::vector<std::string>{notiftest::permissionLine("default"), notiftest::permissionLine(word)}));
    EXPECT_EQ(phone.page("IOSNative.notificationPermission()"), word);

    // Asked again: no second prompt, the same answer.
    phone.page("Notification.requestPermission()");
    EXPECT_EQ(phone.permissionLines().back(), notiftest::permissionLine(word));
    auto requests = phone.device.effects().ofKind("notification.requestAuthorization");
    // The second request still goes to the center but raises no prompt, and the page is told the
    // first answer again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["options"], 7);
    EXPECT_EQ(requests[0]["prompted"], true);
    EXPECT_EQ(requests[1]["prompted"], false);
  }
}

TEST(PagePermission, RequestWithoutAnAttachedWebViewEvaluatesNothing) {
  Phone phone;
  phone.device.load("https://app.kestrane.example", "");
  platform::ScriptMessage message;
  message.name = "kestraneNative";
  message.body = {{"action", "permission"}};
  // From the app's document in the shell's web view, which the bridge never attached to.
  message.frameInfo.securityOrigin = platform::SecurityOrigin::fromString("https://app.kestrane.example");
  message.webView = phone.device.webView();
  // Handed straight to the bridge without attaching first. The center is still asked for
  // permission, but its answer is not evaluated anywhere, even though the message itself carries a
  // web view.
  phone.bridge->handleMessage(message);
  phone.device.run(1);
  EXPECT_EQ(phone.device.effects().ofKind("notification.requestAuthorization").size(), 1u);
  EXPECT_TRUE(phone.device.effects().ofKind("eval").empty());
}

TEST(PageNotifications, PostedOnlyOnceTheUserHasAllowedThem) {
  Phone phone;
  phone.attach();
  phone.page("IOSNative.notify('before', 'b', 't1'); new Notification('fallback', {body: 'x'});");
  EXPECT_TRUE(phone.adds().empty());
  phone.page("IOSNative.requestNotificationPermission()");
  // Exactly two are shown after this, so the two posts made before the grant were dropped, not
  // kept for later.
  phone.page("IOSNative.notify('', 'b', ''); new Notification('fallback', {body: 'x', tag: 'f1'});");
  auto shown = phone.deliveries();
  ASSERT_EQ(shown.size(), 2u);
  // The two answers come in no promised order.
  const bool fallbackFirst = shown[0]["identifier"] == "f1";
  // A generated identifier has 36 characters and cannot equal f1, so the tag tells the two apart.
  // These references point into shown, which has to outlive them.
  const Json& untagged = shown[fallbackFirst ? 1 : 0];
  const Json& fallback = shown[fallbackFirst ? 0 : 1];
  EXPECT_EQ(untagged["title"], "منصة كسترين");
  EXPECT_EQ(untagged["identifier"].get<std::string>().size(), 36u);
  EXPECT_EQ(fallback["title"], "fallback");
  EXPECT_EQ(fallback["identifier"], "f1");
}

TEST(PageReminders, ReminderInAnotherZoneFiresAtTheDevicesWallClockTime) {
  Phone phone(platform::UNAuthorizationStatusAuthorized, "Asia/Riyadh");
  phone.attach();
  phone.page("IOSNative.scheduleReminder('r1', 'Prayer', 'soon', '2026-03-01T09:30:00Z')");
  auto adds = phone.adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]["trigger"]["dateComponents"],
            (Json{{"year", 2026}, {"month", 3}, {"day", 1}, {"hour", 12}, {"minute", 30}}));
  // run takes a duration, so the time already spent on attaching and scheduling is subtracted.
  // This stops one second before 09:30Z; the next two seconds cross it, and t holds the moment of
  // delivery, not the end of the run.
  phone.device.run(1772357400 - phone.device.scheduler().now() - 1);
  EXPECT_TRUE(phone.deliveries().empty());
  phone.device.run(2);
  ASSERT_EQ(phone.deliveries().size(), 1u);
  EXPECT_DOUBLE_EQ(phone.deliveries()[0]["t"].get<double>(), 1772357400);
}

// The trigger carries the device's own calendar's components, and the center
// matches them in that calendar: on a phone set to the Buddhist calendar 2026 is
// 2569. Components read as Gregorian anywhere on the way would name a date five
// centuries off, and the reminder would fire at once.
TEST(PageReminders, TriggerIsInTheDevicesCurrentCalendarEvenWhenItIsNotGregorian) {
  struct Case {
    const char* calendar;
    int year;
  };
  // The Buddhist year is the Gregorian one plus 543, so 2026 becomes 2569, while month, day and
  // time stay the same. The text from the page is Gregorian in both cases.
  for (const auto& c : {Case{"gregorian", 2026}, Case{"buddhist", 2569}}) {
    SCOPED_TRACE(c.calendar);
    Phone phone(platform::UNAuthorizationStatusAuthorized, "Asia/Riyadh", kStart, c.calendar);
    // Confirms that the device took the calendar setting, without which the Buddhist row would
    // prove nothing.
    EXPECT_EQ(phone.device.platform().calendar->components(platform::Date{kStart}).year, c.year);
    phone.attach();
    phone.page("IOSNative.scheduleReminder('r1', 'Prayer', 'soon', '2026-03-01T09:30:00Z')");
    auto adds = phone.adds();
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]["trigger"]["dateComponents"],
              (Json{{"year", c.year}, {"month", 3}, {"day", 1}, {"hour", 12}, {"minute", 30}}));
    phone.device.run(1772357400 - phone.device.scheduler().now() - 1);
    EXPECT_TRUE(phone.deliveries().empty());
    phone.device.run(2);
    ASSERT_EQ(phone.deliveries().size(), 1u);
    EXPECT_DOUBLE_EQ(phone.deliveries()[0]["t"].get<double>(), 1772357400);
  }
}

TEST(PageReminders, ReminderAcrossSpringForwardFiresAtItsWallClockTime) {
  // Scheduled in Berlin winter time for 09:00 on the day after the change: 07:00Z.
  Phone phone(platform::UNAuthorizationStatusAuthorized, "Europe/Berlin", 1774695600);
  phone.attach();
  phone.page("IOSNative.scheduleReminder('r1', 'Standup', '', '2026-03-30T09:00:00.000+02:00')");
  // The clock stops at 06:59:59Z. The one-second run that follows ends exactly on 07:00Z, so a
  // reminder due at the very end of a run has to be delivered within it.
  phone.device.run(1774854000 - phone.device.scheduler().now() - 1);
  EXPECT_TRUE(phone.deliveries().empty());
  phone.device.run(1);
  ASSERT_EQ(phone.deliveries().size(), 1u);
  EXPECT_DOUBLE_EQ(phone.deliveries()[0]["t"].get<double>(), 1774854000);
}

TEST(PageReminders, CancelledReminderNeverFiresAndCancelLeavesShownOnes) {
  Phone phone(platform::UNAuthorizationStatusAuthorized);
  phone.attach();
  phone.page(
      "IOSNative.scheduleReminder('r1', 'a', '', '2026-02-01T10:00:00Z');"
      "IOSNative.scheduleReminder('r2', 'b', '', '2026-02-01T10:05:00Z');"
      "IOSNative.scheduleReminder('r3', 'c', '', 'not a date');");
  // By now r3 has been shown, so cancelling it does not take it back, and the empty id sends no
  // removal. Three calls therefore record two removals.
  phone.page("IOSNative.cancelReminder('r1'); IOSNative.cancelReminder('r3'); IOSNative.cancelReminder('')");
  // Eleven hours passes both 10:00 and 10:05, so r1 would show up if it were still pending.
  phone.device.run(11 * 3600);
  auto shown = phone.deliveries();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["identifier"], "r3");  // at once: its date could not be used
  // The tolerance spans kStart to kStart + 1: attaching uses half a second, and the post follows
  // shortly after it.
  EXPECT_NEAR(shown[0]["t"].get<double>(), kStart + Phone::kAnswered, Phone::kAnswered);
  EXPECT_EQ(shown[1]["identifier"], "r2");
  EXPECT_DOUBLE_EQ(shown[1]["t"].get<double>(), kStart + 10 * 3600 + 300);
  EXPECT_EQ(phone.device.notifications().delivered().size(), 2u);
  EXPECT_EQ(phone.device.effects().ofKind("notification.remove").size(), 2u);
}

}  // namespace
