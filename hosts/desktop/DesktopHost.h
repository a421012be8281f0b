// The desktop host: platform::UIApplicationMain as a GtkApplication. It owns the
// app's lifecycle and the single-instance check, and puts the pieces together:
// the web engine, the platform (DesktopPlatform.h), the shell (Shell.h) and, for
// self-checks and tests, the automation (Automation.h).
//
// Launch, in this order: the primary instance's GApplication startup builds the
// web engine (before any web view, so the extension loads), the Platform over
// the stores in the data folder, installs it, and makes the delegate. The first
// activate (or open) calls the delegate's didFinishLaunchingWithOptions; the
// shell's window and web view come a moment later, on the main queue. URLs
// handed to the application (the command line of this or a later instance,
// through GApplication's open) reach the delegate: http and https links as a
// continued browsing activity, other schemes as openURL; the shell hands both
// to the page.
//
// Main thread only, except where a service's own contract says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Automation.h"
#include "DataFolder.h"
#include "NavigationPolicy.h"
#include "Shell.h"
#include "WebFolderWatch.h"
#include "platform/Platform.h"
#include "platform/gtk/GtkUI.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/DesktopNotificationCenter.h"

namespace desktophost {

// The product's settings: what the app shows and where it keeps its data.
struct HostOptions {
  std::string applicationId = "com.kestrane.Platform";
  std::string startURL;                         // what the shell loads
  std::string stateDirectory;                   // empty: the default folders (DataFolder.h)
  bool devtools = false;                        // WebKit's developer extras (the inspector)
  bool console = false;                         // page console messages (and host notes) to standard output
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
  // Seconds from launch to the shell's web view. 0: the shell shows it before
  // the launch, so that the bridge's first search finds it and the start page
  // loads as soon as the bridge has attached; later, the bridge searches again
  // until it comes.
  double shellDelay = 0;
  // A web folder on disk served at kestrane-app://app/ (by the scheme above):
  // the page reloads when a file in it changes.
  std::string webFolder;
};

// Set by the program before it enters UIApplicationMain.
void configureDesktopHost(HostOptions options, AutomationOptions automation = {});
// The status the last UIApplicationMain ended with (the program's exit status:
// the system's own entry answers 0 whatever the loop ended with).
int lastRunStatus();

class DesktopHost {
 public:
  // The running host, or null outside UIApplicationMain.
  static DesktopHost* running();

  platform::Platform& platform() { return *platform_; }
  const HostOptions& options() const { return options_; }
  std::shared_ptr<gtkp::GtkWebView> webView() const { return shell_ ? shell_->webView() : nullptr; }
  GtkWindow* window() const { return shell_ ? shell_->window() : nullptr; }
  // Writes a line to standard output through the platform's line sink.
  void note(const std::string& line);
  // Reloads the web application's document (or loads the start URL in place of
  // one that is not the application's); nothing before its first load.
  void reload();
  // Ends the application loop; UIApplicationMain returns `status`.
  void quit(int status);
  // Saves the shell window as a PNG; `done` gets whether it was written.
  void saveScreenshot(const std::string& path, std::function<void(bool)> done);

  DesktopHost(HostOptions options, AutomationOptions automation);
  ~DesktopHost();
  int run(int argc, char** argv, const std::string& delegateClassName);

 private:
  void startup();
  void launch(std::optional<platform::Json> launchOptions);
  void openURLs(const std::vector<std::string>& uris);
  void openOutside(const platform::URL& url);
  void askPermission(std::function<void(bool)> answer);
  void pageLoaded();
  void screenshotAndQuit();

  HostOptions options_;
  AutomationOptions automationOptions_;
  GtkApplication* app_ = nullptr;
  std::string delegateClassName_;
  int status_ = 0;
  bool launched_ = false;
  std::unique_ptr<gtkp::WebEngine> engine_;
  std::shared_ptr<platform::Platform> platform_;
  std::shared_ptr<gtkp::ShellApplication> application_;
  std::shared_ptr<linuxp::DesktopNotificationCenter> notifications_;
  std::unique_ptr<Automation> automation_;
  std::unique_ptr<platform::ApplicationDelegate> delegate_;
  std::shared_ptr<Shell> shell_;
  std::unique_ptr<WebFolderWatch> webFolderWatch_;
  int dataFolderLock_ = -1;  // held for the run: one instance a data folder
  bool screenshotTaken_ = false;
  gtkp::SignalConnections signals_;  // on app_
};

}  // namespace desktophost
