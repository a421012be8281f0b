// The desktop host: platform::UIApplicationMain as a GtkApplication, the
// platform bundle over real services, and the shell that shows the web
// application.
//
// Launch, in this order: the primary instance's GApplication startup builds the
// web engine (before any web view, so the extension loads), the Platform over
// the stores in the data folder, installs it, and makes the delegate. The first
// activate (or open) calls the delegate's didFinishLaunchingWithOptions; the
// shell's window and web view come a moment later, on the main queue, the web
// view empty in the window so the bridge's search finds it; the start URL loads
// once the bridge has attached (or, should it never attach, after its search
// would have given up), so every document of the web application, the first
// included, starts with the page script. URLs handed to the application (the
// command line of this or a later instance, through GApplication's open) reach
// the delegate: http and https links as a continued browsing activity, other
// schemes as openURL. The shell's forwarder hands both to the page as an
// "appUrlOpen" event once the page has loaded.
//
// Main thread only, except where a service's own contract says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/gtk/GtkUI.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/DesktopNotificationCenter.h"

namespace desktophost {

struct HostOptions {
  std::string applicationId = "com.kestrane.Platform";
  std::string startURL;                         // what the shell loads
  std::string stateDirectory;                   // empty: linuxp::defaultDataDirectory()
  bool devtools = false;                        // WebKit's developer extras (the inspector)
  bool console = false;                         // page console messages (and host notes) to standard output
  double exitAfter = 0;                         // quit after this many seconds; 0: run until closed
  std::optional<std::string> openURLsTo;        // record opened URLs in this file instead of opening them
  std::optional<std::string> caFile;            // an extra trusted authority for HTTPS
  std::optional<std::string> updateSiteOrigin;  // the platform's; none: the build's
  std::string bundleVersion, bundleBuild;
  std::string extensionDirectory;
  std::vector<gtkp::WebEngineOptions::Scheme> schemes;
  // Origins of the web application beside the start URL's and those of the
  // schemes above ("https://app.example"). Only these documents reach the
  // bridge, and only they are loaded in the main frame: a user's navigation
  // elsewhere opens outside like "open", any other is refused.
  std::vector<std::string> trustedOrigins;
  double shellDelay = 0.2;  // seconds from launch to the shell's web view
  // Replaces the kept notification authorization status at start (automation).
  linuxp::NotificationPermissionPreset notificationPermission = linuxp::NotificationPermissionPreset::Kept;
  // Automation: answers for the dialogs shown, in order (an action's title, or
  // "@close" for the dialog's cancel response), each given after answerDelay.
  std::vector<std::string> dialogAnswers;
  double answerDelay = 0.5;
  // Observers for self-checks and tests.
  std::function<void(const gtkp::ConsoleMessage&)> consoleHook;
  std::function<void(const platform::URL&)> openedURLHook;
  std::function<void(const platform::NotificationRequest&)> notificationHook;
  std::function<void(gtkp::PresentedDialog&, const platform::AlertController*)> dialogHook;
};

// The shell's navigation policy: the main frame shows only the web
// application's origins. A navigation elsewhere that the user started (a link
// clicked, a form sent) goes to `openOutside`, as "open" does; one without the
// user's action (a frame's script moving the top, a redirect) does not happen.
gtkp::NavigationVerdict shellNavigationVerdict(const platform::ApplicationOrigins& own,
                                               const gtkp::NavigationRequest& request,
                                               const std::function<void(const platform::URL&)>& openOutside);

// Set by the program before it enters UIApplicationMain.
void configureDesktopHost(HostOptions options);
// The data folder of these options (the stores and website data) and WebKit's
// cache folder: with --state both live in that folder; by default the data in
// $XDG_DATA_HOME/kestrane and the cache in $XDG_CACHE_HOME/kestrane.
std::string dataFolder(const HostOptions& options);
std::string cacheFolder(const HostOptions& options);
// Makes every folder the app uses: the data folder and its website data folder
// (<data>/web), both private to the user, and the cache folder. False, with one
// line saying why in `problem`, when any cannot be used: the app must not start
// a web process then, since WebKit aborts on an unusable folder.
bool prepareDataFolder(const HostOptions& options, std::string* problem);
// The status the last UIApplicationMain ended with (the program's exit status:
// the system's own entry answers 0 whatever the loop ended with).
int lastRunStatus();

class DesktopHost {
 public:
  // The running host, or null outside UIApplicationMain.
  static DesktopHost* running();

  platform::Platform& platform() { return *platform_; }
  const HostOptions& options() const { return options_; }
  std::shared_ptr<gtkp::GtkWebView> webView() const { return webView_; }
  GtkWindow* window() const;
  // Writes a line to standard output through the platform's line sink.
  void note(const std::string& line);
  // Reloads the web application's document (Ctrl+R, F5); nothing before its first load.
  void reload();
  // Ends the application loop; UIApplicationMain returns `status`.
  void quit(int status);
  // Saves the shell window as a PNG; `done` gets whether it was written.
  void saveScreenshot(const std::string& path, std::function<void(bool)> done);

  explicit DesktopHost(HostOptions options);
  ~DesktopHost();
  int run(int argc, char** argv, const std::string& delegateClassName);

 private:
  void startup();
  void launch(std::optional<platform::Json> launchOptions);
  void showShell();
  void openURLs(const std::vector<std::string>& uris);
  void deliverToPage(const std::string& url);
  void openOutside(const platform::URL& url);
  platform::ApplicationOrigins applicationOrigins() const;
  gtkp::NavigationVerdict decideNavigation(const gtkp::NavigationRequest& request);
  void answerDialog(gtkp::PresentedDialog& dialog, const platform::AlertController* alert);
  void askPermission(std::function<void(bool)> answer);
  void connectWebNotifications(WebKitWebView* view);
  void addShellKeys(GtkWidget* window);
  void loadStartURL();

  HostOptions options_;
  GtkApplication* app_ = nullptr;
  std::string delegateClassName_;
  int status_ = 0;
  bool launched_ = false;
  bool pageLoaded_ = false;
  bool startLoaded_ = false;
  std::vector<std::string> pendingForPage_;
  std::unique_ptr<gtkp::WebEngine> engine_;
  std::shared_ptr<platform::Platform> platform_;
  std::shared_ptr<gtkp::ShellApplication> application_;
  std::shared_ptr<linuxp::DesktopNotificationCenter> notifications_;
  std::unique_ptr<platform::ApplicationDelegate> delegate_;
  std::shared_ptr<gtkp::ShellWindow> shellWindow_;
  std::shared_ptr<gtkp::GtkWebView> webView_;
  std::vector<std::string> answers_;
};

}  // namespace desktophost
