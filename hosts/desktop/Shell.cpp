#include "Shell.h"

#include "NavigationPolicy.h"

namespace desktophost {

namespace {

bool writeSnapshot(GtkWindow* w, const std::string& path) {
  GtkWidget* content = w ? gtk_window_get_child(w) : nullptr;
  if (!content || !gtk_widget_get_mapped(content)) return false;
  int width = gtk_widget_get_width(content), height = gtk_widget_get_height(content);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(w));
  if (width <= 0 || height <= 0 || !renderer) return false;
  g_autoptr(GdkPaintable) paintable = gtk_widget_paintable_new(content);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  g_autoptr(GskRenderNode) node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return false;
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  g_autoptr(GdkTexture) texture = gsk_renderer_render_texture(renderer, node, &bounds);
  return texture && gdk_texture_save_to_png(texture, path.c_str());
}

}  // namespace

Shell::Shell(ShellOptions options, ShellServices services)
    : options_(std::move(options)), services_(std::move(services)) {}

Shell::~Shell() {
  signals_.disconnectAll();
  if (webView_) {
    webView_->configuration().userContentController().setUserScriptObserver(nullptr);
    webView_->setNavigationPolicy(nullptr);
    webView_->setConsoleObserver(nullptr);
    webView_->setUnheardPostObserver(nullptr);
  }
  // The window's key controller holds this shell as its actions' data.
  if (GtkWindow* w = window()) gtk_window_destroy(w);
}

GtkWindow* Shell::window() const { return shellWindow_ ? shellWindow_->window() : nullptr; }

void Shell::note(const std::string& line) { services_.platform->standardOutput->writeLine(line); }

void Shell::show() {
  GtkWidget* window = gtk_application_window_new(services_.app);
  gtk_window_set_title(GTK_WINDOW(window), "Kestrane");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 820);
  signals_.connect(window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     if (shell->services_.activeChanged)
                       shell->services_.activeChanged(gtk_window_is_active(GTK_WINDOW(w)));
                   }),
                   this);

  webView_ = services_.engine->makeWebView();
  webView_->setApplicationOrigins(options_.origins);
  webView_->setNavigationPolicy([this](const gtkp::NavigationRequest& request) { return decideNavigation(request); });
  GtkWidget* webWidget = GTK_WIDGET(webView_->widget());
  gtk_widget_set_hexpand(webWidget, TRUE);
  gtk_widget_set_vexpand(webWidget, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), webWidget);
  connectWebNotifications(webView_->widget());
  if (options_.devtools)
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webView_->widget()), TRUE);
  addKeys(window);

  if (options_.console)
    webView_->setUnheardPostObserver([this](const std::string& uri) {
      note("[kestrane] the bridge does not answer pages of no origin of their own (file:, data:): " + uri +
           " posted a message; serve it over http://localhost or from --web-dir");
    });
  webView_->setConsoleObserver([this](const gtkp::ConsoleMessage& message) {
    if (services_.console) services_.console(message);
  });
  signals_.connect(webWidget, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     if (e != WEBKIT_LOAD_FINISHED || !shell->startLoaded_) return;
                     shell->pageLoaded_ = true;
                     auto pending = std::move(shell->pendingForPage_);
                     shell->pendingForPage_.clear();
                     for (const auto& url : pending) shell->deliverToPage(url);
                     if (shell->services_.loaded) shell->services_.loaded();
                   }),
                   this);

  shellWindow_ = std::make_shared<gtkp::ShellWindow>(GTK_WINDOW(window));
  services_.application->scene().addWindow(shellWindow_);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(webWidget);
  if (options_.startURL.empty()) return;
  // The bridge's attach adds the page script and the version line to the view's
  // user content in one call, and asks the notification center for the state
  // it reports; when that answer comes, in a later turn of the main queue, the
  // bridge keeps the report for later documents as one more user script. The
  // start URL loads once that one is there, so the first document starts with
  // all of it, in whatever order the center answers.
  webView_->configuration().userContentController().setUserScriptObserver([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    switch (self->bridgeScripts_) {
      case BridgeScripts::None:
        self->bridgeScripts_ = BridgeScripts::Attaching;
        // Runs once the attach call has returned: a post never runs inside it.
        self->services_.platform->mainQueue->async([weak] {
          auto self = weak.lock();
          if (self && self->bridgeScripts_ == BridgeScripts::Attaching) self->bridgeScripts_ = BridgeScripts::Attached;
        });
        return;
      case BridgeScripts::Attaching:
        return;  // the attach's own scripts
      case BridgeScripts::Attached:
        self->loadStartURL();  // the kept report
        return;
    }
  });
  // A bridge that never attaches still gets the web application shown.
  services_.platform->mainQueue->after(options_.noBridgeLoadDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->loadStartURL();
  });
}

void Shell::loadStartURL() {
  if (startLoaded_ || !webView_) return;
  startLoaded_ = true;
  webView_->configuration().userContentController().setUserScriptObserver(nullptr);
  webView_->load(options_.startURL);
}

void Shell::reload(bool fromOrigin) {
  if (!startLoaded_ || !webView_) return;
  // A document that is not the application's (a page that failed to load in
  // its place, anything that slipped past the policy) gives way to the start
  // document: reloading it would only show it again.
  if (options_.origins.contains(webView_->mainFrameSecurityOrigin()))
    webView_->reload(fromOrigin);
  else
    webView_->load(options_.startURL);
}

void Shell::addKeys(GtkWidget* window) {
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_GLOBAL);
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  auto reloadKey = +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
    static_cast<Shell*>(self)->reload();
    return TRUE;
  };
  for (const char* trigger : {"<Control>r", "F5"})
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                                                          gtk_callback_action_new(reloadKey, this, nullptr)));
  auto quitKey = +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
    auto* shell = static_cast<Shell*>(self);
    if (shell->services_.quit) shell->services_.quit();
    return TRUE;
  };
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                       gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>q"),
                                                        gtk_callback_action_new(quitKey, this, nullptr)));
  if (options_.devtools) {
    auto inspect = +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
      auto* shell = static_cast<Shell*>(self);
      if (shell->webView_ && shell->webView_->widget())
        webkit_web_inspector_show(webkit_web_view_get_inspector(shell->webView_->widget()));
      return TRUE;
    };
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control><Shift>i"),
                                                          gtk_callback_action_new(inspect, this, nullptr)));
  }
  gtk_widget_add_controller(window, keys);
}

void Shell::deliverToPage(const std::string& url) {
  if (!webView_ || !pageLoaded_) {
    pendingForPage_.push_back(url);
    return;
  }
  if (options_.console) note("[kestrane] forwarded to the web application: " + url);
  platform::Json detail = {{"url", url}};
  webView_->evaluateJavaScript("window.dispatchEvent(new CustomEvent('appUrlOpen', {detail: " + detail.dump() + "}));");
}

gtkp::NavigationVerdict Shell::decideNavigation(const gtkp::NavigationRequest& request) {
  bool opened = false;
  gtkp::NavigationVerdict verdict =
      shellNavigationVerdict(options_.origins, request, [this, &opened](const platform::URL& url) {
        opened = true;
        services_.openOutside(url);
      });
  if (options_.console && verdict == gtkp::NavigationVerdict::Refuse)
    note("[kestrane] navigation " + std::string(opened ? "opened outside" : "refused") + ": " + request.uri);
  return verdict;
}

// WebKit's own Notification object asks and shows through the same center.
void Shell::connectWebNotifications(WebKitWebView* view) {
  signals_.connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer self) -> gboolean {
                     if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
                     auto* shell = static_cast<Shell*>(self);
                     g_object_ref(request);
                     auto mainQueue = shell->services_.platform->mainQueue;
                     shell->services_.platform->notificationCenter->requestAuthorization(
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
  signals_.connect(view, "show-notification",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer self) -> gboolean {
                     auto* shell = static_cast<Shell*>(self);
                     platform::NotificationRequest request;
                     const char* tag = webkit_notification_get_tag(notification);
                     request.identifier =
                         tag && *tag ? tag : "webkit-" + std::to_string(webkit_notification_get_id(notification));
                     const char* title = webkit_notification_get_title(notification);
                     const char* body = webkit_notification_get_body(notification);
                     request.content.title = title ? title : "";
                     request.content.body = body ? body : "";
                     request.content.defaultSound = true;
                     shell->services_.platform->notificationCenter->addNotificationRequest(request, nullptr);
                     return TRUE;
                   }),
                   this);
}

// A loaded machine may not have drawn the window yet: a few tries, a frame apart.
void Shell::saveScreenshot(const std::string& path, std::function<void(bool)> done) {
  auto attempt = std::make_shared<std::function<void(int)>>();
  std::weak_ptr<std::function<void(int)>> weak = attempt;  // the pending retry holds it, not itself
  *attempt = [shell = weak_from_this(), path, done, weak](int left) {
    auto self = shell.lock();
    if (!self) return done(false);
    if (writeSnapshot(self->window(), path)) return done(true);
    if (left == 0) return done(false);
    self->services_.platform->mainQueue->after(0.25, [next = weak.lock(), left] { (*next)(left - 1); });
  };
  (*attempt)(20);
}

}  // namespace desktophost
