// The desktop's notification center against a notification daemon on a private
// session bus: what reaches the daemon, when reminders come (while running, and
// after a launch that follows their time), cancellation, the kept permission,
// and the center without a service to show through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "Peers.h"
#include "platform/ISO8601.h"
#include "platform/linux/DesktopNotificationCenter.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/linux/ReminderTime.h"
#include "platform/linux/SerialQueue.h"
#include "tests/support/Clocks.h"
#include "tests/support/WaitableLog.h"

namespace {

using platform::DateComponents;
using platform::NotificationRequest;
using testsupport::RunningClock;  // a wall clock that runs at real speed from where it was last set

// Gives seconds since 1970, the scale of the clock's secondsSince1970. Seconds are a double so
// that a test can start a fraction before a minute: utc(2026, 3, 1, 9, 30) is 20513 days * 86400 +
// 34200 = 1772357400.
double utc(int y, int mo, int d, int h, int mi, double s = 0) {
  return static_cast<double>(platform::daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60) + s;
}

// The device's time zone, which the test may change.
class Zone {
 public:
  explicit Zone(std::string name) : name_(std::move(name)) {}
  // Takes the lock because the center may ask for a calendar on its own queue while the test
  // thread changes the zone.
  void set(std::string name) {
    platform::MutexLock lock(mutex_);
    name_ = std::move(name);
  }
  // Builds a calendar from the name held at the moment of the call, so a later set() shows up at
  // the next call. A center has to ask again to notice a new zone.
  std::shared_ptr<platform::Calendar> calendar() {
    platform::MutexLock lock(mutex_);
    return linuxp::makeGLibCalendar(name_);
  }

 private:
  platform::Mutex mutex_;
  std::string name_ GUARDED_BY(mutex_);
};

// What the center tried to show, with the wall-clock time of each attempt.
struct Attempt {
  NotificationRequest request;
  // The flag the center passed to its delivered callback: false records an attempt that failed,
  // which still counts towards waitFor().
  bool shown;
  // Seconds since 1970 on the test's clock, or 0 in the test that does not look at times.
  double at;
};
class Shown : public testsupport::WaitableLog<Attempt> {
 public:
  // The qualified name is needed here and in waitFor(): these methods hide the base's, and a bare
  // waitFor(count, seconds) would call itself without end.
  void add(const NotificationRequest& request, bool shown, double at) { WaitableLog::add({request, shown, at}); }
  bool waitFor(std::size_t count, double seconds = 10) { return WaitableLog::waitFor(count, seconds); }
};

// With no time given the trigger stays empty, which makes the center show the notification at
// once; with one, the request waits as a reminder.
NotificationRequest request(const std::string& id, const std::string& title, const std::string& body,
                            std::optional<DateComponents> at = std::nullopt) {
  NotificationRequest r;
  r.identifier = id;
  r.content.title = title;
  r.content.body = body;
  r.content.defaultSound = true;
  if (at) r.trigger = platform::CalendarNotificationTrigger{*at, false};
  return r;
}

// Leaves the second unset, so the reminder is due from the start of its minute. Tests that need an
// exact second fill in DateComponents themselves.
DateComponents minute(int y, int mo, int d, int h, int mi) { return {y, mo, d, h, mi, std::nullopt}; }

// Returns once the center's queue has run everything posted to it before.
void drain(linuxp::DesktopNotificationCenter& center) {
  // The callback refers to this local promise, so the wait also keeps it alive until the answer
  // has come. Calling this on the center's own queue would block the queue that has to answer.
  std::promise<void> done;
  center.getNotificationSettings([&](platform::NotificationSettings) { done.set_value(); });
  done.get_future().wait();
}

// Blocks until the center has answered the add. An empty result says that the request was
// accepted, not that it was shown: showing is reported separately, through the delivered callback.
std::optional<platform::Error> add(linuxp::DesktopNotificationCenter& center, const NotificationRequest& r) {
  std::promise<std::optional<platform::Error>> done;
  center.addNotificationRequest(r, [&](std::optional<platform::Error> error) { done.set_value(error); });
  return done.get_future().get();
}

// Keeps the center's order, which the tests compare as well as the identifiers.
std::vector<std::string> pendingIds(linuxp::DesktopNotificationCenter& center) {
  std::vector<std::string> ids;
  for (const auto& r : center.pendingNotificationRequests()) ids.push_back(r.identifier);
  return ids;
}

// Holds what outlives a single center: the data folder, the clock, the zone and the log of
// attempts. A test stages a relaunch by destroying one center and making another from the same
// members, so counts in the log run on across launches.
class NotificationCenter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // The subfolder is named but not created, so that the center has to make it and a test can
    // check the mode it was given.
    data = dir.path() + "/data";
  }

  // The daemon, started on first use. Skips when its programs are not installed.
  peers::NotificationDaemon* daemon() {
    // A failed start leaves daemon_ null, so the next call tries again. The failure is recorded
    // without ending the test, because ASSERT macros cannot be used in a function that returns a
    // value; NEED_DAEMON then stops the test on the null pointer.
    if (!daemon_) {
      std::string problem;
      daemon_ = peers::NotificationDaemon::start(&problem);
      if (!daemon_) ADD_FAILURE() << problem;
    }
    return daemon_.get();
  }

  linuxp::DesktopNotificationOptions options(linuxp::NotificationPermissionPreset preset) {
    linuxp::DesktopNotificationOptions o;
    o.dataDirectory = data;
    o.preset = preset;
    o.desktopEntry = "com.kestrane.Platform";
    // Reads daemon_ without starting it, so NEED_DAEMON has to come before options(). Otherwise
    // the address names a socket that does not exist in the test's folder, which keeps the center
    // away from the user's real session bus.
    o.busAddress = daemon_ ? daemon_->address() : "unix:path=" + dir.path() + "/no-bus";
    o.clock = clock;
    // Both callbacks copy the shared pointers instead of capturing the fixture. They may run on
    // the center's queue, and a test may point the fixture's shown at another log in the meantime.
    o.currentCalendar = [zone = zone] { return zone->calendar(); };
    o.delivered = [shown = shown, clock = clock](const NotificationRequest& r, bool ok) {
      shown->add(r, ok, clock->now().secondsSince1970);
    };
    return o;
  }

  peers::TempDir dir{"kestrane-notify"};
  std::string data;
  std::shared_ptr<RunningClock> clock = std::make_shared<RunningClock>(utc(2026, 3, 1, 9, 0));
  std::shared_ptr<Zone> zone = std::make_shared<Zone>("UTC");
  std::shared_ptr<Shown> shown = std::make_shared<Shown>();
  std::unique_ptr<peers::NotificationDaemon> daemon_;
};

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE work by returning from the
// function they stand in, which must be the test body itself. The programs are checked first, so a
// machine without them skips where a daemon that fails to start is an error.
#define NEED_DAEMON()                                                                                          \
  do {                                                                                                         \
    if (auto missing = peers::missingPrograms({DBUS_RUN_SESSION, DEBIAN_PYTHON3}); !missing.empty())           \
      GTEST_SKIP() << "not installed: " << missing << " (./dev setup installs dbus-daemon, python3-dbusmock)"; \
    ASSERT_TRUE(daemon());                                                                                     \
  } while (0)

TEST_F(NotificationCenter, ANotificationReachesTheDaemonWithItsTitleBodyAndSound) {
  NEED_DAEMON();
  auto center = linuxp::makeDesktopNotificationCenter(options(linuxp::NotificationPermissionPreset::Granted));
  EXPECT_EQ(add(*center, request("tag-1", "Meeting", "Tea & cake <b>at</b> 5")), std::nullopt);
  // The same identifier again replaces the notification on screen.
  EXPECT_EQ(add(*center, request("tag-1", "Meeting moved", "at 6")), std::nullopt);
  auto quiet = request("quiet", "No sound", "");
  // Has its own identifier, so it arrives as a third notification and does not replace the one
  // before it.
  quiet.content.defaultSound = false;
  EXPECT_EQ(add(*center, quiet), std::nullopt);
  // The adds have returned by now, but the daemon's record is read over the bus, so the test waits
  // for the calls to appear there.
  ASSERT_TRUE(daemon_->waitForCalls(3, 10));

  auto calls = daemon_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].appName, "Kestrane");
  EXPECT_EQ(calls[0].summary, "Meeting");
  // The daemon reads markup in bodies: the text must arrive as text.
  EXPECT_EQ(calls[0].body, "Tea &amp; cake &lt;b&gt;at&lt;/b&gt; 5");
  EXPECT_EQ(calls[0].hints["sound-name"], "message-new-instant");
  EXPECT_EQ(calls[0].hints["desktop-entry"], "com.kestrane.Platform");
  // In the desktop notification protocol 0 asks for a new notification, and another value names
  // the one to replace.
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[1].summary, "Meeting moved");
  EXPECT_EQ(calls[1].replacesId, 1u);  // the daemon's id for the first
  EXPECT_EQ(calls[2].hints.count("sound-name"), 0u);
  // The hint is a boolean on the bus; calls() turns hints that are not strings into their printed
  // form, hence the text "true".
  EXPECT_EQ(calls[2].hints["suppress-sound"], "true");
  ASSERT_TRUE(shown->waitFor(3));
  for (const auto& attempt : shown->all()) EXPECT_TRUE(attempt.shown) << attempt.request.identifier;
}

TEST_F(NotificationCenter, AReminderIsShownWhenTheWallClockInTheZoneReachesItsMinuteAndNotBefore) {
  NEED_DAEMON();
  zone->set("Asia/Riyadh");
  // Riyadh is three hours ahead of UTC, so 12:30 there is 09:30 UTC. Starting 1.2 seconds early
  // leaves time to check that the reminder is pending and not yet shown.
  clock->set(utc(2026, 3, 1, 9, 29, 58.8));  // 12:29:58.8 in Riyadh
  auto center = linuxp::makeDesktopNotificationCenter(options(linuxp::NotificationPermissionPreset::Granted));
  EXPECT_EQ(add(*center, request("r1", "Reminder", "Call back", minute(2026, 3, 1, 12, 30))), std::nullopt);
  drain(*center);
  EXPECT_EQ(pendingIds(*center), std::vector<std::string>{"r1"});
  EXPECT_TRUE(shown->all().empty());

  ASSERT_TRUE(shown->waitFor(1));
  // Compares the clock's reading at the attempt with the due instant: a reminder shown even a
  // fraction early fails here.
  EXPECT_GE(shown->all()[0].at, utc(2026, 3, 1, 9, 30));
  ASSERT_TRUE(daemon_->waitForCalls(1, 10));
  auto calls = daemon_->calls();
  EXPECT_EQ(calls[0].summary, "Reminder");
  EXPECT_EQ(calls[0].body, "Call back");
  // Once shown, a reminder leaves the pending list.
  EXPECT_TRUE(pendingIds(*center).empty());
}

TEST_F(NotificationCenter, ACancelledReminderIsNeverShown) {
  NEED_DAEMON();
  clock->set(utc(2026, 3, 1, 9, 29, 59));
  auto center = linuxp::makeDesktopNotificationCenter(options(linuxp::NotificationPermissionPreset::Granted));
  add(*center, request("cancel-me", "Cancelled", "", minute(2026, 3, 1, 9, 30)));
  // Falls due in the same minute as the cancelled one and was added after it. Its arrival shows
  // that the minute was handled, so the test need not sleep for some guessed time to prove that
  // nothing came.
  add(*center, request("witness", "Witness", "", minute(2026, 3, 1, 9, 30)));
  // The unknown identifier checks that it does not disturb the removal of the known one.
  center->removePendingNotificationRequests({"cancel-me", "no-such-id"});

  ASSERT_TRUE(shown->waitFor(1));
  ASSERT_TRUE(daemon_->waitForCalls(1, 10));
  // Lets work already posted to the center's queue finish, so that a late second notification
  // would be counted below.
  drain(*center);
  auto calls = daemon_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Witness");
  EXPECT_EQ(shown->all().size(), 1u);
}

TEST_F(NotificationCenter, AReminderThatFellDueWhileClosedIsShownOnceAtTheNextLaunch) {
  NEED_DAEMON();
  {
    auto first = linuxp::makeDesktopNotificationCenter(options(linuxp::NotificationPermissionPreset::Granted));
    add(*first, request("r", "Old text", "", minute(2026, 3, 1, 9, 30)));
    // Replaces the first request under the same identifier, with a new text and a time ten minutes
    // later. The clock stands at 9:00, so neither time has come while this center lives.
    add(*first, request("r", "New text", "replaced", minute(2026, 3, 1, 9, 40)));
    add(*first, request("tomorrow", "Tomorrow", "", minute(2026, 3, 2, 9, 0)));
    drain(*first);
    EXPECT_EQ(pendingIds(*first), (std::vector<std::string>{"r", "tomorrow"}));
  }
  struct stat st {};
  ASSERT_EQ(::stat((data + "/notifications.sqlite3").c_str(), &st), 0);
  // The reminders' texts are private, so the store must be readable and writable by its owner
  // alone, and the folder below likewise closed to others. The mask drops the file type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Moves past 9:40 while no center exists: "r" is now twenty minutes overdue, and "tomorrow"
  // still lies ahead.
  clock->set(utc(2026, 3, 1, 10, 0));
  {
    auto second = linuxp::makeDesktopNotificationCenter(options(linuxp::NotificationPermissionPreset::Kept));
    ASSERT_TRUE(shown->waitFor(1));
    ASSERT_TRUE(daemon_->waitForCalls(1, 10));
    EXPECT_EQ(daemon_->calls()[0].summary, "New text");
    EXPECT_EQ(daemon_->calls()[0].body, "replaced");
    EXPECT_EQ(pendingIds(*second), std::vector<std::string>{"tomorrow"});
  }
  {
    auto third = linuxp::makeDesktopNotificationCenter(options(linuxp::NotificationPermissionPreset::Kept));
    drain(*third);  // the start's computation has run and handed over what it found due
    // Has no trigger, so it is shown at once. Had the third launch found "r" due again, that call
    // would have come before this one and taken index 1.
    add(*third, request("witness", "Witness", ""));
    // The log is shared by the launches: one attempt from the second center and one from this.
    ASSERT_TRUE(shown->waitFor(2));
    ASSERT_TRUE(daemon_->waitForCalls(2, 10));
    auto calls = daemon_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].summary, "Witness");  // and not the reminder a second time
  }
}

TEST_F(NotificationCenter, ReminderTimesFollowAClockThatIsSetAndAZoneThatChanges) {
  struct Case {
    const char* what;
    std::string zoneAtStart;
    double clockAtStart;
    DateComponents at;
    // Runs while the center is live and the reminder is pending.
    std::function<void(RunningClock&, Zone&)> change;
  };
  // In both cases the reminder is far off until the change. The first waits 90 minutes, from 8:00
  // to 9:30, and has half a second left once the clock is set. The second waits for 12:30 in UTC,
  // three hours away, but the same instant reads 12:29:59.5 in Riyadh.
  const std::vector<Case> cases = {
      {"clock set forward to just before the minute", "UTC", utc(2026, 3, 1, 8, 0), minute(2026, 3, 1, 9, 30),
       [](RunningClock& c, Zone&) { c.set(utc(2026, 3, 1, 9, 29, 59.5)); }},
      {"zone moved three hours east", "UTC", utc(2026, 3, 1, 9, 29, 59.5), minute(2026, 3, 1, 12, 30),
       [](RunningClock&, Zone& z) { z.set("Asia/Riyadh"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto shownHere = std::make_shared<Shown>();
    // Set before options() copies the pointer, so each case has its own log and an attempt from
    // the previous center cannot satisfy this one's wait.
    shown = shownHere;
    zone->set(c.zoneAtStart);
    clock->set(c.clockAtStart);
    auto o = options(linuxp::NotificationPermissionPreset::Granted);
    o.dataDirectory.clear();
    // Short enough for several rechecks within the five seconds allowed below.
    o.recheckSeconds = 0.3;
    auto center = linuxp::makeDesktopNotificationCenter(std::move(o));
    add(*center, request("r", "Reminder", "", c.at));
    drain(*center);
    EXPECT_TRUE(shownHere->all().empty());
    c.change(*clock, *zone);  // the center is not told: its recheck must notice
    EXPECT_TRUE(shownHere->waitFor(1, 5));
  }
}

TEST_F(NotificationCenter, ThePromptsAnswerIsKeptAcrossLaunchesAndAskedForOnce) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "allowed" : "refused");
    // A folder for each round: the answer kept in the first would otherwise already be there in
    // the second, and nothing would be asked.
    peers::TempDir here("kestrane-permission");
    data = here.path();
    std::atomic<int> prompts{0};
    // Carries the reply function out of the prompt to the test thread, so that the question stays
    // open for as long as the test wants.
    std::promise<std::function<void(bool)>> asked;
    auto o = options(linuxp::NotificationPermissionPreset::Ask);
    o.promptQueue = linuxp::makeSerialQueue("test-main");
    o.prompt = [&](std::function<void(bool)> reply) {
      // Setting a promise twice throws, so a second prompt is only counted here and then caught by
      // the check on prompts.
      if (prompts++ == 0) asked.set_value(std::move(reply));
    };
    auto center = linuxp::makeDesktopNotificationCenter(std::move(o));

    std::promise<bool> firstAnswer, secondAnswer;
    center->requestAuthorization(7, [&](bool granted, std::optional<platform::Error> error) {
      EXPECT_FALSE(error);
      firstAnswer.set_value(granted);
    });
    // Made while the first request has no answer yet: both callers must get the one answer from a
    // single prompt.
    center->requestAuthorization(
        7, [&](bool granted, std::optional<platform::Error>) { secondAnswer.set_value(granted); });
    auto reply = asked.get_future().get();
    // While the question is open nothing may be shown.
    auto refused = add(*center, request("early", "Too early", ""));
    ASSERT_TRUE(refused);
    // Code 1 in this domain is the platform's "notifications not allowed".
    EXPECT_EQ(refused->domain, "UNErrorDomain");
    EXPECT_EQ(refused->code, 1);
    // Answers from a thread that belongs neither to the prompt's queue nor to the center, as a
    // reply may come from anywhere.
    std::thread([reply, answer] { reply(answer); }).join();
    EXPECT_EQ(firstAnswer.get_future().get(), answer);
    EXPECT_EQ(secondAnswer.get_future().get(), answer);
    EXPECT_EQ(prompts.load(), 1);
    // Ends the first center before the next one opens the same folder, so the answer can reach the
    // second launch through the store.
    center.reset();

    auto next = options(linuxp::NotificationPermissionPreset::Kept);
    // Replies with the opposite of the kept answer, so a center that asked again would be caught
    // by the value as well as by the count.
    next.prompt = [&](std::function<void(bool)> reply) {
      ++prompts;
      reply(!answer);
    };
    auto relaunched = linuxp::makeDesktopNotificationCenter(std::move(next));
    std::promise<bool> kept;
    relaunched->requestAuthorization(7, [&](bool granted, std::optional<platform::Error>) { kept.set_value(granted); });
    EXPECT_EQ(kept.get_future().get(), answer);
    EXPECT_EQ(prompts.load(), 1);
    EXPECT_EQ(relaunched->authorizationStatus(),
              answer ? platform::UNAuthorizationStatusAuthorized : platform::UNAuthorizationStatusDenied);
    // An error is expected exactly when the kept answer was a refusal.
    EXPECT_EQ(add(*relaunched, request("after", "After", "")).has_value(), !answer);
    relaunched.reset();

    // "ask" forgets the answer.
    auto asking = linuxp::makeDesktopNotificationCenter(options(linuxp::NotificationPermissionPreset::Ask));
    EXPECT_EQ(asking->authorizationStatus(), platform::UNAuthorizationStatusNotDetermined);
  }
}

TEST_F(NotificationCenter, WithoutANotificationServiceShowingFailsQuietlyAndRemindersAreStillKept) {
  struct Case {
    const char* what;
    bool busWithoutService;
  };
  for (const Case& c : {Case{"no bus at all", false}, Case{"a bus without the service", true}}) {
    SCOPED_TRACE(c.what);
    // Declared before the center, so that the private bus is destroyed after it.
    std::unique_ptr<peers::NotificationDaemon> bus;
    // This test never calls daemon(), so the address here leads to no socket; that is the first
    // case as it stands. The second replaces it with a bus on which nobody owns the notification
    // service.
    auto o = options(linuxp::NotificationPermissionPreset::Granted);
    if (c.busWithoutService) {
      if (auto missing = peers::missingPrograms({DBUS_RUN_SESSION}); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
      std::string problem;
      bus = peers::NotificationDaemon::start(&problem, false);
      ASSERT_TRUE(bus) << problem;
      o.busAddress = bus->address();
    }
    auto attempts = std::make_shared<Shown>();
    o.delivered = [attempts](const NotificationRequest& r, bool ok) { attempts->add(r, ok, 0); };
    peers::TempDir here("kestrane-no-service");
    o.dataDirectory = here.path();
    auto center = linuxp::makeDesktopNotificationCenter(o);
    // Accepted even though it cannot be shown: the failure appears as a false flag in the log, not
    // as an error to the caller.
    EXPECT_EQ(add(*center, request("now", "Now", "")), std::nullopt);
    EXPECT_EQ(add(*center, request("later", "Later", "", minute(2026, 3, 2, 9, 0))), std::nullopt);
    ASSERT_TRUE(attempts->waitFor(1));
    EXPECT_FALSE(attempts->all()[0].shown);
    center.reset();
    // The options were passed as a copy the first time, so the same folder and address serve the
    // relaunch.
    auto relaunched = linuxp::makeDesktopNotificationCenter(o);
    // The notification whose showing failed is not kept for another try, while the reminder for
    // the next day is.
    EXPECT_EQ(pendingIds(*relaunched), std::vector<std::string>{"later"});
  }
}

// A burst of reminders, each added as the app adds one (the settings query
// first, the add in its answer on the center's queue), then the app quits at
// once: every reminder handed to the center is in the store at the next launch,
// in the order added (a replaced one at the end, a removed one gone).
TEST_F(NotificationCenter, ABurstOfRemindersIsStoredWholeWhenTheAppQuitsRightAfter) {
  struct Case {
    const char* what;
    bool throughSettings;  // false: the adds were made directly, and the center is just released
  };
  for (const Case& c : {Case{"settings answers still queued at quit", true}, Case{"adds made, then released", false}}) {
    SCOPED_TRACE(c.what);
    peers::TempDir here("kestrane-burst");
    auto o = options(linuxp::NotificationPermissionPreset::Granted);
    o.dataDirectory = here.path();
    constexpr int kCount = 3000;
    std::vector<std::string> expected;
    {
      auto center = linuxp::makeDesktopNotificationCenter(o);
      // The center's queue is busy for a while, so the answers are still queued
      // when the app quits.
      if (c.throughSettings)
        center->getNotificationSettings(
            [](platform::NotificationSettings) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
      auto schedule = [&](const NotificationRequest& r) {
        // Adds in the caller's thread with no completion, so nothing here waits for the store.
        if (!c.throughSettings) return center->addNotificationRequest(r, nullptr);
        // The answer holds the center, as the app's does.
        center->getNotificationSettings(
            [center, r](platform::NotificationSettings) { center->addNotificationRequest(r, nullptr); });
      };
      // The days run from 2 to 21 March and the clock stands at 1 March, so no reminder falls due
      // during the test.
      for (int i = 0; i < kCount; ++i)
        schedule(request("r" + std::to_string(i), "Reminder", std::to_string(i), minute(2026, 3, 2 + i % 20, 9, 0)));
      schedule(request("r5", "Replaced", "", minute(2026, 3, 3, 9, 0)));
      if (c.throughSettings) {
        // Sent the same way as the adds, so that it comes after the one for r7 and finds something
        // to remove.
        center->getNotificationSettings(
            [center](platform::NotificationSettings) { center->removePendingNotificationRequests({"r7"}); });
        // The queued answers each hold a reference, so dropping the test's own pointer would not
        // end the center at this point. finish() has to see the queued adds into the store before
        // the relaunch reads it.
        center->finish();  // what the host does at quit
      } else {
        center->removePendingNotificationRequests({"r7"});
      }
    }
    for (int i = 0; i < kCount; ++i)
      if (i != 5 && i != 7) expected.push_back("r" + std::to_string(i));
    // Replacing r5 moved it behind the others. With r7 gone that makes 2999 entries.
    expected.push_back("r5");
    auto relaunched = linuxp::makeDesktopNotificationCenter(o);
    EXPECT_EQ(pendingIds(*relaunched), expected);
    auto pending = relaunched->pendingNotificationRequests();
    // back() on an empty list is undefined, so the test stops here if nothing was stored.
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back().content.title, "Replaced");
  }
}

// Tests the calculation alone, with no center or clock. A time that the zone skips counts as
// reached at the jump: in Berlin 02:00 becomes 03:00 at 01:00 UTC on 29 March 2026, so 02:30
// yields 01:00 UTC.
TEST(ReminderTime, TheFirstInstantTheWallClockShowsTheComponentsAcrossZoneChanges) {
  struct Case {
    const char* what;
    const char* zone;
    DateComponents at;
    // The search starts here, and earlier instants do not count. New York shows 01:30 on 1
    // November at 05:30 and at 06:30 UTC; from 06:10 the second is the one left. A time wholly in
    // the past yields this value itself.
    double from;
    // Empty when the components name no instant, because a needed field is absent or the date or
    // hour does not exist.
    std::optional<double> expected;
  };
  const double early = utc(2026, 1, 1, 0, 0);
  // For a time shown twice the first is expected: Berlin shows 02:30 on 25 October at 00:30 UTC,
  // still two hours ahead, and again at 01:30 UTC. The cases starting just before a change check
  // that a near start gives the same result as one months earlier.
  const std::vector<Case> cases = {
      {"plain offset", "Asia/Riyadh", minute(2026, 3, 1, 12, 30), early, utc(2026, 3, 1, 9, 30)},
      {"a second that is given counts", "Asia/Riyadh", {2026, 3, 1, 12, 30, 15}, early, utc(2026, 3, 1, 9, 30, 15)},
      {"summer time", "Europe/Berlin", minute(2026, 7, 1, 9, 0), early, utc(2026, 7, 1, 7, 0)},
      {"skipped by the spring-forward: at the jump", "Europe/Berlin", minute(2026, 3, 29, 2, 30), early,
       utc(2026, 3, 29, 1, 0)},
      {"repeated by the fall-back: the first time", "Europe/Berlin", minute(2026, 10, 25, 2, 30), early,
       utc(2026, 10, 25, 0, 30)},
      {"five minutes before the fall-back", "Europe/Berlin", minute(2026, 10, 25, 2, 55), early,
       utc(2026, 10, 25, 0, 55)},
      {"five minutes before the fall-back, from just before", "Europe/Berlin", minute(2026, 10, 25, 2, 55),
       utc(2026, 10, 25, 0, 20), utc(2026, 10, 25, 0, 55)},
      {"skipped by the spring-forward, from just before", "Europe/Berlin", minute(2026, 3, 29, 2, 30),
       utc(2026, 3, 29, 0, 40), utc(2026, 3, 29, 1, 0)},
      {"the hour after the fall-back", "Europe/Berlin", minute(2026, 10, 25, 3, 0), early, utc(2026, 10, 25, 2, 0)},
      {"half-hour daylight saving, skipped", "Australia/Lord_Howe", minute(2026, 10, 4, 2, 15), early,
       utc(2026, 10, 3, 15, 30)},
      {"from inside the repeated hour: the second time", "America/New_York", minute(2026, 11, 1, 1, 30),
       utc(2026, 11, 1, 6, 10), utc(2026, 11, 1, 6, 30)},
      {"already past: at once", "UTC", minute(2026, 3, 1, 9, 30), utc(2026, 3, 1, 9, 30, 0.5),
       utc(2026, 3, 1, 9, 30, 0.5)},
      {"no minute", "UTC", {2026, 3, 1, 9, std::nullopt, std::nullopt}, early, std::nullopt},
      {"no year", "UTC", {std::nullopt, 3, 1, 9, 30, std::nullopt}, early, std::nullopt},
      {"no such day", "UTC", minute(2026, 2, 30, 9, 30), early, std::nullopt},
      {"no such hour", "UTC", minute(2026, 3, 1, 24, 0), early, std::nullopt},
  };
  for (const auto& c : cases) {
    auto calendar = linuxp::makeGLibCalendar(c.zone);
    ASSERT_TRUE(calendar) << c.zone;
    auto got = linuxp::firstInstantReaching(*calendar, c.at, c.from);
    // Ends the test on a mismatch, so the expected value is read below only when both sides have
    // one.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    // Instants are sums of calendar fields in seconds: compare to a microsecond, not bit for bit.
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-6) << c.what;
    }
  }
}

}  // namespace
