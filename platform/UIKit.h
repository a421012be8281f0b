// UIKit: the application, its scenes and windows, view controllers, views,
// alerts, opening URLs, and the application delegate.
//
// Contract:
//  - Everything here is called on the main thread only.
//  - The host owns every UI object; the system holds them through shared_ptr only
//    for the duration of a call, or weakly (web view) across calls.
//  - One adapter per platform object that the system compares or keeps: a web
//    view is the same object every time it is listed, and lives exactly as long
//    as the platform's web view, so a second search finds the web view already
//    attached (identity) and a weak reference to it expires when the platform's
//    web view goes. A plain view may be a fresh wrapper on every listing.
//  - `ViewController::view()` is the view the controller has loaded, or null; it
//    never loads one (UIKit's `viewIfLoaded`, not `view`, which would load it and
//    run the controller's view life cycle from inside a search). A search sees
//    what is loaded and, where nothing is yet, looks again later.
//  - Lists come as the framework lists them, and that order is stable between two
//    calls that nothing changed in between: scenes as the application enumerates
//    them (an unordered set on iOS: no order is promised beyond that), windows as
//    the scene or application lists them, subviews back to front. The system
//    relies on no further meaning of the order (not front to back, not key first).
//  - What the application delivers to its delegate beyond the application itself
//    (an opened URL, its options, a user activity, restoring objects) are
//    PlatformObjects, passed to the shell unread (below).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation.h"
#include "URL.h"

namespace platform {

class WebView;
class AlertController;

class View {
 public:
  virtual ~View() = default;
  virtual std::vector<std::shared_ptr<View>> subviews() = 0;
  // This view as a web view (any kind of web view counts), or null.
  virtual WebView* asWebView() { return nullptr; }
};

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;
  virtual std::shared_ptr<View> view() = 0;
  virtual std::shared_ptr<ViewController> presentedViewController() = 0;
  // presentViewController:animated:completion: with no completion.
  virtual void present(std::shared_ptr<ViewController> controller, bool animated) = 0;
  virtual AlertController* asAlertController() { return nullptr; }
};

enum class AlertControllerStyle : int { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle : int { Default = 0, Cancel = 1, Destructive = 2 };

// The styles' names in logs and recorded effects: "actionSheet" or "alert";
// "default", "cancel" or "destructive". A value outside the enumeration reads as
// the first of its list.
inline const char* alertControllerStyleName(AlertControllerStyle style) {
  return style == AlertControllerStyle::Alert ? "alert" : "actionSheet";
}
inline const char* alertActionStyleName(AlertActionStyle style) {
  switch (style) {
    case AlertActionStyle::Cancel:
      return "cancel";
    case AlertActionStyle::Destructive:
      return "destructive";
    default:
      return "default";
  }
}

struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::Default;
  std::function<void()> handler;  // may be empty
};

// An alert is a plain controller that the host presents as its own dialog. When
// the user chooses an action the host dismisses the alert and then runs the
// action's handler on the main thread.
class AlertController : public ViewController {
 public:
  AlertController(std::string title, std::string message, AlertControllerStyle style)
      : title_(std::move(title)), message_(std::move(message)), style_(style) {}
  static std::shared_ptr<AlertController> make(std::string title, std::string message, AlertControllerStyle style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
  }
  void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }
  const std::vector<AlertAction>& actions() const { return actions_; }

  std::shared_ptr<View> view() override { return nullptr; }
  std::shared_ptr<ViewController> presentedViewController() override { return nullptr; }
  void present(std::shared_ptr<ViewController>, bool) override {}
  AlertController* asAlertController() override { return this; }

 private:
  std::string title_, message_;
  AlertControllerStyle style_;
  std::vector<AlertAction> actions_;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::shared_ptr<ViewController> rootViewController() = 0;
  virtual bool isKeyWindow() = 0;
};

class Scene {
 public:
  virtual ~Scene() = default;
  // True for a window scene; only window scenes have windows.
  virtual bool isWindowScene() = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
};

// A platform object that the system hands on without reading it: what the
// application delivers to its delegate (an opened URL as delivered, the open
// options, a continued user activity, restoring objects) and passes to the
// shell's forwarder unchanged. The host that made it subclasses it; an iOS host
// holds the Objective-C object strongly in it. The system never copies,
// inspects or parses one, so nothing the platform delivered is lost or refused on
// the way: a URL that our own URL::fromString would refuse still reaches the
// shell, and a user activity stays the live object the restoration handler
// belongs to.
class PlatformObject {
 public:
  virtual ~PlatformObject() = default;
};
using PlatformObjectRef = std::shared_ptr<PlatformObject>;

// restorationHandler: the list of restoring objects, or none; an empty list is a
// list. Called as often as the caller likes, also after the delegate returned.
using RestorationHandler = std::function<void(std::optional<std::vector<PlatformObjectRef>> restoringObjects)>;

class Application {
 public:
  virtual ~Application() = default;
  virtual std::vector<std::shared_ptr<Scene>> connectedScenes() = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // openURL:options:completionHandler: with no completion: the outcome is not
  // reported. The host opens the URL outside the app with the system's handler
  // for its scheme, never through a shell.
  virtual void openURL(const URL& url, const Json& options) = 0;
};

// UIApplicationDelegate: what the application calls on its delegate.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunchingWithOptions(Application& application, const std::optional<Json>& launchOptions) = 0;
  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillTerminate(Application&) {}
  // application:openURL:options: with the URL and the options as delivered.
  virtual bool openURL(Application&, const PlatformObjectRef& /*url*/, const PlatformObjectRef& /*options*/) {
    return false;
  }
  // application:continueUserActivity:restorationHandler:.
  virtual bool continueUserActivity(Application&, const PlatformObjectRef& /*userActivity*/, RestorationHandler) {
    return false;
  }
};

// The hybrid-app shell's application-delegate forwarder: a process-wide object of
// the shell that takes opened URLs and continued activities.
class ApplicationDelegateForwarder {
 public:
  virtual ~ApplicationDelegateForwarder() = default;
  // The objects are those the application delivered to its delegate.
  virtual bool openURL(Application& application, const PlatformObjectRef& url, const PlatformObjectRef& options) = 0;
  // May call `handler` later, as often as it likes, with or without a list.
  virtual bool continueUserActivity(Application& application, const PlatformObjectRef& userActivity,
                                    RestorationHandler handler) = 0;
};

// Delegate classes by name (NSStringFromClass / NSClassFromString).
using DelegateFactory = std::function<std::unique_ptr<ApplicationDelegate>()>;
void registerDelegateClass(const std::string& name, DelegateFactory factory);
std::unique_ptr<ApplicationDelegate> makeDelegate(const std::string& name);

// UIApplicationMain: runs the host's application loop with a new instance of the
// named delegate class. `principalClassName` empty means the default
// application class. Implemented by each host; returns when the loop ends.
int UIApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName);

}  // namespace platform
