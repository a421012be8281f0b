// WebKitGTK 6.0 as the platform's web view.
//
// Contract (platform/WebKit.h), and how this host keeps it:
//  - Script messages come from the web-process extension (extension/), which
//    gives each frame a native `window.webkit.messageHandlers.<name>.postMessage`
//    and tells the view the sending frame's main-frame flag and origin. The view
//    delivers a message, on the main thread and in arrival order, to the handler
//    registered under its name at arrival; a message under any other name is
//    dropped. The web process is told the registered names, so a page sees
//    `messageHandlers.<name>` only for those. Once the shell has set the
//    application origins, the web process is told them too and sends nothing
//    that a frame outside them posts, or a frame under a main frame outside
//    them: the bridge would ignore it, and a foreign frame's post of any size
//    then costs this process nothing. The bridge's own check stays as it is.
//  - A message's body is the payload's JSON.stringify value, parsed; its long
//    strings come beside the JSON text as bytes (their UTF-8, or for a
//    canonical base64 text the bytes it encodes, encoded again here) and are
//    put back in their places (a body whose strings do not fit their
//    placeholders, or are not UTF-8, counts as null, as a body with no JSON
//    form does).
//  - User scripts go to WebKit's user-content manager of this view (the page's
//    script world), injected into documents that start loading afterwards.
//  - `evaluateJavaScript` runs in the main frame, result never read.
//  - The adapter belongs to its WebKitWebView widget and dies with it; a
//    weak_ptr to it expires when the widget is destroyed.
//  - Documents: each main-frame load commit (WEBKIT_LOAD_COMMITTED) is a new
//    document identity. The web process commits before this process hears of
//    it, so a script bound to a document is held back from the moment the main
//    frame's response is let through (the response policy decision, which the
//    web process waits for before it commits) or its load is seen starting,
//    until that load commits (the held scripts are dropped) or ends without a
//    commit (they run, in order). The engine's back-forward cache is off: a
//    page kept there would come back with no response to decide on, shown
//    before this process hears of it, so each history step loads its page
//    afresh, committed after its response like any other.
//  - Navigation policy (setNavigationPolicy; none: everything loads): asked once
//    for each main-frame navigation, with what started it. WebKitGTK asks about
//    navigations of every frame without saying which frame, and says so only of
//    the response, so a navigation is put to the policy when its response is the
//    main frame's main resource, or at once, for any frame, when its scheme is
//    one the engine cannot load in any frame (mailto: and the like) or when the
//    user's gesture takes it to an about:, data: or blob: document (which the
//    main frame commits with no response to decide on). A request for a new
//    window (target=_blank, window.open) is put to it too, and no window is ever
//    made: what it lets through loads in this view. A refused navigation is
//    never committed, and neither it nor a page outside the application origins
//    that fails to load puts an error page in place of the document shown.
//  - The user's navigations are attributed to the frame the user last acted in:
//    the extension reports, from a listener page code cannot reach, each
//    trusted press, key or touch in a frame other than the last one reported.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/gtk/SignalConnections.h"
#include "platform/gtk/WebProcessCodec.h"

namespace gtkp {

class GtkWebView;

class GtkUserContentController : public platform::UserContentController {
 public:
  explicit GtkUserContentController(GtkWebView& view);
  ~GtkUserContentController() override;
  void removeScriptMessageHandler(const std::string& name) override;
  // A second handler under a name already taken is refused (WebKit raises
  // there); remove the first one before.
  void addScriptMessageHandler(std::shared_ptr<platform::ScriptMessageHandler> handler,
                               const std::string& name) override;
  void addUserScript(const platform::UserScript& script) override;
  // Called after each user script is added (the shell waits for the bridge's).
  void setUserScriptObserver(std::function<void()> observer) { userScriptObserver_ = std::move(observer); }

  std::shared_ptr<platform::ScriptMessageHandler> handler(const std::string& name) const;
  std::vector<std::string> handlerNames() const;
  WebKitUserContentManager* manager() const { return manager_; }

 private:
  GtkWebView& view_;
  WebKitUserContentManager* manager_;
  std::map<std::string, std::shared_ptr<platform::ScriptMessageHandler>> handlers_;
  std::function<void()> userScriptObserver_;
};

class GtkWebViewConfiguration : public platform::WebViewConfiguration {
 public:
  explicit GtkWebViewConfiguration(GtkWebView& view) : controller_(view) {}
  GtkUserContentController& userContentController() override { return controller_; }

 private:
  GtkUserContentController controller_;
};

// The process's web engine: one web context and network session that load the
// extension, and the app's own URI schemes.
struct WebEngineOptions {
  std::string extensionDirectory;  // holds only the web-process extension
  bool forwardConsole = false;     // the extension reports console messages
  // The extension removes the engine's Notification from every window, so that
  // the page script's fallback (which follows the native permission) is used.
  bool fallbackNotification = false;
  std::string dataDirectory;  // website data (local storage, cookies)
  std::string cacheDirectory;
  // What a scheme serves for one URL: the body and its content type. `owner`,
  // when set, holds the body's bytes (a file read for this request) until the
  // response has been sent; without it the body is the binary's own data.
  struct Resource {
    std::string_view body;
    std::string type;
    std::shared_ptr<const std::string> owner;
  };
  // A secure URI scheme served by the app: (host, path) -> the resource, or none for 404.
  struct Scheme {
    std::string name;
    std::function<std::optional<Resource>(const std::string& host, const std::string& path)> resource;
  };
  std::vector<Scheme> schemes;
  // Origins whose pages may, or may not, show WebKit notifications without
  // asking, given to each new web process.
  std::function<void(std::vector<std::string>& allowed, std::vector<std::string>& disallowed)> notificationPermissions;
};

class WebEngine {
 public:
  // Must run before the first web view exists, or the web process never loads
  // the extension (its folder is made readable inside WebKit's sandbox here).
  explicit WebEngine(WebEngineOptions options);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  std::shared_ptr<GtkWebView> makeWebView();
  WebKitWebContext* context() const { return context_; }
  WebKitNetworkSession* session() const { return session_; }

 private:
  static void initializeNotificationPermissions(WebKitWebContext* context, gpointer self);
  WebEngineOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  SignalConnections signals_;
};

// What the engine asks about a navigation, and the answer.
struct NavigationRequest {
  // Which frame would show it. The engine says so only of a response: a
  // navigation decided before one (a scheme no frame loads, or an about:,
  // data: or blob: document, which the main frame may commit with no response
  // to decide on) may be for any frame.
  enum class Target { MainFrame, AnyFrame, NewWindow };
  Target target = Target::MainFrame;
  std::string uri;           // where it was asked to go
  bool userGesture = false;  // started by the user's click or key press (link, form)
  bool redirect = false;     // a server redirect of an earlier request
  WebKitNavigationType type = WEBKIT_NAVIGATION_TYPE_OTHER;
  // The document the main frame shows (mainFrameSecurityOrigin).
  platform::SecurityOrigin mainFrameOrigin{"", "", 0, true};
  // The frame the user last acted in (pressed, typed, touched) since that
  // document committed, as the web process saw the event: the one a user's
  // navigation comes from. None when no input has reached the document: a
  // gesture then is one the shell gave a script of its own in the main frame.
  std::optional<platform::FrameInfo> actedIn;
};
// Load: the navigation goes on (for a new window: it loads in this view
// instead, a navigation like any other).
enum class NavigationVerdict { Load, Refuse };

class GtkWebView : public platform::WebView, public std::enable_shared_from_this<GtkWebView> {
 public:
  ~GtkWebView() override;

  // The adapter of `widget` when it is a web view made by a WebEngine.
  static std::shared_ptr<GtkWebView> fromWidget(GtkWidget* widget);

  std::vector<std::shared_ptr<platform::View>> subviews() override { return {}; }
  GtkWebViewConfiguration& configuration() override { return configuration_; }
  void evaluateJavaScript(std::string_view script) override;
  platform::SecurityOrigin mainFrameSecurityOrigin() override;
  const platform::ApplicationOrigins& applicationOrigins() override { return applicationOrigins_; }
  platform::DocumentIdentity currentDocument() override { return document_; }
  void evaluateJavaScript(std::string_view script, platform::DocumentIdentity document) override;

  // The origin of `uri` as WebKit computes it (opaque for about:, data: and
  // the like).
  static platform::SecurityOrigin originOf(const char* uri);
  // The shell's application origins. Unless set, they are the origin of the
  // first document committed in the main frame.
  // Set so, they also go to the web process, which then sends the view no
  // message from a frame, or under a main frame, outside them.
  void setApplicationOrigins(platform::ApplicationOrigins origins);
  void setNavigationPolicy(std::function<NavigationVerdict(const NavigationRequest&)> policy) {
    navigationPolicy_ = std::move(policy);
  }

  // Null once the widget is gone.
  WebKitWebView* widget() const { return view_; }
  // The shell's own loads: what it loads itself (the start URL, a reload of the
  // document shown) is not a page's navigation, so the navigation policy is not
  // asked about its response (a redirect elsewhere still is).
  void load(const std::string& uri);
  // `fromOrigin`: every resource fetched again, none taken from a cache.
  void reload(bool fromOrigin = false);
  // Told the URI of a main-frame document of no origin of its own (file:,
  // data:) that posted a message, once a document: the bridge never hears it.
  void setUnheardPostObserver(std::function<void(const std::string& uri)> observer) {
    unheardPostObserver_ = std::move(observer);
  }
  void setConsoleObserver(std::function<void(const ConsoleMessage&)> observer) {
    consoleObserver_ = std::move(observer);
  }

  // Tells the web process which handler names exist now, and the shell's
  // application origins.
  void sendPageSettings();

 private:
  friend class WebEngine;
  GtkWebView();
  void adopt(WebKitWebView* view);
  static gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer self);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  NavigationRequest requestOf(WebKitNavigationAction* action, NavigationRequest::Target target) const;
  bool loadableScheme(const std::string& uri) const;
  GVariant* pageSettings();  // floating
  void deliverScriptMessage(GVariant* params);
  // The held scripts run, in order, when no navigation is pending any more.
  void navigationEnded();

  WebKitWebView* view_;                  // weak pointer, cleared when the widget is finalized
  WebKitWebContext* context_ = nullptr;  // the widget's, strong
  GtkWebViewConfiguration configuration_;
  std::function<void(const ConsoleMessage&)> consoleObserver_;
  std::function<void(const std::string&)> unheardPostObserver_;
  platform::ApplicationOrigins applicationOrigins_;
  bool originsConfigured_ = false;
  std::function<NavigationVerdict(const NavigationRequest&)> navigationPolicy_;
  platform::DocumentIdentity document_ = 0;
  bool navigationPending_ = false;
  std::vector<std::pair<platform::DocumentIdentity, std::string>> held_;
  // What started each navigation whose frame is not known yet, by its URI.
  std::map<std::string, NavigationRequest> undecided_;
  // The main frame's origin at its last committed load (mainFrameSecurityOrigin),
  // worked out once a commit since every script message asks for it.
  platform::SecurityOrigin committedOrigin_{"", "", 0, true};
  // The URI of the shell's own load in progress, as WebKit spells it; "" when none.
  std::string shellLoadURI_;
  // The frame the user last acted in since the last commit (NavigationRequest::actedIn).
  std::optional<platform::FrameInfo> actedIn_;
};

}  // namespace gtkp
