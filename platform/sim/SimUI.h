// The simulated UIKit side of the device: the application with its connected
// scenes and windows, view controllers and views that a test arranges, alerts,
// the shell's application-delegate forwarder, and the small Foundation services
// of the device (bundle, default notification center, UUIDs, clock, line sink).
//
// Contract:
//  - Main thread (the one simulated thread) only.
//  - Effects: "open" {url, options}; "alert.present" {title, message, style,
//    actions:[{title, style}]} when an alert is presented, "viewController.present"
//    {} for any other controller, "present.refused" {title?} when the presenting
//    controller already presents one (UIKit refuses and shows nothing);
//    "alert.tap" {title} when the user picks an action; "forward.openURL" {url,
//    options}, "forward.continueUserActivity" {activityType, webpageURL,
//    userInfo}; "notificationCenter.addObserver" {name, queue},
//    "notificationCenter.post" {name, userInfo}; "log" {line}.
//  - An alert action's handler runs on the main queue after the alert was
//    dismissed, never inside the tap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimCore.h"

namespace sim {

class SimView : public platform::View {
 public:
  std::vector<std::shared_ptr<platform::View>> subviews() override { return subviews_; }
  void addSubview(std::shared_ptr<platform::View> view);
  // Removes `view` from this view or any view below it; true when found.
  bool removeSubview(const platform::View* view);

 private:
  std::vector<std::shared_ptr<platform::View>> subviews_;
};

class SimViewController : public platform::ViewController {
 public:
  SimViewController(SimContext& context, std::shared_ptr<platform::View> view);
  static std::shared_ptr<SimViewController> make(SimContext& context,
                                                 std::shared_ptr<platform::View> view = std::make_shared<SimView>());

  std::shared_ptr<platform::View> view() override { return view_; }
  std::shared_ptr<platform::ViewController> presentedViewController() override { return presented_; }
  void present(std::shared_ptr<platform::ViewController> controller, bool animated) override;

  void setView(std::shared_ptr<platform::View> view) { view_ = std::move(view); }
  // Dismisses what this controller presents (and what that presents).
  void dismissPresented() { presented_.reset(); }
  // Makes `controller` the presented one without an effect (a test arranging
  // the state it starts from).
  void presentSilently(std::shared_ptr<platform::ViewController> controller) { presented_ = std::move(controller); }

 private:
  SimContext& context_;
  std::shared_ptr<platform::View> view_;
  std::shared_ptr<platform::ViewController> presented_;
};

// An alert a test arranges as part of the state it starts from. Unlike the
// platform's plain alert it can present, as UIKit's alert controller can: a
// controller presented from it is recorded like any presentation, so a test
// sees an attempt to put something over an alert.
class SimAlertController : public platform::AlertController {
 public:
  SimAlertController(SimContext& context, std::string title, std::string message)
      : platform::AlertController(std::move(title), std::move(message), platform::AlertControllerStyle::Alert),
        context_(context) {}
  std::shared_ptr<platform::ViewController> presentedViewController() override { return presented_; }
  void present(std::shared_ptr<platform::ViewController> controller, bool animated) override;

 private:
  SimContext& context_;
  std::shared_ptr<platform::ViewController> presented_;
};

class SimWindow : public platform::Window {
 public:
  explicit SimWindow(std::shared_ptr<platform::ViewController> root = nullptr, bool key = false)
      : root_(std::move(root)), key_(key) {}
  std::shared_ptr<platform::ViewController> rootViewController() override { return root_; }
  bool isKeyWindow() override { return key_; }
  void setRootViewController(std::shared_ptr<platform::ViewController> root) { root_ = std::move(root); }
  void setKey(bool key) { key_ = key; }

 private:
  std::shared_ptr<platform::ViewController> root_;
  bool key_;
};

// A window scene, or (windowScene false) another kind of scene, which has no windows.
class SimScene : public platform::Scene {
 public:
  explicit SimScene(bool windowScene = true) : windowScene_(windowScene) {}
  bool isWindowScene() override { return windowScene_; }
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  // Windows in the order the scene lists them; ignored by a scene that is not a
  // window scene.
  void addWindow(std::shared_ptr<platform::Window> window) { windows_.push_back(std::move(window)); }
  void removeWindow(const platform::Window* window);

 private:
  bool windowScene_;
  std::vector<std::shared_ptr<platform::Window>> windows_;
};

class SimApplication : public platform::Application {
 public:
  explicit SimApplication(SimContext& context) : context_(context) {}
  std::vector<std::shared_ptr<platform::Scene>> connectedScenes() override { return scenes_; }
  std::vector<std::shared_ptr<platform::Window>> windows() override { return windows_; }
  void openURL(const platform::URL& url, const platform::Json& options) override;

  // Test side. Scenes in enumeration order; the application's own window list
  // is kept apart from the scenes' lists (a test may make them differ).
  void connectScene(std::shared_ptr<platform::Scene> scene) { scenes_.push_back(std::move(scene)); }
  void disconnectScene(const platform::Scene* scene);
  void addWindow(std::shared_ptr<platform::Window> window) { windows_.push_back(std::move(window)); }
  void removeWindow(const platform::Window* window);
  void clear() {
    scenes_.clear();
    windows_.clear();
  }

 private:
  SimContext& context_;
  std::vector<std::shared_ptr<platform::Scene>> scenes_;
  std::vector<std::shared_ptr<platform::Window>> windows_;
};

// An object the simulated application delivers to its delegate (an opened URL
// as its text, the open options, a user activity as {activityType, webpageURL,
// userInfo}, a restoring object): a JSON value behind the platform's opaque
// handle, which the system passes on unread.
class SimObject : public platform::PlatformObject {
 public:
  explicit SimObject(Json value) : value(std::move(value)) {}
  const Json value;
};
platform::PlatformObjectRef simObject(Json value);
// The value behind a handle; null for an empty handle or another host's object.
Json simObjectValue(const platform::PlatformObjectRef& object);

// The hybrid-app shell's forwarder. Answers `answer` to both calls, keeps the
// objects it was handed (so a test checks they are the ones the platform
// delivered) and the last restoration handler, so a test can call it later.
class SimDelegateForwarder : public platform::ApplicationDelegateForwarder {
 public:
  explicit SimDelegateForwarder(SimContext& context) : context_(context) {}
  bool openURL(platform::Application& application, const platform::PlatformObjectRef& url,
               const platform::PlatformObjectRef& options) override;
  bool continueUserActivity(platform::Application& application, const platform::PlatformObjectRef& userActivity,
                            platform::RestorationHandler handler) override;

  bool answer = true;
  bool hasRestorationHandler() const { return static_cast<bool>(handler_); }
  // Calls the kept handler; false when there is none.
  bool callRestorationHandler(const std::optional<std::vector<platform::PlatformObjectRef>>& objects);

  platform::PlatformObjectRef lastURL, lastOptions, lastUserActivity;

 private:
  SimContext& context_;
  platform::RestorationHandler handler_;
};

class SimBundle : public platform::Bundle {
 public:
  explicit SimBundle(std::optional<Json> info) : info_(std::move(info)) {}
  std::optional<Json> infoDictionary() override { return info_; }
  void setInfoDictionary(std::optional<Json> info) { info_ = std::move(info); }

 private:
  std::optional<Json> info_;
};

class SimDefaultCenter : public platform::NotificationCenter {
 public:
  explicit SimDefaultCenter(SimContext& context) : context_(context) {}
  void addObserver(const std::string& name, platform::QueueRef queue, platform::NotificationBlock block) override;
  void post(const platform::Notification& notification) override;
  std::size_t observerCount(const std::string& name) const;

 private:
  struct Observer {
    std::string name;
    platform::QueueRef queue;
    platform::NotificationBlock block;
  };
  SimContext& context_;
  std::vector<Observer> observers_;
};

// Deterministic version-4 UUIDs from a seeded generator.
class SimUUIDs : public platform::UUIDSource {
 public:
  explicit SimUUIDs(std::uint64_t seed = 0x5eed) : state_(seed) {}
  std::string randomUUIDString() override;

 private:
  std::uint64_t state_;
};

// The wall clock: virtual time plus an offset the test may set (the user setting
// the device clock).
class SimClock : public platform::Clock {
 public:
  explicit SimClock(const Scheduler& scheduler) : scheduler_(scheduler) {}
  platform::Date now() override { return {scheduler_.now() + offset_}; }
  void setNow(double secondsSince1970) { offset_ = secondsSince1970 - scheduler_.now(); }

 private:
  const Scheduler& scheduler_;
  double offset_ = 0;
};

// Records "log" {line} and, when `echo`, writes the line to the standard output.
class SimLineSink : public platform::LineSink {
 public:
  SimLineSink(SimContext& context, bool echo) : context_(context), echo_(echo) {}
  void writeLine(const std::string& line) override;

 private:
  SimContext& context_;
  bool echo_;
};

// The name of a queue as the device knows it ("main", "notifications", ...), or
// "other" for a queue of another kind.
std::string queueName(const platform::QueueRef& queue);

// The topmost presented controller above `controller` (itself when it presents nothing).
std::shared_ptr<platform::ViewController> topPresented(std::shared_ptr<platform::ViewController> controller);

}  // namespace sim
