// A small hand-built platform for the notification tests: one virtual clock, a
// main queue and the notification center's queue, the simulated center over a
// real GLib calendar, and web views that record what is evaluated in them and on
// which of the two queues.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/sim/SimCore.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimUI.h"
#include "tests/support/Queues.h"
#include "tests/support/RecordingWebView.h"

namespace notiftest {

using testsupport::RecordingWebView;

// Passes everything to the simulated center and notes the queue of each add
// (which of `queues` was current).
class QueueNotingCenter : public platform::UserNotificationCenter {
 public:
  QueueNotingCenter(std::shared_ptr<sim::SimNotificationCenter> inner, testsupport::NamedQueues queues)
      : inner_(std::move(inner)), queues_(std::move(queues)) {}
  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override {
    inner_->getNotificationSettings(std::move(completion));
  }
  void requestAuthorization(std::uint64_t options,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override {
    inner_->requestAuthorization(options, std::move(completion));
  }
  void addNotificationRequest(const platform::NotificationRequest& request,
                              std::function<void(std::optional<platform::Error>)> completion) override {
    addQueues.push_back(testsupport::currentQueueName(queues_));
    inner_->addNotificationRequest(request, std::move(completion));
  }
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override {
    inner_->removePendingNotificationRequests(identifiers);
  }
  std::vector<std::string> addQueues;

 private:
  std::shared_ptr<sim::SimNotificationCenter> inner_;
  testsupport::NamedQueues queues_;
};

// The report line the page is given for a state word.
inline std::string permissionLine(const std::string& state) {
  return "window.__kestraneNativePermission && window.__kestraneNativePermission('" + state + "');";
}

// The word each authorization status is reported as.
inline const std::vector<std::pair<std::int64_t, std::string>>& statusWords() {
  static const std::vector<std::pair<std::int64_t, std::string>> table = {
      {platform::UNAuthorizationStatusNotDetermined, "default"},
      {platform::UNAuthorizationStatusDenied, "denied"},
      {platform::UNAuthorizationStatusAuthorized, "granted"},
      {platform::UNAuthorizationStatusProvisional, "granted"},
      {platform::UNAuthorizationStatusEphemeral, "default"},
  };
  return table;
}

// 2026-02-01T00:00:00Z: before the dates the tests schedule for.
inline constexpr double kStart = 1769904000;

struct Rig {
  explicit Rig(const std::string& zone = "UTC", double start = kStart)
      : scheduler(start),
        effects(scheduler),
        context{scheduler, effects, failures},
        mainQueue(std::make_shared<sim::SimQueue>(scheduler, sim::Scheduler::kMainQueue)),
        centerQueue(std::make_shared<sim::SimQueue>(scheduler, "notifications")),
        clock(std::make_shared<sim::SimClock>(scheduler)),
        calendar(linuxp::makeGLibCalendar(zone)),
        center(std::make_shared<sim::SimNotificationCenter>(context, centerQueue, calendar, clock)),
        notingCenter(std::make_shared<QueueNotingCenter>(center, queues())) {
    platform.mainQueue = mainQueue;
    platform.clock = clock;
    platform.calendar = calendar;
    platform.uuids = std::make_shared<sim::SimUUIDs>();
    platform.notificationCenter = notingCenter;
  }

  // The rig's two queues by name: "main" and "notifications".
  testsupport::NamedQueues queues() const { return {{"main", mainQueue}, {"notifications", centerQueue}}; }
  // The name of the queue the calling code is on.
  std::string queueNow() const { return testsupport::currentQueueName(queues()); }
  // A web view that notes, beside each line, the queue it was evaluated on.
  std::shared_ptr<RecordingWebView> recordingWebView() const {
    auto webView = std::make_shared<RecordingWebView>();
    webView->watchQueues(queues());
    return webView;
  }

  // Runs what the center's answers bring, in whatever order and however late
  // they come (each within 50 ms; an add waiting for the one before it of its
  // identifier, within twice that).
  void settle() { scheduler.runFor(0.5); }

  std::vector<platform::Json> added() const { return effects.ofKind("notification.add"); }
  std::vector<platform::Json> deliveries() const { return effects.ofKind("notification.deliver"); }

  sim::Scheduler scheduler;
  sim::EffectLog effects;
  sim::Failures failures;
  sim::SimContext context;
  std::shared_ptr<sim::SimQueue> mainQueue, centerQueue;
  std::shared_ptr<sim::SimClock> clock;
  std::shared_ptr<platform::Calendar> calendar;
  std::shared_ptr<sim::SimNotificationCenter> center;
  std::shared_ptr<QueueNotingCenter> notingCenter;
  // Shared with the bridge, which owns the platform it works over.
  std::shared_ptr<platform::Platform> sharedPlatform = std::make_shared<platform::Platform>();
  platform::Platform& platform = *sharedPlatform;
};

}  // namespace notiftest
