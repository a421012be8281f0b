// The desktop's user-notification centre: the kept authorization status and
// pending reminders in SQLite, reminders timed on the centre's queue, and
// notifications shown through the desktop's notification service.
//
// The store, <dataDir>/notifications.sqlite3:
//   settings(key TEXT PRIMARY KEY, value INTEGER)   "authorizationStatus"
//   pending(identifier TEXT PRIMARY KEY, title, body, sound, year, month, day,
//           hour, minute, second, repeats)          unset components are NULL
// Pending rows come back in the order they were added (a replaced row is added
// anew). One connection, used under the centre's mutex.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "DesktopServices.h"
#include "FreedesktopNotifications.h"
#include "LinuxServices.h"
#include "ReminderTime.h"
#include "SqliteStatement.h"

namespace linuxp {

namespace {

using platform::NotificationRequest;

constexpr const char* kStatusKey = "authorizationStatus";

bool allowsNotifications(std::int64_t status) {
  return status == platform::UNAuthorizationStatusAuthorized || status == platform::UNAuthorizationStatusProvisional ||
         status == platform::UNAuthorizationStatusEphemeral;
}

platform::Error notAllowedError() {
  return {"UNErrorDomain", 1, {{"NSLocalizedDescription", "Notifications are not allowed for this application"}}, {}};
}

class NotificationStore {
 public:
  explicit NotificationStore(const std::string& dataDir) {
    if (dataDir.empty() || !ensurePrivateDirectory(dataDir)) return;
    const std::string path = dataDir + "/notifications.sqlite3";
    // Created 0600 before SQLite opens it: its journal takes the file's mode.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat st {};
    bool usable =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ((st.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    if (!usable || sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      close();
      return;
    }
    sqlite3_busy_timeout(db_, 2000);
    if (!exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value INTEGER NOT NULL)") ||
        !exec("CREATE TABLE IF NOT EXISTS pending (identifier TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT "
              "NULL, sound INTEGER NOT NULL, year INTEGER, month INTEGER, day INTEGER, hour INTEGER, minute INTEGER, "
              "second INTEGER, repeats INTEGER NOT NULL)"))
      close();  // not a store of ours: leave the file as it is
  }
  ~NotificationStore() { close(); }
  NotificationStore(const NotificationStore&) = delete;
  NotificationStore& operator=(const NotificationStore&) = delete;

  std::optional<std::int64_t> authorizationStatus() {
    SqliteStatement s(db_, "SELECT value FROM settings WHERE key = ?");
    s.bind(1, std::string(kStatusKey));
    if (!s.step()) return std::nullopt;
    return s.integer(0);
  }

  void setAuthorizationStatus(std::int64_t status) {
    SqliteStatement s(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
    s.bind(1, std::string(kStatusKey));
    s.bind(2, status);
    s.run();
  }

  std::vector<NotificationRequest> pending() {
    std::vector<NotificationRequest> out;
    SqliteStatement s(db_,
                "SELECT identifier, title, body, sound, year, month, day, hour, minute, second, repeats FROM pending "
                "ORDER BY rowid");
    while (s.step()) {
      NotificationRequest r;
      r.identifier = s.text(0);
      r.content.title = s.text(1);
      r.content.body = s.text(2);
      r.content.defaultSound = s.integer(3) != 0;
      platform::CalendarNotificationTrigger trigger;
      auto& c = trigger.dateComponents;
      c.year = s.optionalInt(4);
      c.month = s.optionalInt(5);
      c.day = s.optionalInt(6);
      c.hour = s.optionalInt(7);
      c.minute = s.optionalInt(8);
      c.second = s.optionalInt(9);
      trigger.repeats = s.integer(10) != 0;
      r.trigger = trigger;
      out.push_back(std::move(r));
    }
    return out;
  }

  void put(const NotificationRequest& r) {
    if (!r.trigger) return;
    // REPLACE deletes the old row first, so a replacement goes to the end of the order.
    SqliteStatement s(db_,
                "INSERT OR REPLACE INTO pending (identifier, title, body, sound, year, month, day, hour, minute, "
                "second, repeats) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const auto& c = r.trigger->dateComponents;
    s.bind(1, r.identifier);
    s.bind(2, r.content.title);
    s.bind(3, r.content.body);
    s.bind(4, std::int64_t{r.content.defaultSound ? 1 : 0});
    s.bind(5, c.year);
    s.bind(6, c.month);
    s.bind(7, c.day);
    s.bind(8, c.hour);
    s.bind(9, c.minute);
    s.bind(10, c.second);
    s.bind(11, std::int64_t{r.trigger->repeats ? 1 : 0});
    s.run();
  }

  void remove(const std::string& identifier) {
    SqliteStatement s(db_, "DELETE FROM pending WHERE identifier = ?");
    s.bind(1, identifier);
    s.run();
  }

 private:
  bool exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  void close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3* db_ = nullptr;
};

class SystemClock : public platform::Clock {
 public:
  platform::Date now() override {
    using namespace std::chrono;
    return {duration<double>(system_clock::now().time_since_epoch()).count()};
  }
};

// The calendar of the zone the system is in now. GLib reads TZ and /etc/localtime
// afresh for a null identifier, where g_time_zone_new_local() would keep the zone
// it first saw for the life of the process.
std::shared_ptr<platform::Calendar> systemZoneCalendar() {
  GTimeZone* zone = g_time_zone_new_identifier(nullptr);
  const char* id = zone ? g_time_zone_get_identifier(zone) : nullptr;
  auto calendar = makeGLibCalendar(id && *id ? id : "UTC");
  if (zone) g_time_zone_unref(zone);
  return calendar ? calendar : makeGLibCalendar("UTC");
}

class Centre : public DesktopNotificationCenter, public std::enable_shared_from_this<Centre> {
 public:
  explicit Centre(DesktopNotificationOptions options)
      : options_(std::move(options)),
        store_(options_.dataDirectory),
        notifier_(std::make_shared<FreedesktopNotifications>(FreedesktopNotifications::Options{
            options_.appName, options_.appIcon, options_.desktopEntry, options_.busAddress})) {
    if (!options_.queue) options_.queue = makeSerialQueue("kestrane-notify");
    if (!options_.promptQueue) options_.promptQueue = options_.queue;
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    if (!options_.currentCalendar) options_.currentCalendar = systemZoneCalendar;
    if (!(options_.recheckSeconds > 0)) options_.recheckSeconds = 30;
    deliveryQueue_ = makeSerialQueue("kestrane-show");

    std::optional<std::int64_t> preset;
    switch (options_.preset) {
      case NotificationPermissionPreset::Kept:
        break;
      case NotificationPermissionPreset::Granted:
        preset = platform::UNAuthorizationStatusAuthorized;
        break;
      case NotificationPermissionPreset::Denied:
        preset = platform::UNAuthorizationStatusDenied;
        break;
      case NotificationPermissionPreset::Ask:
        preset = platform::UNAuthorizationStatusNotDetermined;
        break;
    }
    if (preset) store_.setAuthorizationStatus(*preset);
    status_ = preset ? *preset : store_.authorizationStatus().value_or(platform::UNAuthorizationStatusNotDetermined);
    pending_ = store_.pending();
  }

  void start() { scheduleCompute(); }

  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override {
    platform::NotificationSettings settings{authorizationStatus()};
    options_.queue->async([completion = std::move(completion), settings] {
      if (completion) completion(settings);
    });
  }

  void requestAuthorization(std::uint64_t,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override {
    std::unique_lock lock(mutex_);
    if (status_ != platform::UNAuthorizationStatusNotDetermined || !options_.prompt) {
      const bool granted = allowsNotifications(status_);
      lock.unlock();
      options_.queue->async([completion = std::move(completion), granted] {
        if (completion) completion(granted, std::nullopt);
      });
      return;
    }
    waiting_.push_back(std::move(completion));
    if (prompting_) return;
    prompting_ = true;
    lock.unlock();

    std::weak_ptr<Centre> weak = weak_from_this();
    options_.promptQueue->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      auto once = std::make_shared<std::atomic<bool>>(false);
      auto prompt = self->options_.prompt;
      self.reset();
      prompt([weak, once](bool granted) {
        if (once->exchange(true)) return;
        if (auto self = weak.lock()) self->answered(granted);
      });
    });
  }

  void addNotificationRequest(const NotificationRequest& request,
                              std::function<void(std::optional<platform::Error>)> completion) override {
    std::optional<platform::Error> error;
    {
      std::lock_guard lock(mutex_);
      if (!allowsNotifications(status_)) {
        error = notAllowedError();
      } else {
        erasePending(request.identifier);
        if (request.trigger) {
          pending_.push_back(request);
          store_.put(request);
        }
      }
    }
    if (!error) request.trigger ? scheduleCompute() : show(request);
    if (completion) options_.queue->async([completion = std::move(completion), error] { completion(error); });
  }

  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override {
    std::lock_guard lock(mutex_);
    for (const auto& identifier : identifiers) erasePending(identifier);
  }

  std::int64_t authorizationStatus() override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::vector<NotificationRequest> pendingNotificationRequests() override {
    std::lock_guard lock(mutex_);
    return pending_;
  }

  void clockOrTimeZoneChanged() override { scheduleCompute(); }

 private:
  void answered(bool granted) {
    std::vector<std::function<void(bool, std::optional<platform::Error>)>> waiting;
    {
      std::lock_guard lock(mutex_);
      status_ = granted ? platform::UNAuthorizationStatusAuthorized : platform::UNAuthorizationStatusDenied;
      store_.setAuthorizationStatus(status_);
      prompting_ = false;
      waiting.swap(waiting_);
    }
    for (auto& completion : waiting)
      options_.queue->async([completion = std::move(completion), granted] {
        if (completion) completion(granted, std::nullopt);
      });
  }

  // With mutex_ held.
  void erasePending(const std::string& identifier) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const NotificationRequest& r) { return r.identifier == identifier; }),
                   pending_.end());
    store_.remove(identifier);
  }

  void show(const NotificationRequest& request) {
    deliveryQueue_->async([notifier = notifier_, delivered = options_.delivered, request] {
      const bool shown = notifier->show(request);
      if (delivered) delivered(request, shown);
    });
  }

  void scheduleCompute() {
    std::weak_ptr<Centre> weak = weak_from_this();
    options_.queue->async([weak] {
      if (auto self = weak.lock()) self->compute();
    });
  }

  // On the queue: shows the reminders that are due and arms one timer for the
  // next, never further off than the recheck time. The timer runs on the
  // monotonic clock, which neither follows a clock that is set nor runs while the
  // machine sleeps: the recheck bounds how late either makes a reminder.
  void compute() {
    const double now = options_.clock->now().secondsSince1970;
    auto calendar = options_.currentCalendar();
    std::vector<NotificationRequest> due;
    std::optional<double> next;
    std::uint64_t generation = 0;
    bool waitingForZone = false;
    {
      std::lock_guard lock(mutex_);
      generation = ++generation_;
      for (auto it = pending_.begin(); it != pending_.end();) {
        std::optional<double> when;
        if (calendar) when = firstInstantReaching(*calendar, it->trigger->dateComponents, now);
        if (when && *when <= now) {
          due.push_back(*it);
          store_.remove(it->identifier);
          it = pending_.erase(it);
          continue;
        }
        if (when && (!next || *when < *next)) next = when;
        ++it;
      }
      waitingForZone = !calendar && !pending_.empty();
    }
    for (const auto& request : due) show(request);
    if (!next && !waitingForZone) return;
    const double wait = next ? std::min(*next - now, options_.recheckSeconds) : options_.recheckSeconds;
    std::weak_ptr<Centre> weak = weak_from_this();
    options_.queue->after(wait, [weak, generation] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex_);
        if (generation != self->generation_) return;  // a later computation armed its own timer
      }
      self->compute();
    });
  }

  DesktopNotificationOptions options_;
  std::mutex mutex_;
  NotificationStore store_;
  std::int64_t status_ = platform::UNAuthorizationStatusNotDetermined;
  bool prompting_ = false;
  std::vector<std::function<void(bool, std::optional<platform::Error>)>> waiting_;
  std::vector<NotificationRequest> pending_;  // in the order added
  std::uint64_t generation_ = 0;
  std::shared_ptr<FreedesktopNotifications> notifier_;
  platform::QueueRef deliveryQueue_;  // showing may wait on the service: not on the completions' queue
};

}  // namespace

std::optional<NotificationPermissionPreset> notificationPermissionPresetFromText(std::string_view text) {
  if (text == "granted") return NotificationPermissionPreset::Granted;
  if (text == "denied") return NotificationPermissionPreset::Denied;
  if (text == "ask") return NotificationPermissionPreset::Ask;
  return std::nullopt;
}

std::shared_ptr<DesktopNotificationCenter> makeDesktopNotificationCenter(DesktopNotificationOptions options) {
  auto centre = std::make_shared<Centre>(std::move(options));
  centre->start();
  return centre;
}

}  // namespace linuxp
