/*
 * Builds the simulated services, installs them as the process's platform and plays the host around
 * the app: launch, web view shell, alerts and the passing of time. A launch runs the program
 * entry, which comes back through UIApplicationMain to the current device and creates the delegate
 * there. After that nothing happens by itself: posted work waits until run moves the virtual
 * clock. When the real URL session is in use, its worker threads only fill an inbox, which run
 * empties into the scheduler between steps.
 */
#include "SimDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "SimCalendar.h"
#include "SimWebStorage.h"
#include "platform/foundation/Mutex.h"
#include "platform/linux/CurlURLSession.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SqliteUserDefaults.h"

namespace sim {

namespace {
// UIApplicationMain receives no device argument, so it finds its device here. Each constructor
// overwrites the pointer.
Device* currentDevice = nullptr;
}  // namespace

// A queue that accepts work from any thread (the real URL session's worker
// threads) and hands it to the simulated thread when the device runs. Each
// request made through `ForeignSession` promises exactly one completion post, so
// the device can wait for the real world before it moves virtual time on.
class ForeignQueue : public platform::Queue {
 public:
  explicit ForeignQueue(Scheduler& scheduler) : scheduler_(scheduler) {}
  void async(platform::Work work) override { after(0, std::move(work)); }
  // Its work runs as the "urlsession" queue's, on the simulated thread; the
  // scheduler is asked on that thread only (a worker's post may ask too).
  bool isCurrent() const override { return scheduler_.onOwnThread() && scheduler_.currentQueue() == "urlsession"; }
  // Runs on worker threads too, so it touches only the guarded inbox and leaves the scheduler,
  // which has no lock, to takeInto.
  void after(double seconds, platform::Work work) override {
    platform::MutexLock lock(mutex_);
    inbox_.push_back({seconds > 0 ? seconds : 0, std::move(work)});
    // A post that nobody announced must not push the count below zero, or takeInto would wait for
    // its whole deadline.
    if (expected_ > 0) --expected_;
    cv_.notify_all();
  }
  void expectOne() {
    platform::MutexLock lock(mutex_);
    ++expected_;
  }
  // Waits (real time, bounded) for every promised post, then schedules what
  // arrived on the "urlsession" queue at the current virtual time.
  void takeInto(Scheduler& scheduler) {
    std::vector<std::pair<double, platform::Work>> taken;
    {
      // Fixed once before the loop, so wake-ups for single posts do not extend the total wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      platform::MutexLock lock(mutex_);
      // The wait releases the mutex so that posts can get in, and the count is checked again after
      // each wake-up. On a timeout, whatever has arrived is still taken.
      while (expected_ != 0)
        if (cv_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
      // Swapping empties the inbox under the lock, and the scheduling below then runs without
      // holding up the workers.
      taken.swap(inbox_);
    }
    // Delays count from the virtual now. The real time spent waiting does not move the clock.
    for (auto& [delay, work] : taken) scheduler.schedule(scheduler.now() + delay, "urlsession", std::move(work));
  }

 private:
  Scheduler& scheduler_;
  platform::Mutex mutex_;
  std::condition_variable_any cv_;
  int expected_ GUARDED_BY(mutex_) = 0;
  std::vector<std::pair<double, platform::Work>> inbox_ GUARDED_BY(mutex_);
};

namespace {

// Wraps a real session so that its requests leave the same effects as the simulated session's, and
// so that the queue knows how many completions to wait for.
class ForeignSession : public platform::URLSession {
 public:
  ForeignSession(SimContext& context, std::shared_ptr<ForeignQueue> queue, std::shared_ptr<platform::URLSession> real)
      : context_(context), queue_(std::move(queue)), real_(std::move(real)) {}
  void dataTask(const platform::URLRequest& request, platform::DataTaskCompletion completion) override {
    const std::string url = request.url.absoluteString();
    context_.effects.record("http.request", {{"url", url},
                                             {"method", request.httpMethod},
                                             {"timeout", request.timeoutInterval},
                                             {"cachePolicy", static_cast<int>(request.cachePolicy)}});
    // Must come before the request starts. A completion that arrived first would find the count at
    // 0 and leave it there; the late increment would then make it 1, with no post left to bring it
    // down.
    queue_->expectOne();
    SimContext* context = &context_;
    // Holds the context's address instead of this, so the callback needs the world to be alive but
    // not this session object.
    real_->dataTask(request, [context, url, completion = std::move(completion)](
                                 std::optional<std::string> body, std::optional<platform::URLResponse> response,
                                 std::optional<platform::Error> error) {
      if (response)
        context->effects.record("http.response", {{"url", url}, {"status", response->statusCode}});
      else
        context->effects.record("http.failure", {{"url", url}});
      if (completion) completion(std::move(body), std::move(response), std::move(error));
    });
  }

 private:
  SimContext& context_;
  std::shared_ptr<ForeignQueue> queue_;
  std::shared_ptr<platform::URLSession> real_;
};

// No dictionary and an empty one are different results: noBundleInfo gives none even if versions
// are set, while two absent versions give an empty object.
std::optional<Json> infoDictionaryFor(const DeviceOptions& o) {
  if (o.noBundleInfo) return std::nullopt;
  Json info = Json::object();
  if (o.bundleVersion) info["CFBundleShortVersionString"] = *o.bundleVersion;
  if (o.bundleBuild) info["CFBundleVersion"] = *o.bundleBuild;
  return info;
}

}  // namespace

// Declared in the order of their construction; the platform goes first, before
// what its services refer to.
struct Device::World {
  explicit World(double startTime) : scheduler(startTime) {}
  Scheduler scheduler;
  EffectLog effects{scheduler};
  Failures failures;
  std::unique_ptr<WebStorage> webStorage;
  SimContext context{scheduler, effects, failures};
  std::shared_ptr<platform::Platform> platform;
};

// The initialisers rely on the members' declaration order: world_ reads options_, and the
// scheduler, effects, failures and context members all point into world_.
Device::Device(DeviceOptions options)
    : options_(std::move(options)),
      world_(std::make_shared<World>(options_.startTime)),
      scheduler_(&world_->scheduler),
      effects_(&world_->effects),
      failures_(&world_->failures),
      context_(world_->context),
      webViewSeed_(options_.seed * 0x2545f4914f6cdd1dull + 1) {
  // KESTRANE_SIM_PROMISED_ORDER=1 in the environment puts every device in the
  // promised-order mode, so that any test tier can be run under it.
  const char* promisedOrder = std::getenv("KESTRANE_SIM_PROMISED_ORDER");
  // The pages' localStorage: the device's for its life, and the state folder's.
  world_->webStorage =
      options_.stateDir ? std::make_unique<WebStorage>(std::filesystem::path(*options_.stateDir) / "web-storage.json")
                        : std::make_unique<WebStorage>();
  // The context only borrows the storage; the world owns both.
  world_->context.webStorage = world_->webStorage.get();
  // The environment can only switch the mode on. A value other than exactly "1" leaves the choice
  // to the options.
  scheduler_->setPromisedOrderOnly(options_.promisedOrderOnly || (promisedOrder && std::string(promisedOrder) == "1"));
  // Pages compute local time in the device's zone.
  if (!options_.timeZone.empty()) {
    // Replaces a TZ already set, and tzset makes the C library read it again. The setting holds
    // for the whole process and stays after the device is gone.
    setenv("TZ", options_.timeZone.c_str(), 1);
    tzset();
  }
  mainQueue_ = std::make_shared<SimQueue>(*scheduler_, Scheduler::kMainQueue);
  notificationsQueue_ = std::make_shared<SimQueue>(*scheduler_, "notifications");
  urlSessionQueue_ = std::make_shared<SimQueue>(*scheduler_, "urlsession");
  foreignQueue_ = std::make_shared<ForeignQueue>(*scheduler_);
  clock_ = std::make_shared<SimClock>(*scheduler_);
  defaultCenter_ = std::make_shared<SimDefaultCenter>(context_);
  std::shared_ptr<platform::Calendar> calendar = linuxp::makeGLibCalendar(options_.timeZone);
  // A null calendar is passed on as it is. A name that kindNamed does not know falls back to the
  // Gregorian kind.
  if (calendar && options_.calendar != "gregorian")
    calendar = std::make_shared<SimCalendar>(
        calendar, SimCalendar::kindNamed(options_.calendar).value_or(SimCalendar::Kind::Gregorian));
  notifications_ =
      std::make_shared<SimNotificationCenter>(context_, notificationsQueue_, calendar, clock_, options_.seed);
  audio_ =
      std::make_shared<SimAudioSession>(context_, defaultCenter_, std::make_shared<SimQueue>(*scheduler_, "audio"));
  keychain_ = std::make_shared<SimKeychain>(context_);
  random_ = std::make_shared<SimRandom>(context_);
  defaults_ = std::make_shared<SimUserDefaults>(context_);
  urlSession_ = std::make_shared<SimURLSession>(context_, urlSessionQueue_);
  application_ = std::make_shared<SimApplication>(context_);
  forwarder_ = std::make_shared<SimDelegateForwarder>(context_);
  bundle_ = std::make_shared<SimBundle>(infoDictionaryFor(options_));

  auto p = std::make_shared<platform::Platform>();
  p->mainQueue = mainQueue_;
  p->clock = clock_;
  p->calendar = calendar;
  p->mainBundle = bundle_;
  p->standardUserDefaults = defaults_;
  p->defaultCenter = defaultCenter_;
  p->uuids = std::make_shared<SimUUIDs>(options_.seed);
  p->standardOutput = std::make_shared<SimLineSink>(context_, options_.echoLog);
  p->sharedSession = urlSession_;
  p->sharedApplication = application_;
  p->delegateForwarder = forwarder_;
  p->notificationCenter = notifications_;
  p->audioSession = audio_;
  p->keychain = keychain_;
  p->random = random_;
  p->aesgcm = linuxp::makeOpenSSLAESGCM(random_);
  p->updateSiteOrigin = options_.updateOrigin;
  if (options_.stateDir) {
    p->keychain = linuxp::makeSqliteKeychain(*options_.stateDir);
    p->standardUserDefaults = linuxp::makeSqliteUserDefaults(*options_.stateDir);
  }
  // Both sessions must get the same queue: one announces each completion on it and the other
  // delivers there. With two queues the announced posts would never be counted off.
  if (options_.caFile)
    p->sharedSession = std::make_shared<ForeignSession>(context_, foreignQueue_,
                                                        linuxp::makeCurlURLSession(foreignQueue_, options_.caFile));
  // Whoever holds the platform holds the world with it.
  world_->platform = std::move(p);
  // The pointer leads to the platform but shares ownership of the world. The world itself holds
  // the platform by an ordinary pointer, so the two do not keep each other alive in a cycle.
  platform_ = std::shared_ptr<platform::Platform>(world_, world_->platform.get());
  platform::install(platform_);
  currentDevice = this;
}

Device::~Device() {
  // Pages first, then the work still pending, while everything its captures
  // may touch on destruction (the effect log, the services) is still there.
  webView_.reset();
  shellWindow_.reset();
  shellScene_.reset();
  // Someone may still hold the platform, and with it the scheduler. Pending items can capture this
  // device, so they must not stay there to be run later.
  scheduler_->clear();
  // Destroying an older device leaves a newer one installed.
  if (currentDevice == this) {
    currentDevice = nullptr;
    platform::install(nullptr);
  }
}

Device* Device::current() { return currentDevice; }

int Device::launch() {
  if (!options_.programEntry) {
    effects_->record("launch.noEntry");
    return -1;
  }
  return launch(options_.programEntry);
}

int Device::launch(const std::function<int(int, char**)>& entry, std::vector<std::string> args) {
  effects_->record("launch");
  // The pointers lead into the by-value args, so they stay valid and writable during the call. The
  // closing null is not counted: one argument gives argc 1 and a two-entry array.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return entry(static_cast<int>(args.size()), argv.data());
}

int Device::applicationMain(const std::string& delegateClassName) {
  // Stored before the launch operation is called, so that code running inside it can already reach
  // the delegate through the device.
  delegate_ = platform::makeDelegate(delegateClassName);
  if (!delegate_) {
    effects_->record("launch.noDelegate", {{"name", delegateClassName}});
    return -1;
  }
  // The result is only logged; false still returns 0. The call returns at once instead of entering
  // an event loop, as run plays that part.
  bool ok = delegate_->didFinishLaunchingWithOptions(*application_, std::nullopt);
  effects_->record("launch.didFinish", {{"result", ok}});
  return 0;
}

std::shared_ptr<SimWebView> Device::showWebView() {
  // Repeated calls share one view. After destroyWebView the next call builds a new view, window
  // and scene.
  if (webView_) return webView_;
  // The seed moves on with each view, so a second view does not repeat the first one's sequence,
  // yet a rerun with the same options gives the same seeds.
  webView_ = std::make_shared<SimWebView>(context_, mainQueue_, clock_, webViewSeed_++);
  webView_->setApplicationOrigins(options_.trustedOrigins);
  // The shell keeps the main frame on the web application, as a navigation
  // delegate does: the user's navigation elsewhere opens outside, like "open";
  // any other is refused.
  webView_->setNavigationPolicy(
      [this, view = std::weak_ptr<SimWebView>(webView_)](const platform::SecurityOrigin& origin, bool userStarted) {
        // The policy is kept by the view itself, so a strong reference here would keep the view
        // alive forever.
        auto shown = view.lock();
        if (shown && shown->applicationOrigins().contains(origin)) return true;
        // An opaque origin has no address to open, so it is just refused. Only the origin is known
        // here, so what opens outside is its root path.
        if (userStarted && !origin.opaque)
          if (auto url = platform::URL::fromString(origin.toString() + "/"))
            application_->openURL(*url, Json::object());
        return false;
      });
  // The shell's answer to a web content process that ended: load what was shown again.
  webView_->setProcessTerminationHandler(
      [view = std::weak_ptr<SimWebView>(webView_)](const std::string& origin, const std::string& pageJs) {
        if (auto shown = view.lock()) shown->navigate(origin, pageJs, false);
      });
  auto controller = SimViewController::make(context_, webView_);
  shellWindow_ = std::make_shared<SimWindow>(controller, true);
  shellScene_ = std::make_shared<SimScene>(true);
  // The scene gets its window before it is connected, so nobody looking through the connected
  // scenes finds it empty.
  shellScene_->addWindow(shellWindow_);
  application_->connectScene(shellScene_);
  application_->addWindow(shellWindow_);
  effects_->record("webView.show");
  return webView_;
}

void Device::showWebViewAfter(double seconds) {
  // Does nothing new if a view exists by then. The raw this is acceptable because the destructor
  // drops pending work.
  mainQueue_->after(seconds, [this] { showWebView(); });
}

void Device::detachView(const platform::View* view) {
  if (!view) return;
  auto detachFrom = [view](const std::vector<std::shared_ptr<platform::Window>>& windows) {
    for (auto& window : windows) {
      // Follows the chain from the root controller through each presented one, since the view may
      // sit at any level.
      for (auto c = window->rootViewController(); c; c = c->presentedViewController()) {
        auto own = c->view();
        if (own.get() == view) {
          // A controller whose own view is taken away gets an empty one in its place; elsewhere
          // the view is removed from the tree below.
          if (auto* simController = dynamic_cast<SimViewController*>(c.get()))
            simController->setView(std::make_shared<SimView>());
        } else if (auto* simView = dynamic_cast<SimView*>(own.get())) {
          simView->removeSubview(view);
        }
      }
    }
  };
  // The shell window is listed both in its scene and in the application, so it is visited twice;
  // the second visit finds nothing left to detach.
  for (auto& scene : application_->connectedScenes()) detachFrom(scene->windows());
  detachFrom(application_->windows());
}

void Device::destroyWebView() {
  if (!webView_) return;
  // The shell's controller also holds the view strongly. Dropping only the device's reference
  // would leave it alive and the system's weak references valid.
  detachView(webView_.get());
  webView_.reset();
  effects_->record("webView.destroyed");
}

void Device::load(const std::string& origin, const std::string& pageJs) { showWebView()->load(origin, pageJs); }

std::optional<int> Device::addFrame(const std::string& origin, const std::string& pageJs) {
  return showWebView()->addFrame(origin, pageJs);
}

PageResult Device::page(const std::string& js, int frameIndex) {
  // Unlike load and addFrame, this does not create a view.
  if (!webView_) return PageResult{false, nullptr, "no web view"};
  return webView_->page(js, frameIndex);
}

void Device::takeForeignWork() { foreignQueue_->takeInto(*scheduler_); }

void Device::run(double seconds) {
  // Fixed at the start, so work that posts more work cannot stretch the span.
  const Scheduler::Ticks until = scheduler_->later(seconds);
  for (;;) {
    // Repeated before each step because the work just run may have started a real request. If an
    // item due at 3 does so during run(10) from 0, the reply is scheduled at 3; running straight
    // to 10 would place it at 10.
    takeForeignWork();
    auto next = scheduler_->nextDueTicks();
    if (!next || *next > until) break;
    scheduler_->runUntilTicks(*next);
  }
  // Brings the clock to the end of the span even when nothing was due.
  scheduler_->runUntilTicks(until);
}

void Device::setClock(double secondsSince1970) {
  clock_->setNow(secondsSince1970);
  effects_->record("clock.set", {{"now", secondsSince1970}});
  // Changing the wall clock moves no scheduled item, so the notification center is asked at once
  // what has become due. The log shows the clock change before any delivery.
  notifications_->deliverDue();
}

std::optional<Device::PresentedAlert> Device::presentedAlert() {
  auto search = [](const std::vector<std::shared_ptr<platform::Window>>& windows) -> std::optional<PresentedAlert> {
    for (auto& window : windows) {
      std::shared_ptr<platform::ViewController> c = window->rootViewController();
      while (c) {
        // Looks one controller ahead, because dismissing the alert later needs the controller that
        // presents it. An alert presented by another kind of controller is passed over and the
        // walk goes on.
        auto next = c->presentedViewController();
        if (next && next->asAlertController())
          if (auto presenter = std::dynamic_pointer_cast<SimViewController>(c))
            return PresentedAlert{presenter, std::static_pointer_cast<platform::AlertController>(next)};
        c = next;
      }
    }
    return std::nullopt;
  };
  // Scenes come before the application's own list, and the first alert found wins.
  for (auto& scene : application_->connectedScenes())
    if (auto found = search(scene->windows())) return found;
  return search(application_->windows());
}

std::shared_ptr<platform::AlertController> Device::alert() {
  auto found = presentedAlert();
  return found ? found->alert : nullptr;
}

bool Device::tapAlert(const std::string& title) {
  auto found = presentedAlert();
  if (!found) return false;
  const auto& actions = found->alert->actions();
  for (const auto& action : actions) {
    // With duplicate titles the first action is the one picked.
    if (action.title != title) continue;
    // Dismissed before the handler is posted, so a handler that presents another alert finds this
    // one gone. The local pair keeps the alert, and the action inside it, alive meanwhile.
    found->presenter->dismissPresented();
    effects_->record("alert.tap", {{"title", title}});
    // Captures the alert so that it lives until its handler has run, which happens only once the
    // device runs the main queue.
    if (action.handler) mainQueue_->async([alert = found->alert, handler = action.handler] { handler(); });
    return true;
  }
  return false;
}

}  // namespace sim

namespace platform {

// Ignores the arguments and the principal class name. Without a device there is nothing to launch
// on, and the result is -1.
int UIApplicationMain(int, char**, const std::optional<std::string>&, const std::string& delegateClassName) {
  sim::Device* device = sim::Device::current();
  if (!device) return -1;
  return device->applicationMain(delegateClassName);
}

}  // namespace platform
