#include "Notifications.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "Permission.h"
#include "platform/ISO8601.h"
#include "platform/foundation/Mutex.h"

namespace kestrane {

namespace {

bool presentAndNotEmpty(const OptionalText& text) { return text && !text->empty(); }

// The calls of one identifier, made in the order the page asked for them.
//
// The center answers the settings queries in no promised order, and an add is in
// effect only once its completion runs. Left to that, a cancel that comes while
// a schedule of the same identifier waits for its settings would find nothing
// to remove, and of two schedules the earlier one could land last. So every
// schedule, notify and cancel of a named identifier takes its place in that
// identifier's line as it comes; the adds and removes are made in the line's
// order, each add once the job before it has its answer and the add before it
// has completed. The outcome is the one calls taking effect at once would give.
// Jobs without an identifier get a fresh one and need none of this.
//
// Calls come on the main thread and completions on the center's queue, so one
// lock guards the lines. The center is called under it: its completions never
// run inside its calls.
class IdentifierOrder {
 public:
  using CenterRef = std::shared_ptr<platform::UserNotificationCenter>;

  static IdentifierOrder& shared() {
    // Never destroyed: completions may still run while the process ends.
    static auto* order = new IdentifierOrder();
    return *order;
  }

  // A schedule or notify of `identifier` is on its way to its settings query.
  std::uint64_t jobStarted(const CenterRef& center, const std::string& identifier) {
    platform::MutexLock lock(mutex_);
    const std::uint64_t number = ++last_;
    lineOf(center, identifier).steps.push_back(Step{number, false, false, std::nullopt});
    return number;
  }

  // The job `number` has its settings answer: the request to add, or none when
  // it may not post.
  void jobAnswered(const CenterRef& center, const std::string& identifier, std::uint64_t number,
                   std::optional<platform::NotificationRequest> request) {
    platform::MutexLock lock(mutex_);
    Line& line = lineOf(center, identifier);
    for (Step& step : line.steps)
      if (step.number == number) {
        step.answered = true;
        step.request = std::move(request);
      }
    advance(center, identifier);
  }

  // A cancel of `identifier`: removed now, and once more after the adds of the
  // jobs before it, when there are any.
  void cancelled(const CenterRef& center, const std::string& identifier) {
    platform::MutexLock lock(mutex_);
    Line& line = lineOf(center, identifier);
    if (!line.steps.empty() || line.addOnItsWay) line.steps.push_back(Step{++last_, true, true, std::nullopt});
    center->removePendingNotificationRequests({identifier});
    advance(center, identifier);
  }

 private:
  struct Step {
    std::uint64_t number;
    bool cancel;
    bool answered;
    std::optional<platform::NotificationRequest> request;  // a job's, once answered
  };
  struct Line {
    std::deque<Step> steps;
    bool addOnItsWay = false;
  };

  void addDone(const CenterRef& center, const std::string& identifier) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    lineOf(center, identifier).addOnItsWay = false;
    advance(center, identifier);
  }

  // Makes the calls whose turn has come.
  void advance(const CenterRef& center, const std::string& identifier) REQUIRES(mutex_) {
    auto found = lines_.find(center);
    auto& lines = found->second;
    auto item = lines.find(identifier);
    Line& line = item->second;
    while (!line.addOnItsWay && !line.steps.empty() && line.steps.front().answered) {
      Step step = std::move(line.steps.front());
      line.steps.pop_front();
      if (step.cancel) {
        center->removePendingNotificationRequests({identifier});
      } else if (step.request) {
        line.addOnItsWay = true;
        center->addNotificationRequest(*step.request,
                                       [weak = std::weak_ptr(center), identifier](std::optional<platform::Error>) {
                                         if (auto center = weak.lock())
                                           IdentifierOrder::shared().addDone(center, identifier);
                                       });
      }
    }
    if (line.steps.empty() && !line.addOnItsWay) lines.erase(item);
    if (lines.empty()) lines_.erase(found);
  }

  Line& lineOf(const CenterRef& center, const std::string& identifier) REQUIRES(mutex_) {
    std::erase_if(lines_, [](const auto& entry) { return entry.first.expired(); });
    return lines_[center][identifier];
  }

  platform::Mutex mutex_;
  std::uint64_t last_ GUARDED_BY(mutex_) = 0;
  std::map<std::weak_ptr<platform::UserNotificationCenter>, std::map<std::string, Line>, std::owner_less<>> lines_
      GUARDED_BY(mutex_);
};

}  // namespace

void notifyNow(platform::Platform& platform, const OptionalText& title, const OptionalText& body,
               const OptionalText& tag) {
  postNotification(platform, NotificationJob{title, body, tag, std::nullopt});
}

void scheduleNotification(platform::Platform& platform, const OptionalText& id, const OptionalText& title,
                          const OptionalText& body, const OptionalText& at) {
  // A date that cannot be used still posts the reminder, at once.
  postNotification(platform, NotificationJob{title, body, id, parseReminderDate(at)});
}

void cancelScheduledNotification(platform::Platform& platform, const OptionalText& id) {
  if (!presentAndNotEmpty(id)) return;
  // Only pending requests go: a delivered notification stays in the list.
  IdentifierOrder::shared().cancelled(platform.notificationCenter, *id);
}

// With fractional seconds first, then without; each form takes only its own texts.
std::optional<platform::Date> parseReminderDate(const OptionalText& text) {
  if (!presentAndNotEmpty(text)) return std::nullopt;
  platform::ISO8601DateFormatter formatter;
  formatter.setFormatOptions(platform::ISO8601DateFormatWithInternetDateTime |
                             platform::ISO8601DateFormatWithFractionalSeconds);
  if (auto date = formatter.dateFromString(*text)) return date;
  formatter.setFormatOptions(platform::ISO8601DateFormatWithInternetDateTime);
  return formatter.dateFromString(*text);
}

void postNotification(platform::Platform& platform, NotificationJob job) {
  // The completion runs on the center's queue: it takes the services it needs
  // with it and touches nothing else.
  const bool named = presentAndNotEmpty(job.identifier);
  const std::uint64_t number =
      named ? IdentifierOrder::shared().jobStarted(platform.notificationCenter, *job.identifier) : 0;
  fetchPermissionState(
      platform, [job = std::move(job), named, number, clock = platform.clock, calendar = platform.calendar,
                 uuids = platform.uuids, center = platform.notificationCenter](PermissionState state) {
        if (state != PermissionState::Granted) {
          if (named) IdentifierOrder::shared().jobAnswered(center, *job.identifier, number, std::nullopt);
          return;
        }

        platform::NotificationRequest request;
        request.content.title = presentAndNotEmpty(job.title) ? *job.title : std::string(defaultNotificationTitle);
        request.content.body = job.body.value_or(std::string());
        request.content.defaultSound = true;
        request.identifier = presentAndNotEmpty(job.identifier) ? *job.identifier : uuids->randomUUIDString();

        // The lead time is measured now, after the settings query, not when the message came.
        if (job.fireDate && job.fireDate->secondsSince1970 - clock->now().secondsSince1970 > minimumLeadTime) {
          const platform::DateComponents all = calendar->components(*job.fireDate);
          platform::CalendarNotificationTrigger trigger;
          trigger.dateComponents.year = all.year;
          trigger.dateComponents.month = all.month;
          trigger.dateComponents.day = all.day;
          trigger.dateComponents.hour = all.hour;
          trigger.dateComponents.minute = all.minute;
          trigger.repeats = false;
          request.trigger = trigger;
        }
        if (named)
          IdentifierOrder::shared().jobAnswered(center, request.identifier, number, request);
        else
          center->addNotificationRequest(request, nullptr);
      });
}

}  // namespace kestrane
