#include "DesktopHost.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "DesktopPlatform.h"
#include "HostTexts.h"

namespace desktophost {

namespace {
struct Configured {
  HostOptions options;
  AutomationOptions automation;
};
Configured& configured() {
  static Configured configured;
  return configured;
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
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean hasOwner = FALSE;
  if (owned) g_variant_get(owned, "(b)", &hasOwner);
  if (!hasOwner) return false;
  std::string path = "/" + id;
  for (char& c : path) c = c == '.' ? '/' : c == '-' ? '_' : c;
  g_autoptr(GVariant) described = g_dbus_connection_call_sync(
      bus, id.c_str(), path.c_str(), "org.gtk.Actions", "Describe", g_variant_new("(s)", kDataFolderAction),
      G_VARIANT_TYPE("((bgav))"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!described) return true;
  g_autoptr(GVariant) states = nullptr;
  g_variant_get(described, "((bg@av))", nullptr, nullptr, &states);
  if (!states || g_variant_n_children(states) != 1) return true;
  g_autoptr(GVariant) state = nullptr;
  g_variant_get_child(states, 0, "v", &state);
  if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE_STRING)) return true;
  g_autofree char* canonical = g_canonicalize_filename(folder.c_str(), nullptr);
  return g_strcmp0(g_variant_get_string(state, nullptr), canonical) != 0;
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

// Takes the data folder's lock (a file in it, held with flock until the
// process ends or closes it): the descriptor, or -1 with `problem` set. Without
// a session bus nothing else keeps two instances off the same stores.
int lockDataFolder(const std::string& folder, std::string* problem) {
  const std::string path = folder + "/instance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *problem = "cannot use the data folder " + folder + ": " + std::strerror(errno);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    *problem = error == EWOULDBLOCK ? "another instance is running on the data folder " + folder
                                    : "cannot lock the data folder " + folder + ": " + std::strerror(error);
    return -1;
  }
  return fd;
}

constexpr double kScreenshotSettle = 0.5;  // seconds from the load to the picture: the page's first paint

}  // namespace

void configureDesktopHost(HostOptions options, AutomationOptions automation) {
  configured() = {std::move(options), std::move(automation)};
}

int lastRunStatus() { return lastStatus(); }

DesktopHost* DesktopHost::running() { return runningHost(); }

DesktopHost::DesktopHost(HostOptions options, AutomationOptions automation)
    : options_(std::move(options)), automationOptions_(std::move(automation)) {}

DesktopHost::~DesktopHost() {
  gtkp::setDialogObserver(nullptr);
  signals_.disconnectAll();
  webFolderWatch_.reset();
  if (app_) g_object_unref(app_);
  if (dataFolderLock_ >= 0) ::close(dataFolderLock_);
}

void DesktopHost::note(const std::string& line) {
  if (platform_) platform_->standardOutput->writeLine(line);
}

void DesktopHost::quit(int status) {
  status_ = status;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

void DesktopHost::reload() {
  if (shell_) shell_->reload();
}

void DesktopHost::pageLoaded() {
  const auto& path = automationOptions_.screenshot;
  if (!path || screenshotTaken_ || automationOptions_.exitAfter > 0) return;
  screenshotTaken_ = true;
  platform_->mainQueue->after(kScreenshotSettle, [this] { screenshotAndQuit(); });
}

void DesktopHost::screenshotAndQuit() {
  const std::string path = *automationOptions_.screenshot;
  saveScreenshot(path, [this, path](bool saved) {
    if (!saved) g_printerr("kestrane: could not save the screenshot %s\n", path.c_str());
    quit(saved ? status_ : 1);
  });
}

void DesktopHost::saveScreenshot(const std::string& path, std::function<void(bool)> done) {
  if (!shell_) return done(false);
  shell_->saveScreenshot(path, std::move(done));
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
      g_autofree char* canonical = g_canonicalize_filename(dataFolder(options_.stateDirectory).c_str(), nullptr);
      g_autoptr(GSimpleAction) folder =
          g_simple_action_new_stateful(kDataFolderAction, nullptr, g_variant_new_string(canonical));
      g_simple_action_set_enabled(folder, FALSE);
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(folder));
    }
    signals_.connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<DesktopHost*>(self)->startup(); }),
                     this);
    signals_.connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       auto* host = static_cast<DesktopHost*>(self);
                       host->launch(std::nullopt);
                       if (GtkWindow* w = host->window()) gtk_window_present(w);
                     }),
                     this);
    signals_.connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
                       std::vector<std::string> uris;
                       for (gint i = 0; i < count; ++i) {
                         g_autofree char* uri = g_file_get_uri(files[i]);
                         if (uri) uris.emplace_back(uri);
                       }
                       static_cast<DesktopHost*>(self)->openURLs(uris);
                     }),
                     this);
    signals_.connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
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
        runningInstanceUsesAnotherFolder(options_.applicationId, dataFolder(options_.stateDirectory))) {
      signals_.disconnectAll();
      // Only g_application_run lets go of the bus (GLib warns of an
      // application disposed still registered): run this one to an end at
      // once, its local options taken as handled, so that it asks nothing of
      // the running instance.
      g_signal_connect(app_, "handle-local-options",
                       G_CALLBACK(+[](GApplication*, GVariantDict*, gpointer) -> gint { return 0; }), nullptr);
      g_application_run(G_APPLICATION(app_), 0, nullptr);
      g_object_unref(app_);
      create(static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    }
    g_clear_error(&error);
  }
  // For the run only: the sources hold this host.
  std::vector<guint> signalSources;
  for (int sig : {SIGINT, SIGTERM})
    signalSources.push_back(g_unix_signal_add(
        sig,
        +[](gpointer self) -> gboolean {
          static_cast<DesktopHost*>(self)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  for (guint source : signalSources) g_source_remove(source);
  return status != 0 ? status : status_;
}

void DesktopHost::startup() {
  const std::string dataDir = dataFolder(options_.stateDirectory);
  std::string problem;
  if (!prepareDataFolder(options_.stateDirectory, &problem) ||
      (dataFolderLock_ = lockDataFolder(dataDir, &problem)) < 0) {
    // No web process may start on an unusable folder (WebKit aborts there).
    g_printerr("kestrane: %s\n", problem.c_str());
    quit(1);
    return;
  }

  gtkp::WebEngineOptions engine;
  engine.extensionDirectory = options_.extensionDirectory;
  engine.forwardConsole = options_.console || static_cast<bool>(automationOptions_.consoleHook);
  engine.dataDirectory = dataDir + "/web";
  engine.cacheDirectory = cacheFolder(options_.stateDirectory);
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

  DesktopPlatformOptions services;
  services.dataDirectory = dataDir;
  services.bundleVersion = options_.bundleVersion;
  services.bundleBuild = options_.bundleBuild;
  services.caFile = options_.caFile;
  services.updateSiteOrigin = options_.updateSiteOrigin;
  services.openOutside = [this](const platform::URL& url) { openOutside(url); };
  services.forwarder = std::make_shared<ShellForwarder>([this](const std::string& url) {
    if (shell_) shell_->deliverToPage(url);
  });
  services.askPermission = [this](std::function<void(bool)> answer) { askPermission(std::move(answer)); };
  services.notificationPermission = automationOptions_.notificationPermission;
  services.desktopEntry = options_.applicationId;
  services.delivered = [this](const platform::NotificationRequest& request, bool shown) {
    if (options_.console)
      note("[kestrane] notification: " + request.content.title + " | " + request.content.body +
           (shown ? "" : " (no notification service)"));
    if (automationOptions_.notificationHook) automationOptions_.notificationHook(request);
  };
  DesktopPlatform built = makeDesktopPlatform(std::move(services));
  application_ = built.application;
  notifications_ = built.notifications;
  platform_ = built.platform;
  platform::install(platform_);

  std::function<void(const std::string&)> automationNote;
  if (options_.console) automationNote = [this](const std::string& line) { note(line); };
  automation_ = std::make_unique<Automation>(automationOptions_, platform_->mainQueue, std::move(automationNote));
  gtkp::setDialogObserver([this](gtkp::PresentedDialog& dialog, const platform::AlertController* alert) {
    automation_->dialogPresented(dialog, alert);
  });

  ShellOptions shell;
  shell.startURL = options_.startURL;
  shell.devtools = options_.devtools;
  shell.console = options_.console;
  shell.origins = applicationOrigins(options_.startURL, options_.schemes, options_.trustedOrigins);
  ShellServices shellServices;
  shellServices.app = app_;
  shellServices.engine = engine_.get();
  shellServices.platform = platform_;
  shellServices.application = application_;
  shellServices.activeChanged = [this](bool active) {
    if (!delegate_) return;
    if (active)
      delegate_->applicationDidBecomeActive(*application_);
    else
      delegate_->applicationWillResignActive(*application_);
  };
  shellServices.openOutside = [this](const platform::URL& url) { openOutside(url); };
  shellServices.quit = [this] { quit(0); };
  shellServices.console = [this](const gtkp::ConsoleMessage& message) {
    if (options_.console) note(consoleLine(message));
    if (automationOptions_.consoleHook) automationOptions_.consoleHook(message);
  };
  shellServices.loaded = [this] { pageLoaded(); };
  shell_ = std::make_shared<Shell>(std::move(shell), std::move(shellServices));
  if (!options_.webFolder.empty())
    webFolderWatch_ = std::make_unique<WebFolderWatch>(options_.webFolder, 0.2, [this](const std::string& changed) {
      if (options_.console) note("[kestrane] web folder: " + changed + " changed, reloading");
      if (shell_) shell_->reload(true);
    });

  delegate_ = platform::makeDelegate(delegateClassName_);
  if (!delegate_) {
    g_printerr("kestrane: no delegate class named %s\n", delegateClassName_.c_str());
    quit(1);
  }
}

void DesktopHost::launch(std::optional<platform::Json> launchOptions) {
  if (launched_ || !delegate_) return;
  launched_ = true;
  if (options_.shellDelay <= 0) {
    shell_->show();
    delegate_->didFinishLaunchingWithOptions(*application_, launchOptions);
  } else {
    delegate_->didFinishLaunchingWithOptions(*application_, launchOptions);
    g_application_hold(G_APPLICATION(app_));
    platform_->mainQueue->after(options_.shellDelay, [this] {
      shell_->show();
      g_application_release(G_APPLICATION(app_));
    });
  }
  automation_->armExit([this] {
    if (automationOptions_.screenshot && !screenshotTaken_) {
      screenshotTaken_ = true;
      return screenshotAndQuit();
    }
    quit(status_);
  });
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

void DesktopHost::openOutside(const platform::URL& url) {
  if (automation_ && automation_->recordOpened(url)) return;
  gtkp::openWithDefaultHandler(url);
}

void DesktopHost::askPermission(std::function<void(bool)> answer) {
  // In the user's language; an Arabic one is laid out right to left.
  auto alert = platform::AlertController::make(_("“Kestrane” Would Like to Send You Notifications"),
                                               _("Notifications may include alerts, sounds and icon badges."),
                                               platform::AlertControllerStyle::Alert);
  alert->addAction({_("Don’t Allow"), platform::AlertActionStyle::Cancel, [answer] { answer(false); }});
  alert->addAction({_("Allow"), platform::AlertActionStyle::Default, [answer] { answer(true); }});
  gtkp::showAlertDialog(alert, window());
}

}  // namespace desktophost

int platform::UIApplicationMain(int argc, char** argv, const std::optional<std::string>&,
                                const std::string& delegateClassName) {
  desktophost::DesktopHost host(desktophost::configured().options, desktophost::configured().automation);
  desktophost::runningHost() = &host;
  int status = host.run(argc, argv, delegateClassName);
  desktophost::runningHost() = nullptr;
  desktophost::lastStatus() = status;
  return status;
}
