#include "DesktopHost.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/gtk/GtkQueues.h"
#include "platform/linux/CurlURLSession.h"
#include "platform/linux/DataDirectory.h"
#include "platform/linux/DefaultNotificationCenter.h"
#include "platform/linux/DesktopAudioSession.h"
#include "platform/linux/DesktopBundle.h"
#include "platform/linux/DesktopNotificationCenter.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/linux/RandomUUIDs.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "platform/linux/SerialQueue.h"
#include "platform/linux/SqliteUserDefaults.h"
#include "platform/linux/StdoutLineSink.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/SystemRandom.h"

namespace desktophost {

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

// What the desktop delivers to the delegate: an opened URL as the text the
// desktop gave (unparsed: the shell decides what it can use), or a browsing
// activity with its page address.
struct DeliveredURL : platform::PlatformObject {
  explicit DeliveredURL(std::string text) : text(std::move(text)) {}
  const std::string text;
};
struct BrowsingActivity : platform::PlatformObject {
  explicit BrowsingActivity(std::string webpageURL) : webpageURL(std::move(webpageURL)) {}
  const std::string webpageURL;
};

// The shell's application-delegate forwarder: hands opened URLs and browsing
// activities to the web application.
class ShellForwarder : public platform::ApplicationDelegateForwarder {
 public:
  explicit ShellForwarder(std::function<void(const std::string&)> toPage) : toPage_(std::move(toPage)) {}
  bool openURL(platform::Application&, const platform::PlatformObjectRef& url,
               const platform::PlatformObjectRef&) override {
    const auto* delivered = dynamic_cast<const DeliveredURL*>(url.get());
    if (!delivered) return false;
    toPage_(delivered->text);
    return true;
  }
  bool continueUserActivity(platform::Application&, const platform::PlatformObjectRef& userActivity,
                            platform::RestorationHandler) override {
    const auto* activity = dynamic_cast<const BrowsingActivity*>(userActivity.get());
    if (!activity) return false;
    toPage_(activity->webpageURL);
    return true;
  }

 private:
  std::function<void(const std::string&)> toPage_;
};

// From the shell's window to the web application's first load when the bridge
// never attaches: past the bridge's last search.
constexpr double kNoBridgeLoadDelay = 13.0;

const char* levelName(gtkp::ConsoleMessage::Level level) {
  switch (level) {
    case gtkp::ConsoleMessage::Info:
      return "info";
    case gtkp::ConsoleMessage::Warning:
      return "warn";
    case gtkp::ConsoleMessage::Error:
      return "error";
    case gtkp::ConsoleMessage::Debug:
      return "debug";
    default:
      return "log";
  }
}

// "[warn] text" for the page's console calls; other messages (errors the
// engine reports, network and security notes) with where they came from.
std::string consoleLine(const gtkp::ConsoleMessage& message) {
  std::string line = std::string("[") + levelName(message.level) + "] " + message.text;
  if (message.source != gtkp::ConsoleMessage::ConsoleAPI)
    line = "[page] " + line + " (" + message.sourceId + ":" + std::to_string(message.line) + ")";
  return line;
}

constexpr const char* kDataFolderAction = "data-folder";

// Whether an instance of `id` runs on the session bus with a data folder other
// than `folder` (or one that does not say which it uses).
bool runningInstanceUsesAnotherFolder(const std::string& id, const std::string& folder) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool other = false;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean hasOwner = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &hasOwner);
    g_variant_unref(owned);
  }
  if (hasOwner) {
    std::string path = "/" + id;
    for (char& c : path) c = c == '.' ? '/' : c == '-' ? '_' : c;
    GVariant* described = g_dbus_connection_call_sync(
        bus, id.c_str(), path.c_str(), "org.gtk.Actions", "Describe", g_variant_new("(s)", kDataFolderAction),
        G_VARIANT_TYPE("((bgav))"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    other = true;
    if (described) {
      GVariant* states = nullptr;
      g_variant_get(described, "((bg@av))", nullptr, nullptr, &states);
      if (states && g_variant_n_children(states) == 1) {
        GVariant* state = nullptr;
        g_variant_get_child(states, 0, "v", &state);
        char* canonical = g_canonicalize_filename(folder.c_str(), nullptr);
        if (state && g_variant_is_of_type(state, G_VARIANT_TYPE_STRING))
          other = g_strcmp0(g_variant_get_string(state, nullptr), canonical) != 0;
        g_free(canonical);
        if (state) g_variant_unref(state);
      }
      if (states) g_variant_unref(states);
      g_variant_unref(described);
    }
  }
  g_object_unref(bus);
  return other;
}

// The scheme of a URL text in lower case ("" when it has none), read without
// parsing the rest: a URL is passed on even when our own parser would refuse it.
std::string schemeOf(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    c = g_ascii_tolower(c);
  }
  return scheme;
}

}  // namespace

void configureDesktopHost(HostOptions options) { configured() = std::move(options); }

std::string dataFolder(const HostOptions& options) {
  return options.stateDirectory.empty() ? linuxp::defaultDataDirectory() : options.stateDirectory;
}

std::string cacheFolder(const HostOptions& options) {
  if (!options.stateDirectory.empty()) return options.stateDirectory + "/web-cache";
  return std::string(g_get_user_cache_dir()) + "/kestrane";
}

namespace {
// Why `path` cannot be a folder of the app, or "" when it is one now.
std::string folderProblem(const std::string& path, bool isPrivate) {
  errno = 0;
  bool made = isPrivate ? linuxp::ensurePrivateDirectory(path) : g_mkdir_with_parents(path.c_str(), 0700) == 0;
  int error = errno;
  if (made && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) && ::access(path.c_str(), R_OK | W_OK | X_OK) == 0)
    return "";
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
    return "it exists and is not a folder";
  for (std::string up = path; up.find('/') != std::string::npos;) {
    up = up.substr(0, up.find_last_of('/'));
    if (up.empty()) break;
    if (g_file_test(up.c_str(), G_FILE_TEST_EXISTS) && !g_file_test(up.c_str(), G_FILE_TEST_IS_DIR))
      return up + " is not a folder";
    if (g_file_test(up.c_str(), G_FILE_TEST_IS_DIR)) break;
  }
  if (made) error = ::access(path.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : errno;
  return error ? std::string(g_strerror(error)) : std::string("it cannot be made");
}
}  // namespace

bool prepareDataFolder(const HostOptions& options, std::string* problem) {
  const std::string data = dataFolder(options);
  // Every folder the app uses, in the order they are made: the stores', the
  // web view's website data (WebKit aborts on one it cannot use) and its cache.
  const struct {
    const char* what;
    std::string path;
    bool isPrivate;
  } folders[] = {{"data folder", data, true},
                 {"website data folder", data + "/web", true},
                 {"cache folder", cacheFolder(options), false}};
  std::string why;
  for (const auto& folder : folders) {
    why = folderProblem(folder.path, folder.isPrivate);
    if (!why.empty()) {
      why = std::string("cannot use the ") + folder.what + " " + folder.path + ": " + why;
      break;
    }
  }
  if (problem) *problem = why;
  return why.empty();
}

int lastRunStatus() { return lastStatus(); }

DesktopHost* DesktopHost::running() { return runningHost(); }

DesktopHost::DesktopHost(HostOptions options) : options_(std::move(options)), answers_(options_.dialogAnswers) {}

DesktopHost::~DesktopHost() {
  gtkp::setDialogObserver(nullptr);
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
  // One application id, the one the .desktop file names, whatever the data
  // folder: the desktop matches windows, notifications and launches to it.
  // Instances that share a data folder are one application: a later one hands
  // its URLs to the running one. An instance on another data folder than the
  // running one's runs beside it, unregistered on the bus.
  auto create = [this](GApplicationFlags f) {
    app_ = gtk_application_new(options_.applicationId.c_str(), f);
    {
      // The running instance tells later ones its data folder (org.gtk.Actions).
      char* canonical = g_canonicalize_filename(dataFolder(options_).c_str(), nullptr);
      GSimpleAction* folder = g_simple_action_new_stateful(kDataFolderAction, nullptr, g_variant_new_string(canonical));
      g_simple_action_set_enabled(folder, FALSE);
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(folder));
      g_object_unref(folder);
      g_free(canonical);
    }
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<DesktopHost*>(self)->startup(); }),
                     this);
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
  };
  create(flags);
  // Two instances starting at once both find the name free, and the one that
  // loses it learns so only when it registers: register now, and if the name's
  // owner keeps another data folder, run beside it instead of handing it this
  // launch.
  if (!(flags & G_APPLICATION_NON_UNIQUE)) {
    GError* error = nullptr;
    if (g_application_register(G_APPLICATION(app_), nullptr, &error) &&
        g_application_get_is_remote(G_APPLICATION(app_)) &&
        runningInstanceUsesAnotherFolder(options_.applicationId, dataFolder(options_))) {
      g_object_unref(app_);
      create(static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    }
    g_clear_error(&error);
  }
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
  const std::string dataDir = dataFolder(options_);
  std::string problem;
  if (!prepareDataFolder(options_, &problem)) {
    // No web process may start on an unusable folder (WebKit aborts there).
    g_printerr("kestrane: %s\n", problem.c_str());
    quit(1);
    return;
  }

  gtkp::WebEngineOptions engine;
  engine.extensionDirectory = options_.extensionDirectory;
  engine.forwardConsole = options_.console || static_cast<bool>(options_.consoleHook);
  engine.dataDirectory = dataDir + "/web";
  engine.cacheDirectory = cacheFolder(options_);
  // The page's Notification is the page script's, in step with the native permission.
  engine.fallbackNotification = true;
  engine.schemes = options_.schemes;
  // The web application's own origin shares the app's notification permission.
  engine.notificationPermissions = [this](std::vector<std::string>& allowed, std::vector<std::string>& disallowed) {
    if (!notifications_ || options_.startURL.empty()) return;
    std::int64_t status = notifications_->authorizationStatus();
    if (status == platform::UNAuthorizationStatusAuthorized) allowed.push_back(options_.startURL);
    if (status == platform::UNAuthorizationStatusDenied) disallowed.push_back(options_.startURL);
  };
  engine_ = std::make_unique<gtkp::WebEngine>(std::move(engine));

  auto p = std::make_shared<platform::Platform>();
  p->mainQueue = gtkp::MainLoopQueue::create();
  p->clock = std::make_shared<linuxp::SystemClock>();
  p->calendar = linuxp::makeGLibCalendar("");
  p->mainBundle = std::make_shared<linuxp::DesktopBundle>(options_.bundleVersion, options_.bundleBuild);
  p->standardUserDefaults = linuxp::makeSqliteUserDefaults(dataDir);
  p->defaultCenter = std::make_shared<linuxp::DefaultNotificationCenter>();
  p->uuids = std::make_shared<linuxp::RandomUUIDs>();
  p->standardOutput = std::make_shared<linuxp::StdoutLineSink>();
  p->sharedSession = linuxp::makeCurlURLSession(linuxp::makeSerialQueue("kestrane-url"), options_.caFile);
  application_ = std::make_shared<gtkp::ShellApplication>([this](const platform::URL& url) { openOutside(url); });
  p->sharedApplication = application_;
  p->delegateForwarder = std::make_shared<ShellForwarder>([this](const std::string& url) { deliverToPage(url); });
  linuxp::DesktopNotificationOptions center;
  center.dataDirectory = dataDir;
  center.prompt = [this](std::function<void(bool)> answer) { askPermission(std::move(answer)); };
  center.promptQueue = p->mainQueue;
  center.preset = options_.notificationPermission;
  center.appName = "Kestrane";
  center.desktopEntry = options_.applicationId;
  center.clock = p->clock;
  // Delivery runs on the center's own thread, possibly while this constructor is
  // still running (reminders that fell due while the app was closed): reach the
  // main queue through a captured reference, never through platform_.
  center.delivered = [this, mainQueue = p->mainQueue](const platform::NotificationRequest& request, bool shown) {
    auto hook = options_.notificationHook;
    mainQueue->async([this, request, hook, shown] {
      if (options_.console)
        note("[kestrane] notification: " + request.content.title + " | " + request.content.body +
             (shown ? "" : " (no notification service)"));
      if (hook) hook(request);
    });
  };
  notifications_ = linuxp::makeDesktopNotificationCenter(std::move(center));
  p->notificationCenter = notifications_;
  // The sound server's route where one runs; the built-in speaker otherwise.
  linuxp::DesktopAudioOptions audio;
  audio.center = p->defaultCenter;
  p->audioSession = linuxp::makeDesktopAudioSession(std::move(audio));
  p->random = linuxp::makeSystemRandom();
  p->keychain = linuxp::makeDesktopKeychain(dataDir);  // the session keyring, or keychain.sqlite3
  p->aesgcm = linuxp::makeOpenSSLAESGCM(p->random);
  if (!p->calendar) p->calendar = linuxp::makeGLibCalendar("UTC");
  p->updateSiteOrigin = options_.updateSiteOrigin;
  platform_ = p;
  platform::install(p);

  gtkp::setDialogObserver(
      [this](gtkp::PresentedDialog& dialog, const platform::AlertController* alert) { answerDialog(dialog, alert); });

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

  // The web view is in the window from the start, with no document yet, so the
  // bridge's search finds it; the web application loads once the bridge has
  // attached (loadStartURL), so its first document gets the page script at
  // document start like every later one.
  webView_ = engine_->makeWebView();
  webView_->setApplicationOrigins(applicationOrigins());
  webView_->setNavigationPolicy([this](const gtkp::NavigationRequest& request) { return decideNavigation(request); });
  GtkWidget* webWidget = GTK_WIDGET(webView_->widget());
  gtk_widget_set_hexpand(webWidget, TRUE);
  gtk_widget_set_vexpand(webWidget, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), webWidget);
  connectWebNotifications(webView_->widget());
  if (options_.devtools)
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webView_->widget()), TRUE);
  addShellKeys(window);

  webView_->setConsoleObserver([this](const gtkp::ConsoleMessage& message) {
    if (options_.console) note(consoleLine(message));
    if (options_.consoleHook) options_.consoleHook(message);
  });
  g_signal_connect(webWidget, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     if (e != WEBKIT_LOAD_FINISHED || !host->startLoaded_) return;
                     host->pageLoaded_ = true;
                     auto pending = std::move(host->pendingForPage_);
                     host->pendingForPage_.clear();
                     for (const auto& url : pending) host->deliverToPage(url);
                   }),
                   this);

  shellWindow_ = std::make_shared<gtkp::ShellWindow>(GTK_WINDOW(window));
  application_->scene().addWindow(shellWindow_);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(webWidget);
  if (options_.startURL.empty()) return;
  // Attachment adds the page script to the view's user content. The shell then
  // asks the notification center for its settings once more: the center
  // answers in order on one queue and both answers hop to the main queue in
  // order, so when this answer runs, the bridge's attach-time permission report
  // has been made and kept for later documents, and the first document starts
  // with all of it.
  webView_->configuration().userContentController().setUserScriptObserver([this] {
    webView_->configuration().userContentController().setUserScriptObserver(nullptr);
    auto mainQueue = platform_->mainQueue;
    notifications_->getNotificationSettings(
        [this, mainQueue](platform::NotificationSettings) { mainQueue->async([this] { loadStartURL(); }); });
  });
  // A bridge that never attaches still gets the web application shown.
  platform_->mainQueue->after(kNoBridgeLoadDelay, [this] { loadStartURL(); });
}

void DesktopHost::loadStartURL() {
  if (startLoaded_ || !webView_) return;
  startLoaded_ = true;
  webView_->configuration().userContentController().setUserScriptObserver(nullptr);
  webView_->load(options_.startURL);
}

void DesktopHost::reload() {
  if (startLoaded_ && webView_) webView_->reload();
}

void DesktopHost::addShellKeys(GtkWidget* window) {
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_GLOBAL);
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  auto reloadKey = +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
    static_cast<DesktopHost*>(self)->reload();
    return TRUE;
  };
  for (const char* trigger : {"<Control>r", "F5"})
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                                                          gtk_callback_action_new(reloadKey, this, nullptr)));
  if (options_.devtools) {
    auto inspect = +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
      auto* host = static_cast<DesktopHost*>(self);
      if (host->webView_ && host->webView_->widget())
        webkit_web_inspector_show(webkit_web_view_get_inspector(host->webView_->widget()));
      return TRUE;
    };
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control><Shift>i"),
                                                          gtk_callback_action_new(inspect, this, nullptr)));
  }
  gtk_widget_add_controller(window, keys);
}

void DesktopHost::openURLs(const std::vector<std::string>& uris) {
  std::optional<platform::Json> launchOptions;
  if (!launched_ && !uris.empty()) launchOptions = platform::Json{{"UIApplicationLaunchOptionsURLKey", uris.front()}};
  launch(launchOptions);
  if (!delegate_) return;
  for (const auto& uri : uris) {
    const std::string scheme = schemeOf(uri);
    if (scheme == "http" || scheme == "https") {
      delegate_->continueUserActivity(*application_, std::make_shared<BrowsingActivity>(uri),
                                      [](std::optional<std::vector<platform::PlatformObjectRef>>) {});
    } else {
      delegate_->openURL(*application_, std::make_shared<DeliveredURL>(uri), nullptr);
    }
  }
}

void DesktopHost::deliverToPage(const std::string& url) {
  if (!webView_ || !pageLoaded_) {
    pendingForPage_.push_back(url);
    return;
  }
  if (options_.console) note("[kestrane] forwarded to the web application: " + url);
  platform::Json detail = {{"url", url}};
  webView_->evaluateJavaScript("window.dispatchEvent(new CustomEvent('appUrlOpen', {detail: " + detail.dump() + "}));");
}

void DesktopHost::openOutside(const platform::URL& url) {
  if (options_.openedURLHook) options_.openedURLHook(url);
  if (!options_.openURLsTo) {
    gtkp::openWithDefaultHandler(url);
    return;
  }
  if (FILE* f = std::fopen(options_.openURLsTo->c_str(), "a")) {
    std::fprintf(f, "%s\n", url.absoluteString().c_str());
    std::fclose(f);
  }
}

platform::ApplicationOrigins DesktopHost::applicationOrigins() const {
  platform::ApplicationOrigins own;
  for (const auto& scheme : options_.schemes) {
    std::string name = scheme.name;
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    own.schemes.push_back(name);
  }
  auto add = [&own](const char* uri) {
    platform::SecurityOrigin origin = gtkp::GtkWebView::originOf(uri);
    if (!origin.opaque) own.origins.push_back(origin);
  };
  if (!options_.startURL.empty()) add(options_.startURL.c_str());
  for (const auto& origin : options_.trustedOrigins) add(origin.c_str());
  return own;
}

gtkp::NavigationVerdict shellNavigationVerdict(const platform::ApplicationOrigins& own,
                                               const gtkp::NavigationRequest& request,
                                               const std::function<void(const platform::URL&)>& openOutside) {
  if (own.contains(gtkp::GtkWebView::originOf(request.uri.c_str()))) return gtkp::NavigationVerdict::Load;
  if (request.userGesture && !request.redirect && openOutside)
    if (auto url = platform::URL::fromString(request.uri)) openOutside(*url);
  return gtkp::NavigationVerdict::Refuse;
}

gtkp::NavigationVerdict DesktopHost::decideNavigation(const gtkp::NavigationRequest& request) {
  bool opened = false;
  gtkp::NavigationVerdict verdict =
      shellNavigationVerdict(applicationOrigins(), request, [this, &opened](const platform::URL& url) {
        opened = true;
        openOutside(url);
      });
  if (options_.console && verdict == gtkp::NavigationVerdict::Refuse)
    note("[kestrane] navigation " + std::string(opened ? "opened outside" : "refused") + ": " + request.uri);
  return verdict;
}

void DesktopHost::answerDialog(gtkp::PresentedDialog& dialog, const platform::AlertController* alert) {
  if (options_.console && alert) {
    std::string line = "[kestrane] dialog: " + alert->title() + " | " + alert->message();
    for (const auto& action : alert->actions())
      line += " | " + action.title + " (" + platform::alertActionStyleName(action.style) + ")";
    note(line);
  }
  if (options_.dialogHook) options_.dialogHook(dialog, alert);
  if (answers_.empty()) return;
  std::string answer = answers_.front();
  answers_.erase(answers_.begin());
  GtkWindow* target = dialog.window();
  platform_->mainQueue->after(options_.answerDelay, [this, answer, target] {
    for (gtkp::PresentedDialog* open : gtkp::presentedDialogs()) {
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

// WebKit's own Notification object asks and shows through the same center.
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
  gtkp::showAlertDialog(alert, window());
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

}  // namespace desktophost

int platform::UIApplicationMain(int argc, char** argv, const std::optional<std::string>&,
                                const std::string& delegateClassName) {
  desktophost::DesktopHost host(desktophost::configured());
  desktophost::runningHost() = &host;
  int status = host.run(argc, argv, delegateClassName);
  desktophost::runningHost() = nullptr;
  desktophost::lastStatus() = status;
  return status;
}
