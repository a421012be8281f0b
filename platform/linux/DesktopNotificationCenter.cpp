// The desktop's user-notification center: the kept authorization status and
// pending reminders in SQLite, reminders timed on the center's queue, and
// notifications shown through the desktop's notification service.
//
// The store, <dataDir>/notifications.sqlite3:
//   settings(key TEXT PRIMARY KEY, value INTEGER)   "authorizationStatus"
//   pending(identifier TEXT PRIMARY KEY, title, body, sound, year, month, day,
//           hour, minute, second, repeats)          unset components are NULL
// Pending rows come back in the order they were added (a replaced row is added
// anew). One connection, used only under the store's own lock. The file keeps a
// write-ahead log synced at checkpoints, so a change costs tens of
// microseconds, not a sync of the disk. Changes are queued in order under the
// center's lock and written right after it is released, by the call that made
// them (changes queued meanwhile by other threads go in the same transaction):
// when a call returns its change is in the store, and the lock the main thread
// takes for settings queries is never held over SQLite.
//
// In memory the reminders are indexed three ways (identifier, order added, due
// instant), so that adding, replacing and removing one cost O(log n) and each
// computation touches only the reminders that are new or due. Due instants are
// worked out in the zone of the calendar of the computation that found them and
// all again when that zone changes or the host says the clock or zone changed.
#include "DesktopNotificationCenter.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

#include "DataDirectory.h"
#include "FreedesktopNotifications.h"
#include "GLibCalendar.h"
#include "ReminderTime.h"
#include "SerialQueue.h"
#include "SqlitePrivateStore.h"
#include "SqliteStatement.h"
#include "SystemClock.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {

namespace {

using platform::NotificationRequest;

constexpr const char* kStatusKey = "authorizationStatus";
// How long a write waits for another connection's lock before it gives up.
constexpr int kBusyTimeoutMs = 2000;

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
    db_ = openPrivateSqliteStore(dataDir + "/notifications.sqlite3", kBusyTimeoutMs, OwnerWrite::Restore);
    if (!db_) return;
    if (exec("PRAGMA journal_mode=WAL")) exec("PRAGMA synchronous=NORMAL");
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
    SqliteStatement s(
        db_,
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

  // One transaction around `work` (a batch of changes costs one commit).
  template <typename Work>
  void transaction(Work&& work) {
    const bool open = exec("BEGIN IMMEDIATE");
    work();
    if (open && !exec("COMMIT")) exec("ROLLBACK");
  }

 private:
  bool exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  void close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3* db_ = nullptr;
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

// A change of the store, written behind in the order made.
struct PutPending {
  NotificationRequest request;
};
struct RemovePending {
  std::string identifier;
};
struct SetStatus {
  std::int64_t status;
};
using StoreChange = std::variant<PutPending, RemovePending, SetStatus>;

class Center : public DesktopNotificationCenter, public std::enable_shared_from_this<Center> {
 public:
  explicit Center(DesktopNotificationOptions options)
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
    for (auto& r : store_.pending()) insertPending(std::move(r));
  }

  ~Center() override { writeChanges(); }

  void start() { scheduleCompute(); }

  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override {
    platform::NotificationSettings settings{authorizationStatus()};
    options_.queue->async([completion = std::move(completion), settings] {
      if (completion) completion(settings);
    });
  }

  void requestAuthorization(std::uint64_t,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override {
    platform::MutexLock lock(mutex_);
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

    std::weak_ptr<Center> weak = weak_from_this();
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
    bool compute = false;
    {
      platform::MutexLock lock(mutex_);
      if (!allowsNotifications(status_)) {
        error = notAllowedError();
      } else {
        erasePending(request.identifier);
        if (request.trigger) {
          insertPending(request);
          record(PutPending{request});
          // One computation takes every reminder added before it runs.
          compute = !computeQueued_;
          computeQueued_ = true;
        }
      }
    }
    writeChanges();
    if (!error && !request.trigger) show(request);
    if (compute) scheduleCompute();
    if (completion) options_.queue->async([completion = std::move(completion), error] { completion(error); });
  }

  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override {
    {
      platform::MutexLock lock(mutex_);
      for (const auto& identifier : identifiers) erasePending(identifier);
    }
    writeChanges();
  }

  std::int64_t authorizationStatus() override {
    platform::MutexLock lock(mutex_);
    return status_;
  }

  std::vector<NotificationRequest> pendingNotificationRequests() override {
    platform::MutexLock lock(mutex_);
    std::vector<NotificationRequest> out;
    out.reserve(byOrder_.size());
    for (const auto& [seq, identifier] : byOrder_) out.push_back(pending_.at(identifier).request);
    return out;
  }

  void clockOrTimeZoneChanged() override {
    {
      platform::MutexLock lock(mutex_);
      dueZone_.reset();  // every due instant is worked out again
    }
    scheduleCompute();
  }

  void finish(double timeoutSeconds) override {
    // What was posted to the queue before (settings answers on their way to an
    // add) runs first; then every change made is written.
    struct Ran {
      platform::Mutex mutex;
      std::condition_variable_any changed;
      bool ran GUARDED_BY(mutex) = false;
    };
    auto state = std::make_shared<Ran>();
    options_.queue->async([state] {
      platform::MutexLock lock(state->mutex);
      state->ran = true;
      state->changed.notify_all();
    });
    {
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(std::max(0.0, std::min(timeoutSeconds, 1e9))));
      platform::MutexLock lock(state->mutex);
      while (!state->ran)
        if (state->changed.wait_until(state->mutex, deadline) == std::cv_status::timeout) break;
    }
    writeChanges();
  }

 private:
  struct Pending {
    NotificationRequest request;
    std::uint64_t seq = 0;
    // Worked out: the instant it comes, or none (it never comes).
    bool timed = false;
    std::optional<double> due;
  };

  void answered(bool granted) EXCLUDES(mutex_) {
    std::vector<std::function<void(bool, std::optional<platform::Error>)>> waiting;
    {
      platform::MutexLock lock(mutex_);
      status_ = granted ? platform::UNAuthorizationStatusAuthorized : platform::UNAuthorizationStatusDenied;
      record(SetStatus{status_});
      prompting_ = false;
      waiting.swap(waiting_);
    }
    writeChanges();
    for (auto& completion : waiting)
      options_.queue->async([completion = std::move(completion), granted] {
        if (completion) completion(granted, std::nullopt);
      });
  }

  // Indexes a request that is not pending yet; its due instant is left to the
  // next computation.
  void insertPending(NotificationRequest request) REQUIRES(mutex_) {
    const std::uint64_t seq = ++lastSeq_;
    std::string identifier = request.identifier;
    byOrder_.emplace(seq, identifier);
    untimed_.push_back(seq);
    pending_[std::move(identifier)] = Pending{std::move(request), seq, false, std::nullopt};
  }

  // Takes a pending request out of the indexes (the store is the caller's to
  // change).
  void unindex(std::unordered_map<std::string, Pending>::iterator it) REQUIRES(mutex_) {
    if (it->second.due) byDue_.erase({*it->second.due, it->second.seq});
    byOrder_.erase(it->second.seq);
    pending_.erase(it);
  }

  void erasePending(const std::string& identifier) REQUIRES(mutex_) {
    auto it = pending_.find(identifier);
    if (it == pending_.end()) return;
    unindex(it);
    record(RemovePending{identifier});
  }

  // Queues a change, in order; the caller writes it with writeChanges() once it
  // released mutex_.
  void record(StoreChange change) REQUIRES(mutex_) EXCLUDES(changesMutex_) {
    platform::MutexLock lock(changesMutex_);
    changes_.push_back(std::move(change));
  }

  // Writes every queued change in one transaction. Never under mutex_.
  void writeChanges() EXCLUDES(mutex_, storeMutex_, changesMutex_) {
    platform::MutexLock storeLock(storeMutex_);
    std::vector<StoreChange> batch;
    {
      platform::MutexLock lock(changesMutex_);
      batch.swap(changes_);
    }
    if (batch.empty()) return;
    // Taken here, under storeMutex_: the body is a function of its own, which
    // the analysis sees holding nothing.
    NotificationStore* store = &store_;
    store->transaction([&] {
      for (const auto& change : batch) {
        if (const auto* put = std::get_if<PutPending>(&change))
          store->put(put->request);
        else if (const auto* remove = std::get_if<RemovePending>(&change))
          store->remove(remove->identifier);
        else
          store->setAuthorizationStatus(std::get<SetStatus>(change).status);
      }
    });
  }

  void show(const NotificationRequest& request) {
    deliveryQueue_->async([notifier = notifier_, delivered = options_.delivered, request] {
      const bool shown = notifier->show(request);
      if (delivered) delivered(request, shown);
    });
  }

  void scheduleCompute() {
    std::weak_ptr<Center> weak = weak_from_this();
    options_.queue->async([weak] {
      if (auto self = weak.lock()) self->compute();
    });
  }

  // On the queue: works out the due instants of the reminders that have none
  // yet (of all of them when the zone changed), shows those that are due, and
  // arms one timer for the next, never further off than the recheck time. The
  // timer runs on the monotonic clock, which neither follows a clock that is set
  // nor runs while the machine sleeps: the recheck bounds how late either makes a
  // reminder. The calendar work is done outside the lock.
  void compute() EXCLUDES(mutex_) {
    const double now = options_.clock->now().secondsSince1970;
    auto calendar = options_.currentCalendar();
    const std::string zone = calendar ? calendar->timeZoneName() : std::string();

    struct Work {
      std::uint64_t seq;
      platform::DateComponents components;
      std::optional<double> due;
    };
    std::vector<std::uint64_t> fresh;
    {
      platform::MutexLock lock(mutex_);
      computeQueued_ = false;
      if (calendar && dueZone_ != zone) {
        // Another zone: every reminder's instant is worked out again.
        byDue_.clear();
        untimed_.clear();
        for (auto& [identifier, p] : pending_) {
          p.timed = false;
          p.due.reset();
          untimed_.push_back(p.seq);
        }
        dueZone_ = zone;
      }
      if (calendar) fresh.swap(untimed_);
    }
    // A burst is worked through in slices, so that the lock is never held for
    // long: the main thread takes it for every settings query.
    constexpr std::size_t kSlice = 256;
    std::vector<Work> work;
    for (std::size_t from = 0; from < fresh.size(); from += kSlice) {
      const std::size_t to = std::min(fresh.size(), from + kSlice);
      work.clear();
      {
        platform::MutexLock lock(mutex_);
        for (std::size_t i = from; i < to; ++i) {
          auto order = byOrder_.find(fresh[i]);
          if (order == byOrder_.end()) continue;  // removed or replaced since
          work.push_back({fresh[i], pending_.at(order->second).request.trigger->dateComponents, std::nullopt});
        }
      }
      for (auto& w : work) w.due = firstInstantReaching(*calendar, w.components, now);
      platform::MutexLock lock(mutex_);
      if (dueZone_ != zone) {
        // The zone changed again while working: the next computation starts over.
        untimed_.insert(untimed_.end(), fresh.begin() + static_cast<std::ptrdiff_t>(to), fresh.end());
        for (const auto& w : work) untimed_.push_back(w.seq);
        break;
      }
      for (const auto& w : work) {
        auto order = byOrder_.find(w.seq);
        if (order == byOrder_.end()) continue;
        Pending& p = pending_.at(order->second);
        if (p.timed) continue;
        p.timed = true;
        p.due = w.due;
        if (p.due) byDue_.insert({*p.due, p.seq});
      }
    }

    std::vector<NotificationRequest> due;
    std::optional<double> next;
    std::uint64_t generation = 0;
    bool waitingForZone = false;
    for (bool more = true; more;) {
      platform::MutexLock lock(mutex_);
      for (std::size_t n = 0; n < kSlice && !byDue_.empty() && byDue_.begin()->first <= now; ++n) {
        const std::string identifier = byOrder_.at(byDue_.begin()->second);
        auto it = pending_.find(identifier);
        due.push_back(std::move(it->second.request));
        unindex(it);
        record(RemovePending{identifier});
      }
      more = !byDue_.empty() && byDue_.begin()->first <= now;
    }
    writeChanges();
    {
      platform::MutexLock lock(mutex_);
      generation = ++generation_;
      if (!byDue_.empty()) next = byDue_.begin()->first;
      waitingForZone = !calendar && !pending_.empty();
      if (!untimed_.empty() && calendar) waitingForZone = true;  // look again soon
    }
    for (const auto& request : due) show(request);
    if (!next && !waitingForZone) return;
    const double wait = next ? std::min(*next - now, options_.recheckSeconds) : options_.recheckSeconds;
    std::weak_ptr<Center> weak = weak_from_this();
    options_.queue->after(wait, [weak, generation] {
      auto self = weak.lock();
      if (!self) return;
      {
        platform::MutexLock lock(self->mutex_);
        if (generation != self->generation_) return;  // a later computation armed its own timer
      }
      self->compute();
    });
  }

  DesktopNotificationOptions options_;
  platform::Mutex mutex_;  // the state below; held briefly, never over SQLite or calendar work
  std::int64_t status_ GUARDED_BY(mutex_) = platform::UNAuthorizationStatusNotDetermined;
  bool prompting_ GUARDED_BY(mutex_) = false;
  std::vector<std::function<void(bool, std::optional<platform::Error>)>> waiting_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, Pending> pending_ GUARDED_BY(mutex_);  // by identifier
  std::map<std::uint64_t, std::string> byOrder_ GUARDED_BY(mutex_);      // order added -> identifier
  // (due instant, order added) of those that come
  std::set<std::pair<double, std::uint64_t>> byDue_ GUARDED_BY(mutex_);
  std::vector<std::uint64_t> untimed_ GUARDED_BY(mutex_);  // order added of those not worked out yet
  std::optional<std::string> dueZone_ GUARDED_BY(mutex_);  // the zone the due instants are worked out in
  std::uint64_t lastSeq_ GUARDED_BY(mutex_) = 0;
  bool computeQueued_ GUARDED_BY(mutex_) = false;
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;

  platform::Mutex changesMutex_;
  std::vector<StoreChange> changes_ GUARDED_BY(changesMutex_);
  platform::Mutex storeMutex_;  // one batch at a time
  NotificationStore store_ GUARDED_BY(storeMutex_);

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
  auto center = std::make_shared<Center>(std::move(options));
  center->start();
  return center;
}

}  // namespace linuxp
