// The shell: the app's window with the web view, the navigation policy, the
// reload and quit keys, WebKit's own notifications, and the hand-over of opened URLs to
// the page.
//
// The web view is in the window from the start, with no document yet, so the
// bridge's search finds it; the start URL loads once the bridge has attached
// and kept its first permission report (or, should it never attach, after its
// search would have given up), so every document of the web application, the
// first included, starts with the page script and the permission. The shell
// learns both from the user scripts the bridge adds to the view; it asks the
// notification center nothing for it, as the center's answers keep no order.
// Opened URLs reach the page as an "appUrlOpen" event once it has loaded.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/gtk/GtkUI.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/gtk/SignalConnections.h"

namespace desktophost {

struct ShellOptions {
  std::string startURL;                  // empty: the view stays empty
  bool devtools = false;                 // WebKit's developer extras and Ctrl+Shift+I
  bool console = false;                  // notes on navigation and forwarding to standard output
  platform::ApplicationOrigins origins;  // the web application's own (NavigationPolicy.h)
  // From the window to the start URL's load when the bridge never attaches:
  // past the bridge's last search.
  double noBridgeLoadDelay = 13.0;
};

struct ShellServices {
  GtkApplication* app = nullptr;
  gtkp::WebEngine* engine = nullptr;
  // Its notification center is the one the bridge asks; WebKit's own
  // Notification asks and shows through it too.
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<gtkp::ShellApplication> application;
  // Whether the window is the active one, at each change.
  std::function<void(bool active)> activeChanged;
  // Opens a URL outside the app (a link the user followed away from the app).
  std::function<void(const platform::URL&)> openOutside;
  // Ends the app (Ctrl+Q).
  std::function<void()> quit;
  // Each console message of the page (shown on standard output by the host).
  std::function<void(const gtkp::ConsoleMessage&)> console;
  // Each time a document of the web application has finished loading.
  std::function<void()> loaded;
};

// Owned by a shared_ptr: deferred work holds it weakly. Its window, and every
// handler it connected, go with it.
class Shell : public std::enable_shared_from_this<Shell> {
 public:
  Shell(ShellOptions options, ShellServices services);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Makes and shows the window; the start URL loads later (above).
  void show();
  GtkWindow* window() const;
  std::shared_ptr<gtkp::GtkWebView> webView() const { return webView_; }
  // Hands an opened URL to the page, now or once the page has loaded.
  void deliverToPage(const std::string& url);
  // Reloads the web application's document (Ctrl+R, F5), or loads the start URL
  // when the document shown is not of the application's origins; nothing
  // before its first load. `fromOrigin`: every resource fetched again, none
  // from a cache.
  void reload(bool fromOrigin = false);
  // Saves the window as a PNG; `done` gets whether it was written.
  void saveScreenshot(const std::string& path, std::function<void(bool)> done);

 private:
  void note(const std::string& line);
  gtkp::NavigationVerdict decideNavigation(const gtkp::NavigationRequest& request);
  void connectWebNotifications(WebKitWebView* view);
  void addKeys(GtkWidget* window);
  void loadStartURL();

  ShellOptions options_;
  ShellServices services_;
  bool pageLoaded_ = false;
  bool startLoaded_ = false;
  // Where the bridge is in adding its user scripts: none yet, its attach's,
  // then (from the turn after the attach) the permission report it keeps.
  enum class BridgeScripts { None, Attaching, Attached };
  BridgeScripts bridgeScripts_ = BridgeScripts::None;
  std::vector<std::string> pendingForPage_;
  std::shared_ptr<gtkp::ShellWindow> shellWindow_;
  std::shared_ptr<gtkp::GtkWebView> webView_;
  gtkp::SignalConnections signals_;
};

}  // namespace desktophost
