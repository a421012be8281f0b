// A small hand-built platform for the notification tests: one virtual clock, a
// main queue and the notification center's queue that say which of them is
// running, the simulated center over a real GLib calendar, and a web view that
// records what is evaluated in it and on which queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/sim/SimCore.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimUI.h"

namespace notiftest {

// The queue whose work is running now ("" outside any work).
inline std::string& runningQueue() {
  static std::string name;
  return name;
}

class NamedQueue : public platform::Queue {
 public:
  NamedQueue(sim::Scheduler& scheduler, std::string name) : inner_(scheduler, name), name_(std::move(name)) {}
  void async(platform::Work work) override { inner_.async(wrap(std::move(work))); }
  void after(double seconds, platform::Work work) override { inner_.after(seconds, wrap(std::move(work))); }

 private:
  platform::Work wrap(platform::Work work) {
    return [work = std::move(work), name = name_] {
      std::string outer = runningQueue();
      runningQueue() = name;
      work();
      runningQueue() = outer;
    };
  }
  sim::SimQueue inner_;
  std::string name_;
};

class NullContentController : public platform::UserContentController {
 public:
  void removeScriptMessageHandler(const std::string&) override {}
  void addScriptMessageHandler(std::shared_ptr<platform::ScriptMessageHandler>, const std::string&) override {}
  void addUserScript(const platform::UserScript&) override {}
};

class NullConfiguration : public platform::WebViewConfiguration {
 public:
  platform::UserContentController& userContentController() override { return controller_; }

 private:
  NullContentController controller_;
};

class RecordingWebView : public platform::WebView {
 public:
  struct Evaluation {
    std::string line;
    std::string queue;
  };
  std::vector<std::shared_ptr<platform::View>> subviews() override { return {}; }
  platform::WebViewConfiguration& configuration() override { return configuration_; }
  void evaluateJavaScript(std::string_view script) override {
    evaluations.push_back({std::string(script), runningQueue()});
  }
  platform::SecurityOrigin mainFrameSecurityOrigin() override { return {}; }
  // One document, of the application's own (empty) origin.
  const platform::ApplicationOrigins& applicationOrigins() override {
    static const platform::ApplicationOrigins own{{platform::SecurityOrigin{}}, {}};
    return own;
  }
  platform::DocumentIdentity currentDocument() override { return 1; }

  std::vector<Evaluation> evaluations;

 private:
  NullConfiguration configuration_;
};

// Passes everything to the simulated center and notes the queue of each add.
class QueueNotingCenter : public platform::UserNotificationCenter {
 public:
  explicit QueueNotingCenter(std::shared_ptr<sim::SimNotificationCenter> inner) : inner_(std::move(inner)) {}
  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override {
    inner_->getNotificationSettings(std::move(completion));
  }
  void requestAuthorization(std::uint64_t options,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override {
    inner_->requestAuthorization(options, std::move(completion));
  }
  void addNotificationRequest(const platform::NotificationRequest& request,
                              std::function<void(std::optional<platform::Error>)> completion) override {
    addQueues.push_back(runningQueue());
    inner_->addNotificationRequest(request, std::move(completion));
  }
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override {
    inner_->removePendingNotificationRequests(identifiers);
  }
  std::vector<std::string> addQueues;

 private:
  std::shared_ptr<sim::SimNotificationCenter> inner_;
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
        mainQueue(std::make_shared<NamedQueue>(scheduler, "main")),
        centerQueue(std::make_shared<NamedQueue>(scheduler, "notifications")),
        clock(std::make_shared<sim::SimClock>(scheduler)),
        calendar(linuxp::makeGLibCalendar(zone)),
        center(std::make_shared<sim::SimNotificationCenter>(context, centerQueue, calendar, clock)),
        notingCenter(std::make_shared<QueueNotingCenter>(center)) {
    platform.mainQueue = mainQueue;
    platform.clock = clock;
    platform.calendar = calendar;
    platform.uuids = std::make_shared<sim::SimUUIDs>();
    platform.notificationCenter = notingCenter;
  }

  std::vector<platform::Json> added() const { return effects.ofKind("notification.add"); }
  std::vector<platform::Json> deliveries() const { return effects.ofKind("notification.deliver"); }

  sim::Scheduler scheduler;
  sim::EffectLog effects;
  sim::Failures failures;
  sim::SimContext context;
  std::shared_ptr<NamedQueue> mainQueue, centerQueue;
  std::shared_ptr<sim::SimClock> clock;
  std::shared_ptr<platform::Calendar> calendar;
  std::shared_ptr<sim::SimNotificationCenter> center;
  std::shared_ptr<QueueNotingCenter> notingCenter;
  platform::Platform platform;
};

}  // namespace notiftest
