// The simulated device as one object: the platform bundle built from the
// simulated services, the shell that creates the web view, and the test-side
// controls (time, alerts, pages). Tests make one Device per case; the driver
// host (kestrane-sim) makes one per run.
//
// Contract:
//  - One thread. Constructing a Device installs its platform as the process's
//    (platform::install); destroying the installed Device uninstalls it. The
//    platform owns what its services use (the scheduler, the effect log, the
//    failures): one kept after its device has gone still works, and its queues
//    then run nothing. It also
//    sets the process's TZ to the device's zone, so that pages compute local
//    time there.
//  - Queues: "main" (the main queue), "notifications" (the notification
//    center's), "urlsession" (the URL session's), "audio" (the audio
//    session's); all run under the one virtual clock (Scheduler). Effects carry
//    the virtual time `t`.
//  - The services keep the phone's timing: the audio session posts route
//    changes from its own queue, for the app's own changes too, and the
//    notification center answers in an order drawn from `seed`, an add in
//    effect only as its completion runs (their Rules).
//  - With `stateDir` the key store and user defaults are the SQLite stores in
//    that folder instead of the simulated ones (keychain()/defaults() then still
//    name the simulated objects, which the platform no longer uses).
//  - The shell: showWebView() creates the web view as the root view of a new key
//    window in a new connected window scene (also listed in the application's
//    windows), as a hybrid-app shell does. The device holds the web view
//    strongly until destroyWebView(); the system only ever holds it weakly. Its
//    navigation policy loads a main-frame navigation only to an application
//    origin; one the user started elsewhere is opened outside (an "open"
//    effect), any other refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimAudioSession.h"
#include "SimCore.h"
#include "SimDefaults.h"
#include "SimKeychain.h"
#include "SimNotificationCenter.h"
#include "SimUI.h"
#include "SimWebView.h"

namespace sim {

struct DeviceOptions {
  // Start of the virtual clock, seconds since 1970 (default 2025-01-01T00:00:00Z).
  double startTime = 1735689600;
  // Device time zone, IANA name.
  std::string timeZone = "UTC";
  // The device's current calendar: "gregorian" or "buddhist" (SimCalendar).
  std::string calendar = "gregorian";
  // "CFBundleShortVersionString" and "CFBundleVersion"; an absent value is an
  // absent key. `noBundleInfo`: the bundle has no info dictionary at all.
  std::optional<std::string> bundleVersion{}, bundleBuild{};
  bool noBundleInfo = false;
  // The folder of the SQLite key store and user defaults (see above).
  std::optional<std::string> stateDir{};
  // The platform's update site origin for the run; none: the system's build-time one.
  std::optional<std::string> updateOrigin{};
  // The program entry that launch() runs: the host that links the system hands
  // in the system's own (the device itself names no part of the system).
  std::function<int(int, char**)> programEntry{};
  // With a CA file the URL session is the real libcurl one trusting that
  // authority (tests against a loopback server); its answers are taken into
  // virtual time when the device runs.
  std::optional<std::string> caFile{};
  // Write "log" lines to the standard output as well.
  bool echoLog = true;
  // Seed of the UUIDs, the secure random source, the pages' Math.random and the
  // order of the notification center's completions.
  std::uint64_t seed = 1;
  // The web application's origins ("https://app.example") for every web view
  // the device makes; empty: each web view's first loaded document's origin.
  std::vector<std::string> trustedOrigins{};
  // The queues keep only the order a dispatch queue promises (Scheduler).
  bool promisedOrderOnly = false;
};

class ForeignQueue;

class Device {
 public:
  explicit Device(DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The device constructed last and still alive, or null.
  static Device* current();

  const DeviceOptions& options() const { return options_; }
  platform::Platform& platform() { return *platform_; }
  std::shared_ptr<platform::Platform> platformRef() { return platform_; }
  SimContext& context() { return context_; }
  Scheduler& scheduler() { return *scheduler_; }
  EffectLog& effects() { return *effects_; }
  Failures& failures() { return *failures_; }
  std::shared_ptr<SimQueue> mainQueue() { return mainQueue_; }
  std::shared_ptr<SimQueue> notificationsQueue() { return notificationsQueue_; }
  std::shared_ptr<SimQueue> urlSessionQueue() { return urlSessionQueue_; }

  SimNotificationCenter& notifications() { return *notifications_; }
  SimAudioSession& audio() { return *audio_; }
  SimKeychain& keychain() { return *keychain_; }
  SimRandom& random() { return *random_; }
  SimUserDefaults& defaults() { return *defaults_; }
  SimURLSession& urlSession() { return *urlSession_; }
  SimApplication& application() { return *application_; }
  SimDelegateForwarder& forwarder() { return *forwarder_; }
  SimDefaultCenter& defaultCenter() { return *defaultCenter_; }
  SimBundle& bundle() { return *bundle_; }
  SimClock& clock() { return *clock_; }

  // Launch: runs the program entry (which calls platform::UIApplicationMain),
  // then what the launch posted with a delay of zero is left for run().
  int launch(const std::function<int(int, char**)>& entry, std::vector<std::string> args = {"kestrane"});
  // Launch with the options' program entry; without one, records
  // "launch.noEntry" and returns -1.
  int launch();
  // What platform::UIApplicationMain does on this device: makes the named
  // delegate and calls its launch operation. -1 when no such class exists.
  int applicationMain(const std::string& delegateClassName);
  // The delegate made at launch, or null.
  platform::ApplicationDelegate* delegate() { return delegate_.get(); }

  // The shell.
  std::shared_ptr<SimWebView> showWebView();
  // The shell creates its web view `seconds` from now (virtual time).
  void showWebViewAfter(double seconds);
  // The shell's web view, or null (not created yet, or destroyed).
  std::shared_ptr<SimWebView> webView() { return webView_; }
  std::shared_ptr<SimWindow> shellWindow() { return shellWindow_; }
  // Takes the web view out of its window and drops the device's reference: the
  // system's weak references then expire.
  void destroyWebView();
  // Takes `view` out of every window's controllers (root and presented) and
  // their view trees.
  void detachView(const platform::View* view);

  // Pages of the shell's web view (created now when there is none yet).
  void load(const std::string& origin, const std::string& pageJs);
  std::optional<int> addFrame(const std::string& origin, const std::string& pageJs);
  PageResult page(const std::string& js, int frameIndex = 0);

  // Advances the virtual clock by `seconds`, running everything that falls due
  // (and what that posts), in order of due time, then of posting.
  void run(double seconds);
  // The user sets the device's wall clock (virtual time itself moves on evenly).
  void setClock(double secondsSince1970);
  // Runs what is due now.
  void drain() { run(0); }

  // Alerts: the alert presented now (over any window's controllers), or null.
  std::shared_ptr<platform::AlertController> alert();
  // The user picks the action titled `title` of the presented alert: the alert
  // is dismissed and the handler is posted to the main queue. False when no
  // alert is shown or it has no such action.
  bool tapAlert(const std::string& title);

  // The (controller that presents, alert) pair for the alert shown now.
  struct PresentedAlert {
    std::shared_ptr<SimViewController> presenter;
    std::shared_ptr<platform::AlertController> alert;
  };
  std::optional<PresentedAlert> presentedAlert();

 private:
  void takeForeignWork();

  DeviceOptions options_;
  // What the services refer to, owned with the platform (see the constructor).
  struct World;
  std::shared_ptr<World> world_;
  Scheduler* scheduler_;
  EffectLog* effects_;
  Failures* failures_;
  SimContext& context_;
  std::shared_ptr<SimQueue> mainQueue_, notificationsQueue_, urlSessionQueue_;
  std::shared_ptr<ForeignQueue> foreignQueue_;
  std::shared_ptr<SimClock> clock_;
  std::shared_ptr<SimDefaultCenter> defaultCenter_;
  std::shared_ptr<SimNotificationCenter> notifications_;
  std::shared_ptr<SimAudioSession> audio_;
  std::shared_ptr<SimKeychain> keychain_;
  std::shared_ptr<SimRandom> random_;
  std::shared_ptr<SimUserDefaults> defaults_;
  std::shared_ptr<SimURLSession> urlSession_;
  std::shared_ptr<SimApplication> application_;
  std::shared_ptr<SimDelegateForwarder> forwarder_;
  std::shared_ptr<SimBundle> bundle_;
  std::shared_ptr<platform::Platform> platform_;
  std::unique_ptr<platform::ApplicationDelegate> delegate_;
  std::shared_ptr<SimWebView> webView_;
  std::shared_ptr<SimWindow> shellWindow_;
  std::shared_ptr<SimScene> shellScene_;
  std::uint64_t webViewSeed_;
};

}  // namespace sim
