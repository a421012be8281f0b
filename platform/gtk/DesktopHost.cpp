#include "DesktopHost.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "DesktopServices.h"
#include "GtkQueues.h"
#include "platform/linux/DesktopServices.h"
#include "platform/linux/LinuxServices.h"

namespace gtkp {

namespace {
HostOptions& configured() {
  static HostOptions options;
  return options;
}
DesktopHost*& runningHost() {
  static DesktopHost* host = nullptr;
  return host;
}
int& lastStatus() {
  static int status = 0;
  return status;
}

// The shell's application-delegate forwarder: hands opened URLs and browsing
// activities to the web application.
class ShellForwarder : public platform::ApplicationDelegateForwarder {
 public:
  explicit ShellForwarder(std::function<void(const std::string&)> toPage) : toPage_(std::move(toPage)) {}
  bool openURL(platform::Application&, const platform::URL& url, const platform::Json&) override {
    toPage_(url.absoluteString());
    return true;
  }
  bool continueUserActivity(platform::Application&, const platform::UserActivity& activity,
                            platform::RestorationHandler) override {
    if (activity.activityType != "NSUserActivityTypeBrowsingWeb" || !activity.webpageURL) return false;
    toPage_(*activity.webpageURL);
    return true;
  }

 private:
  std::function<void(const std::string&)> toPage_;
};

std::string styleName(platform::AlertActionStyle style) {
  switch (style) {
    case platform::AlertActionStyle::Cancel:
      return "cancel";
    case platform::AlertActionStyle::Destructive:
      return "destructive";
    default:
      return "default";
  }
}
}  // namespace

void configureDesktopHost(HostOptions options) { configured() = std::move(options); }

int lastRunStatus() { return lastStatus(); }

DesktopHost* DesktopHost::running() { return runningHost(); }

DesktopHost::DesktopHost(HostOptions options) : options_(std::move(options)), answers_(options_.dialogAnswers) {}

DesktopHost::~DesktopHost() {
  setDialogObserver(nullptr);
  if (webViewHeld_) g_object_unref(webViewHeld_);
  if (app_) g_object_unref(app_);
}

GtkWindow* DesktopHost::window() const { return shellWindow_ ? shellWindow_->window() : nullptr; }

void DesktopHost::note(const std::string& line) {
  if (platform_) platform_->standardOutput->writeLine(line);
}

void DesktopHost::quit(int status) {
  status_ = status;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

int DesktopHost::run(int argc, char** argv, const std::string& delegateClassName) {
  delegateClassName_ = delegateClassName;
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN);
  // Without a session bus there is no other instance to hand URLs to.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  // Instances that share a data folder are one application: a later one hands
  // its URLs to the running one. Other data folders make other applications.
  std::string id = options_.applicationId;
  if (!options_.stateDirectory.empty()) {
    char* canonical = g_canonicalize_filename(options_.stateDirectory.c_str(), nullptr);
    char* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical, -1);
    id += ".s" + std::string(digest).substr(0, 16);
    g_free(digest);
    g_free(canonical);
  }
  app_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(app_, "startup",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<DesktopHost*>(self)->startup(); }), this);
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     host->launch(std::nullopt);
                     if (GtkWindow* w = host->window()) gtk_window_present(w);
                   }),
                   this);
  g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
                     std::vector<std::string> uris;
                     for (gint i = 0; i < count; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       if (uri) uris.emplace_back(uri);
                       g_free(uri);
                     }
                     static_cast<DesktopHost*>(self)->openURLs(uris);
                   }),
                   this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     if (host->delegate_ && host->application_)
                       host->delegate_->applicationWillTerminate(*host->application_);
                     // Reminders the page scheduled are stored before the process ends.
                     if (host->notifications_) host->notifications_->finish();
                   }),
                   this);
  for (int sig : {SIGINT, SIGTERM})
    g_unix_signal_add(
        sig,
        +[](gpointer self) -> gboolean {
          static_cast<DesktopHost*>(self)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  return status != 0 ? status : status_;
}

void DesktopHost::startup() {
  std::string dataDir = options_.stateDirectory.empty() ? linuxp::defaultDataDirectory() : options_.stateDirectory;
  if (!linuxp::ensurePrivateDirectory(dataDir))
    g_printerr("kestrane: cannot use the data folder %s\n", dataDir.c_str());

  WebEngineOptions engine;
  engine.extensionDirectory = options_.extensionDirectory;
  engine.forwardConsole = options_.console || static_cast<bool>(options_.consoleHook);
  engine.dataDirectory = dataDir + "/web";
  engine.cacheDirectory = dataDir + "/web-cache";
  engine.schemes = options_.schemes;
  // The web application's own origin shares the app's notification permission.
  engine.notificationPermissions = [this](std::vector<std::string>& allowed, std::vector<std::string>& disallowed) {
    if (!notifications_ || options_.startURL.empty()) return;
    std::int64_t status = notifications_->authorizationStatus();
    if (status == platform::UNAuthorizationStatusAuthorized) allowed.push_back(options_.startURL);
    if (status == platform::UNAuthorizationStatusDenied) disallowed.push_back(options_.startURL);
  };
  engine_ = std::make_unique<WebEngine>(std::move(engine));

  auto p = std::make_shared<platform::Platform>();
  p->mainQueue = MainLoopQueue::create();
  p->clock = std::make_shared<SystemClock>();
  p->calendar = linuxp::makeGLibCalendar("");
  p->mainBundle = std::make_shared<DesktopBundle>(options_.bundleVersion, options_.bundleBuild);
  p->standardUserDefaults = linuxp::makeSqliteUserDefaults(dataDir);
  p->defaultCenter = std::make_shared<DefaultNotificationCenter>();
  p->uuids = std::make_shared<RandomUUIDs>();
  p->standardOutput = std::make_shared<StdoutLineSink>();
  p->sharedSession = linuxp::makeCurlURLSession(std::make_shared<WorkerQueue>("kestrane-url"), options_.caFile);
  application_ = std::make_shared<ShellApplication>([this](const platform::URL& url) { openOutside(url); });
  p->sharedApplication = application_;
  p->delegateForwarder = std::make_shared<ShellForwarder>([this](const std::string& url) { deliverToPage(url); });
  linuxp::DesktopNotificationOptions centre;
  centre.dataDirectory = dataDir;
  centre.prompt = [this](std::function<void(bool)> answer) { askPermission(std::move(answer)); };
  centre.promptQueue = p->mainQueue;
  centre.preset = options_.notificationPermission;
  centre.appName = "Kestrane";
  centre.desktopEntry = options_.applicationId;
  centre.clock = p->clock;
  // Delivery runs on the centre's own thread, possibly while this constructor is
  // still running (reminders that fell due while the app was closed): reach the
  // main queue through a captured reference, never through platform_.
  centre.delivered = [this, mainQueue = p->mainQueue](const platform::NotificationRequest& request, bool shown) {
    auto hook = options_.notificationHook;
    mainQueue->async([this, request, hook, shown] {
      if (options_.console)
        note("[kestrane] notification: " + request.content.title + " | " + request.content.body +
             (shown ? "" : " (no notification service)"));
      if (hook) hook(request);
    });
  };
  notifications_ = linuxp::makeDesktopNotificationCenter(std::move(centre));
  p->notificationCenter = notifications_;
  // The sound server's route where one runs; the built-in speaker otherwise.
  linuxp::DesktopAudioOptions audio;
  audio.center = p->defaultCenter;
  p->audioSession = linuxp::makeDesktopAudioSession(std::move(audio));
  p->random = linuxp::makeSystemRandom();
  p->keychain = linuxp::makeSqliteKeychain(dataDir);
  p->aesgcm = linuxp::makeOpenSSLAESGCM(p->random);
  if (!p->calendar) p->calendar = linuxp::makeGLibCalendar("UTC");
  platform_ = p;
  platform::install(p);

  setDialogObserver(
      [this](PresentedDialog& dialog, const platform::AlertController* alert) { answerDialog(dialog, alert); });

  delegate_ = platform::makeDelegate(delegateClassName_);
  if (!delegate_) {
    g_printerr("kestrane: no delegate class named %s\n", delegateClassName_.c_str());
    quit(1);
  }
}

void DesktopHost::launch(std::optional<platform::Json> launchOptions) {
  if (launched_ || !delegate_) return;
  launched_ = true;
  delegate_->didFinishLaunchingWithOptions(*application_, launchOptions);
  // The shell makes its window a moment after launch, as it would after loading its interface.
  g_application_hold(G_APPLICATION(app_));
  platform_->mainQueue->after(options_.shellDelay, [this] {
    showShell();
    g_application_release(G_APPLICATION(app_));
  });
  if (options_.exitAfter > 0)
    g_timeout_add(
        static_cast<guint>(options_.exitAfter * 1000),
        +[](gpointer self) -> gboolean {
          static_cast<DesktopHost*>(self)->quit(static_cast<DesktopHost*>(self)->status_);
          return G_SOURCE_REMOVE;
        },
        this);
}

void DesktopHost::showShell() {
  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), "Kestrane");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 820);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     if (gtk_window_is_active(GTK_WINDOW(w)))
                       host->delegate_->applicationDidBecomeActive(*host->application_);
                     else
                       host->delegate_->applicationWillResignActive(*host->application_);
                   }),
                   this);

  // The web view joins the window once its first document has committed, so
  // that whoever finds it there finds the web application's document rather
  // than the empty one a new web view starts with.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* placeholder = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(placeholder));
  gtk_widget_set_vexpand(placeholder, TRUE);
  gtk_box_append(GTK_BOX(box), placeholder);
  gtk_window_set_child(GTK_WINDOW(window), box);
  shellBox_.reset(GTK_BOX(box));

  webView_ = engine_->makeWebView();
  GtkWidget* webWidget = GTK_WIDGET(webView_->widget());
  gtk_widget_set_hexpand(webWidget, TRUE);
  gtk_widget_set_vexpand(webWidget, TRUE);
  webViewHeld_ = GTK_WIDGET(g_object_ref_sink(webWidget));
  connectWebNotifications(webView_->widget());

  webView_->setConsoleObserver([this](const ConsoleMessage& message) {
    if (options_.console) {
      if (message.source == ConsoleMessage::ConsoleAPI)
        note(message.text);
      else
        note("[page] " + message.text + " (" + message.sourceId + ":" + std::to_string(message.line) + ")");
    }
    if (options_.consoleHook) options_.consoleHook(message);
  });
  g_signal_connect(webWidget, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     if (e == WEBKIT_LOAD_COMMITTED || e == WEBKIT_LOAD_FINISHED) host->placeWebView();
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     host->pageLoaded_ = true;
                     auto pending = std::move(host->pendingForPage_);
                     host->pendingForPage_.clear();
                     for (const auto& url : pending) host->deliverToPage(url);
                   }),
                   this);

  shellWindow_ = std::make_shared<ShellWindow>(GTK_WINDOW(window));
  application_->scene().addWindow(shellWindow_);
  gtk_window_present(GTK_WINDOW(window));
  if (options_.startURL.empty()) {
    placeWebView();
  } else {
    webView_->load(options_.startURL);
  }
}

void DesktopHost::placeWebView() {
  if (!webViewHeld_) return;
  GtkBox* box = shellBox_.get();
  if (box) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(box))) gtk_box_remove(box, child);
    gtk_box_append(box, webViewHeld_);
    gtk_widget_grab_focus(webViewHeld_);
  }
  g_object_unref(webViewHeld_);
  webViewHeld_ = nullptr;
}

void DesktopHost::openURLs(const std::vector<std::string>& uris) {
  std::optional<platform::Json> launchOptions;
  if (!launched_ && !uris.empty()) launchOptions = platform::Json{{"UIApplicationLaunchOptionsURLKey", uris.front()}};
  launch(launchOptions);
  if (!delegate_) return;
  for (const auto& uri : uris) {
    auto url = platform::URL::fromString(uri);
    if (!url) continue;
    std::string scheme = url->scheme();
    if (scheme == "http" || scheme == "https") {
      platform::UserActivity activity;
      activity.activityType = "NSUserActivityTypeBrowsingWeb";
      activity.webpageURL = uri;
      delegate_->continueUserActivity(*application_, activity, [](std::optional<std::vector<platform::Json>>) {});
    } else {
      delegate_->openURL(*application_, *url, platform::Json::object());
    }
  }
}

void DesktopHost::deliverToPage(const std::string& url) {
  if (options_.console) note("[kestrane] forwarded to the web application: " + url);
  if (!webView_ || !pageLoaded_) {
    pendingForPage_.push_back(url);
    return;
  }
  platform::Json detail = {{"url", url}};
  webView_->evaluateJavaScript("window.dispatchEvent(new CustomEvent('appUrlOpen', {detail: " + detail.dump() + "}));");
}

void DesktopHost::openOutside(const platform::URL& url) {
  if (options_.openedURLHook) options_.openedURLHook(url);
  if (!options_.openURLsTo) {
    openWithDefaultHandler(url);
    return;
  }
  if (FILE* f = std::fopen(options_.openURLsTo->c_str(), "a")) {
    std::fprintf(f, "%s\n", url.absoluteString().c_str());
    std::fclose(f);
  }
}

void DesktopHost::answerDialog(PresentedDialog& dialog, const platform::AlertController* alert) {
  if (options_.console && alert) {
    std::string line = "[kestrane] dialog: " + alert->title() + " | " + alert->message();
    for (const auto& action : alert->actions()) line += " | " + action.title + " (" + styleName(action.style) + ")";
    note(line);
  }
  if (options_.dialogHook) options_.dialogHook(dialog, alert);
  if (answers_.empty()) return;
  std::string answer = answers_.front();
  answers_.erase(answers_.begin());
  GtkWindow* target = dialog.window();
  platform_->mainQueue->after(options_.answerDelay, [this, answer, target] {
    for (PresentedDialog* open : presentedDialogs()) {
      if (open->window() != target) continue;
      if (answer == "@close") {
        open->requestClose();
      } else if (!open->chooseAction(answer) && options_.console) {
        note("[kestrane] dialog has no action " + answer);
      }
      return;
    }
  });
}

// WebKit's own Notification object asks and shows through the same centre.
void DesktopHost::connectWebNotifications(WebKitWebView* view) {
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer self) -> gboolean {
                     if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
                     auto* host = static_cast<DesktopHost*>(self);
                     g_object_ref(request);
                     auto mainQueue = host->platform_->mainQueue;
                     host->notifications_->requestAuthorization(
                         platform::UNAuthorizationOptionAlert | platform::UNAuthorizationOptionSound,
                         [request, mainQueue](bool granted, std::optional<platform::Error>) {
                           mainQueue->async([request, granted] {
                             granted ? webkit_permission_request_allow(request)
                                     : webkit_permission_request_deny(request);
                             g_object_unref(request);
                           });
                         });
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "show-notification",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer self) -> gboolean {
                     auto* host = static_cast<DesktopHost*>(self);
                     platform::NotificationRequest request;
                     const char* tag = webkit_notification_get_tag(notification);
                     request.identifier =
                         tag && *tag ? tag : "webkit-" + std::to_string(webkit_notification_get_id(notification));
                     const char* title = webkit_notification_get_title(notification);
                     const char* body = webkit_notification_get_body(notification);
                     request.content.title = title ? title : "";
                     request.content.body = body ? body : "";
                     request.content.defaultSound = true;
                     host->notifications_->addNotificationRequest(request, nullptr);
                     return TRUE;
                   }),
                   this);
}

void DesktopHost::askPermission(std::function<void(bool)> answer) {
  auto alert = platform::AlertController::make("“Kestrane” Would Like to Send You Notifications",
                                               "Notifications may include alerts, sounds and icon badges.",
                                               platform::AlertControllerStyle::Alert);
  alert->addAction({"Don’t Allow", platform::AlertActionStyle::Cancel, [answer] { answer(false); }});
  alert->addAction({"Allow", platform::AlertActionStyle::Default, [answer] { answer(true); }});
  showAlertDialog(alert, window());
}

namespace {
bool writeSnapshot(GtkWindow* w, const std::string& path) {
  GtkWidget* content = w ? gtk_window_get_child(w) : nullptr;
  if (!content || !gtk_widget_get_mapped(content)) return false;
  int width = gtk_widget_get_width(content), height = gtk_widget_get_height(content);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(w));
  if (width <= 0 || height <= 0 || !renderer) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(content);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool ok = false;
  if (node) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    if (GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds)) {
      ok = gdk_texture_save_to_png(texture, path.c_str());
      g_object_unref(texture);
    }
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return ok;
}
}  // namespace

// A loaded machine may not have drawn the window yet: a few tries, a frame apart.
void DesktopHost::saveScreenshot(const std::string& path, std::function<void(bool)> done) {
  auto attempt = std::make_shared<std::function<void(int)>>();
  std::weak_ptr<std::function<void(int)>> weak = attempt;  // the pending retry holds it, not itself
  *attempt = [this, path, done, weak](int left) {
    if (writeSnapshot(window(), path)) return done(true);
    if (left == 0) return done(false);
    platform_->mainQueue->after(0.25, [next = weak.lock(), left] { (*next)(left - 1); });
  };
  (*attempt)(20);
}

}  // namespace gtkp

int platform::UIApplicationMain(int argc, char** argv, const std::optional<std::string>&,
                                const std::string& delegateClassName) {
  gtkp::DesktopHost host(gtkp::configured());
  gtkp::runningHost() = &host;
  int status = host.run(argc, argv, delegateClassName);
  gtkp::runningHost() = nullptr;
  gtkp::lastStatus() = status;
  return status;
}
