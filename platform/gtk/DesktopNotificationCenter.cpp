/*
 * Holds notification requests until their calendar time comes and decides whether they may be
 * shown at all. Status, pending list, waiting completions and timer generation are shared between
 * threads under mutex_, while callbacks are posted to queues or run after the lock is released.
 * reschedule() is the centre of the flow: start, an add with a trigger, a clock change and its own
 * timer lead to it, and it delivers what is due and arms the next wake-up. A separate thread
 * watches for wall clock changes and only posts work to the queue.
 */
#include "DesktopNotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ReminderTime.h"

namespace gtkp {

std::shared_ptr<DesktopNotificationCenter> DesktopNotificationCenter::create(Options options) {
  std::shared_ptr<DesktopNotificationCenter> centre(new DesktopNotificationCenter(std::move(options)));
  // Runs after the shared_ptr exists because start() calls weak_from_this(), which would still be
  // empty inside the constructor.
  centre->start();
  return centre;
}

DesktopNotificationCenter::DesktopNotificationCenter(Options options)
    : options_(std::move(options)), store_(options_.dataDirectory) {
  // The function must return a reference the caller owns, since reschedule() unrefs the zone after
  // each use.
  if (!options_.zone) options_.zone = [] { return g_time_zone_new_identifier(nullptr); };
  // Written before the status is read back below, so that a preset takes the place of an earlier
  // answer.
  if (options_.presetStatus) store_.setAuthorizationStatus(*options_.presetStatus);
  status_ = store_.authorizationStatus().value_or(platform::UNAuthorizationStatusNotDetermined);
  pending_ = store_.pending();
}

DesktopNotificationCenter::~DesktopNotificationCenter() {
  // Writing to the eventfd wakes the watcher from its endless poll. The join must come before the
  // descriptors are closed, because the thread still uses both.
  if (stopFd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
  if (clockWatcher_.joinable()) clockWatcher_.join();
  if (clockFd_ >= 0) ::close(clockFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void DesktopNotificationCenter::start() {
  std::weak_ptr<DesktopNotificationCenter> weak = weak_from_this();
  options_.queue->async([weak] {
    if (auto self = weak.lock()) self->reschedule();
  });
  // A timer that the kernel cancels whenever the wall clock is set.
  clockFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // The thread may use a plain this because the destructor joins it. It takes no strong reference,
  // so the last one cannot be dropped on the watcher thread, which would make it join itself.
  if (clockFd_ >= 0 && stopFd_ >= 0) clockWatcher_ = std::thread([this] { watchClock(); });
}

void DesktopNotificationCenter::watchClock() {
  auto arm = [this] {
    itimerspec spec{};
    // Ten years ahead, so in practice only a clock change wakes the timer. The kernel reports such
    // changes just for absolute timers on the realtime clock.
    spec.it_value.tv_sec = ::time(nullptr) + 10 * 365 * 86400L;
    ::timerfd_settime(clockFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
  };
  arm();
  for (;;) {
    pollfd fds[2] = {{clockFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    std::uint64_t expirations = 0;
    // A set clock makes the read fail with ECANCELED; a normal expiry reads a count and needs no
    // recomputation. Either way the timer is armed again for the next change.
    if (::read(clockFd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) timesChanged();
    arm();
  }
}

void DesktopNotificationCenter::timesChanged() {
  std::weak_ptr<DesktopNotificationCenter> weak = weak_from_this();
  options_.queue->async([weak] {
    if (auto self = weak.lock()) self->reschedule();
  });
}

std::int64_t DesktopNotificationCenter::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return status_;
}

std::vector<platform::NotificationRequest> DesktopNotificationCenter::pending() {
  std::lock_guard lock(mutex_);
  return pending_;
}

void DesktopNotificationCenter::getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) {
  // The status is taken at the time of the call, so an answer given before the completion runs
  // does not show in it.
  platform::NotificationSettings settings{authorizationStatus()};
  options_.queue->async([completion = std::move(completion), settings] {
    if (completion) completion(settings);
  });
}

void DesktopNotificationCenter::requestAuthorization(
    std::uint64_t, std::function<void(bool, std::optional<platform::Error>)> completion) {
  std::unique_lock lock(mutex_);
  if (status_ != platform::UNAuthorizationStatusNotDetermined) {
    bool granted = status_ == platform::UNAuthorizationStatusAuthorized;
    lock.unlock();
    options_.queue->async([completion = std::move(completion), granted] {
      if (completion) completion(granted, std::nullopt);
    });
    return;
  }
  // Queued before prompting_ is checked, so a request made while the dialog is up still gets its
  // answer from that dialog.
  waiting_.push_back(std::move(completion));
  if (prompting_) return;
  prompting_ = true;
  lock.unlock();
  std::weak_ptr<DesktopNotificationCenter> weak = weak_from_this();
  options_.mainQueue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // The answer callback holds only a weak reference, so an open dialog does not keep the centre
    // alive.
    self->options_.prompt([weak](bool granted) {
      auto self = weak.lock();
      if (!self) return;
      std::vector<std::function<void(bool, std::optional<platform::Error>)>> waiting;
      {
        // Status, prompting_ and the waiting list change under one lock: a concurrent request
        // either joins this batch or sees the new status, and is not left waiting.
        std::lock_guard lock(self->mutex_);
        self->status_ = granted ? platform::UNAuthorizationStatusAuthorized : platform::UNAuthorizationStatusDenied;
        self->store_.setAuthorizationStatus(self->status_);
        self->prompting_ = false;
        waiting.swap(self->waiting_);
      }
      for (auto& completion : waiting)
        self->options_.queue->async([completion = std::move(completion), granted] {
          if (completion) completion(granted, std::nullopt);
        });
    });
  });
}

void DesktopNotificationCenter::addNotificationRequest(const platform::NotificationRequest& request,
                                                       std::function<void(std::optional<platform::Error>)> completion) {
  std::optional<platform::Error> error;
  {
    std::lock_guard lock(mutex_);
    if (status_ != platform::UNAuthorizationStatusAuthorized) {
      error = platform::Error{"UNErrorDomain", 1, {{"NSLocalizedDescription", "Notifications are not allowed"}}, {}};
    } else {
      auto same = [&](const platform::NotificationRequest& r) { return r.identifier == request.identifier; };
      // The old entry goes even when the new request has no trigger, so adding "a" for immediate
      // delivery also cancels a pending "a". A replacement moves to the end of the list.
      pending_.erase(std::remove_if(pending_.begin(), pending_.end(), same), pending_.end());
      store_.removePending(request.identifier);
      // Only requests with a trigger are kept here, which reschedule() relies on when it
      // dereferences the trigger.
      if (request.trigger) {
        pending_.push_back(request);
        store_.putPending(request);
      }
    }
  }
  std::weak_ptr<DesktopNotificationCenter> weak = weak_from_this();
  const bool now = !error && !request.trigger;
  const bool later = !error && request.trigger.has_value();
  // Delivery or rescheduling comes before the completion, and the completion runs even if the
  // centre is gone by then.
  options_.queue->async([weak, request, now, later, error, completion = std::move(completion)] {
    auto self = weak.lock();
    if (self && now && self->options_.deliver) self->options_.deliver(request);
    if (self && later) self->reschedule();
    if (completion) completion(error);
  });
}

void DesktopNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  for (const auto& id : identifiers) {
    auto same = [&](const platform::NotificationRequest& r) { return r.identifier == id; };
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), same), pending_.end());
    store_.removePending(id);
  }
}

void DesktopNotificationCenter::reschedule() {
  const double now = options_.clock->now().secondsSince1970;
  GTimeZone* zone = options_.zone();
  std::vector<platform::NotificationRequest> due;
  std::optional<double> next;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Makes timers armed by earlier passes stale. Without it each call would leave another chain
    // of timers running.
    generation = ++timerGeneration_;
    for (auto it = pending_.begin(); it != pending_.end();) {
      auto when = zone ? firstInstantShowing(it->trigger->dateComponents, zone) : std::nullopt;
      if (when && *when <= now) {
        // Taken out of both the list and the store before delivery, so a later pass does not
        // deliver it again.
        due.push_back(*it);
        store_.removePending(it->identifier);
        it = pending_.erase(it);
        continue;
      }
      if (when && (!next || *when < *next)) next = *when;
      ++it;
    }
  }
  if (zone) g_time_zone_unref(zone);
  // Runs without the lock, so deliver may call back into the centre without deadlocking on the
  // non-recursive mutex.
  for (const auto& request : due)
    if (options_.deliver) options_.deliver(request);
  if (!next) return;
  std::weak_ptr<DesktopNotificationCenter> weak = weak_from_this();
  // Long waits are split. With the default interval and a request 100 seconds away, passes follow
  // after 30, 60 and 90 seconds, and the last wait is 10.
  options_.queue->after(std::min(*next - now, options_.recheckInterval), [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (generation != self->timerGeneration_) return;  // a later computation took over
    }
    self->reschedule();
  });
}

}  // namespace gtkp
