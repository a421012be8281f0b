#include "GtkWebView.h"

#include <gio/gio.h>

#include "WebProcessCodec.h"
#include "WebProcessMessages.h"

namespace gtkp {

namespace {
constexpr const char* kAdapterKey = "kestrane-web-view-adapter";
constexpr const char* kNewProcessKey = "kestrane-new-process-data";

// What a web process the context starts from now on is given. The engine may
// start one in the middle of a navigation (a response whose opener policy
// isolates the page moves it to a process of its own), and the new process's
// page runs the document's first scripts before any message of the view can
// reach it: it has the page settings from here. They are a view's only while
// every view of the context has the same; a later message of the view is
// what the page keeps.
struct NewProcessData {
  GVariant* flags = nullptr;                     // a{sv}, owned
  std::map<const GtkWebView*, GVariant*> views;  // each view's page settings, owned

  ~NewProcessData() {
    for (auto& [view, settings] : views) g_variant_unref(settings);
    g_variant_unref(flags);
  }

  void set(const GtkWebView* view, GVariant* settings) {
    auto [it, added] = views.emplace(view, settings);
    if (!added) {
      g_variant_unref(it->second);
      it->second = settings;
    }
  }
  void remove(const GtkWebView* view) {
    if (auto it = views.find(view); it != views.end()) {
      g_variant_unref(it->second);
      views.erase(it);
    }
  }

  void offer(WebKitWebContext* context) const {
    GVariantDict data;
    g_variant_dict_init(&data, flags);
    const GVariant* shared = nullptr;
    for (const auto& [view, settings] : views) {
      if (shared && !g_variant_equal(shared, settings)) {
        shared = nullptr;
        break;
      }
      shared = settings;
    }
    if (shared) g_variant_dict_insert_value(&data, kInitPageSettings, const_cast<GVariant*>(shared));
    webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_dict_end(&data));
  }

  static NewProcessData* of(WebKitWebContext* context) {
    return context ? static_cast<NewProcessData*>(g_object_get_data(G_OBJECT(context), kNewProcessKey)) : nullptr;
  }
};
}  // namespace

// ---- user-content controller ----

GtkUserContentController::GtkUserContentController(GtkWebView& view)
    : view_(view), manager_(webkit_user_content_manager_new()) {}

GtkUserContentController::~GtkUserContentController() { g_object_unref(manager_); }

void GtkUserContentController::removeScriptMessageHandler(const std::string& name) {
  if (handlers_.erase(name)) view_.sendPageSettings();
}

void GtkUserContentController::addScriptMessageHandler(std::shared_ptr<platform::ScriptMessageHandler> handler,
                                                       const std::string& name) {
  if (!handler || handlers_.count(name)) {
    g_warning("script message handler \"%s\" not added: %s", name.c_str(), handler ? "name taken" : "no handler");
    return;
  }
  handlers_.emplace(name, std::move(handler));
  view_.sendPageSettings();
}

void GtkUserContentController::addUserScript(const platform::UserScript& script) {
  WebKitUserScript* userScript = webkit_user_script_new(
      script.source.c_str(),
      script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      script.injectionTime == platform::UserScriptInjectionTime::AtDocumentStart
          ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, userScript);
  webkit_user_script_unref(userScript);
  if (userScriptObserver_) {
    auto observer = userScriptObserver_;  // it may replace itself
    observer();
  }
}

std::shared_ptr<platform::ScriptMessageHandler> GtkUserContentController::handler(const std::string& name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : it->second;
}

std::vector<std::string> GtkUserContentController::handlerNames() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

// ---- web engine ----

void WebEngine::initializeNotificationPermissions(WebKitWebContext* context, gpointer self) {
  auto* engine = static_cast<WebEngine*>(self);
  if (!engine->options_.notificationPermissions) return;
  std::vector<std::string> allowed;
  std::vector<std::string> disallowed;
  engine->options_.notificationPermissions(allowed, disallowed);
  auto origins = [](const std::vector<std::string>& uris) {
    GList* list = nullptr;
    for (const auto& uri : uris)
      if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri.c_str())) list = g_list_append(list, o);
    return list;
  };
  GList* yes = origins(allowed);
  GList* no = origins(disallowed);
  webkit_web_context_initialize_notification_permissions(context, yes, no);
  g_list_free_full(yes, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(no, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

WebEngine::WebEngine(WebEngineOptions options) : options_(std::move(options)) {
  session_ =
      options_.dataDirectory.empty()
          ? webkit_network_session_new_ephemeral()
          : webkit_network_session_new(options_.dataDirectory.c_str(),
                                       options_.cacheDirectory.empty() ? nullptr : options_.cacheDirectory.c_str());
  context_ = webkit_web_context_new();
  if (!options_.extensionDirectory.empty()) {
    webkit_web_context_add_path_to_sandbox(context_, options_.extensionDirectory.c_str(), TRUE);
    webkit_web_context_set_web_process_extensions_directory(context_, options_.extensionDirectory.c_str());
  }
  GVariantDict init;
  g_variant_dict_init(&init, nullptr);
  g_variant_dict_insert(&init, kInitForwardConsole, kInitFlagType, static_cast<gboolean>(options_.forwardConsole));
  g_variant_dict_insert(&init, kInitFallbackNotification, kInitFlagType,
                        static_cast<gboolean>(options_.fallbackNotification));
  auto* newProcess = new NewProcessData;
  newProcess->flags = g_variant_ref_sink(g_variant_dict_end(&init));
  newProcess->offer(context_);
  g_object_set_data_full(G_OBJECT(context_), kNewProcessKey, newProcess,
                         [](gpointer p) { delete static_cast<NewProcessData*>(p); });

  signals_.connect(context_, "initialize-notification-permissions", G_CALLBACK(initializeNotificationPermissions),
                   this);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const auto& scheme : options_.schemes) {
    // The context owns its copy of the scheme: web views keep the context, and
    // so its handlers, alive past this engine.
    webkit_web_context_register_uri_scheme(
        context_, scheme.name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* scheme = static_cast<WebEngineOptions::Scheme*>(data);
          const char* uri = webkit_uri_scheme_request_get_uri(request);
          g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
          std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
          std::string path = parsed ? g_uri_get_path(parsed) : "";
          auto found = scheme->resource ? scheme->resource(host, path) : std::nullopt;
          if (!found) {
            g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
            webkit_uri_scheme_request_finish_error(request, error);
            return;
          }
          // A body without an owner is the binary's own data and outlives every
          // request; an owned one is kept by the stream until it is read.
          g_autoptr(GBytes) bytes =
              found->owner ? g_bytes_new_with_free_func(
                                 found->body.data(), found->body.size(),
                                 [](gpointer owner) { delete static_cast<std::shared_ptr<const std::string>*>(owner); },
                                 new std::shared_ptr<const std::string>(found->owner))
                           : g_bytes_new_static(found->body.data(), found->body.size());
          g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
          g_autoptr(WebKitURISchemeResponse) response =
              webkit_uri_scheme_response_new(stream, static_cast<gint64>(found->body.size()));
          webkit_uri_scheme_response_set_content_type(response, found->type.c_str());
          webkit_uri_scheme_response_set_status(response, 200, "OK");
          webkit_uri_scheme_request_finish_with_response(request, response);
        },
        new WebEngineOptions::Scheme(scheme),
        [](gpointer data) { delete static_cast<WebEngineOptions::Scheme*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name.c_str());
  }
}

WebEngine::~WebEngine() {
  // Web views may keep the context after the engine: it must not call back here.
  signals_.disconnectAll();
  g_object_unref(context_);
  g_object_unref(session_);
}

std::shared_ptr<GtkWebView> WebEngine::makeWebView() {
  std::shared_ptr<GtkWebView> adapter(new GtkWebView());
  auto* widget = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session",
                                              session_, "user-content-manager",
                                              adapter->configuration_.userContentController().manager(), nullptr));
  adapter->adopt(widget);
  return adapter;
}

// ---- web view ----

GtkWebView::GtkWebView() : view_(nullptr), configuration_(*this) {}

GtkWebView::~GtkWebView() {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  if (!context_) return;
  if (NewProcessData* newProcess = NewProcessData::of(context_)) {
    newProcess->remove(this);
    newProcess->offer(context_);
  }
  g_object_unref(context_);
}

void GtkWebView::adopt(WebKitWebView* view) {
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  context_ = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view_)));
  // The widget owns its adapter; the adapter holds the widget only weakly.
  g_object_set_data_full(G_OBJECT(view_), kAdapterKey, new std::shared_ptr<GtkWebView>(shared_from_this()),
                         [](gpointer p) { delete static_cast<std::shared_ptr<GtkWebView>*>(p); });
  // A page the engine keeps in its back-forward cache comes back, on a history
  // step, without a response to decide on: the web process shows it before
  // this process hears of it, so answers sent to the page that was leaving
  // would run in it. Pages are loaded afresh instead, each a document committed
  // after its response, so the hold below covers them like any other.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_), FALSE);
  // The handlers get this adapter, which the widget owns (above): they go with it.
  g_signal_connect(view_, "user-message-received", G_CALLBACK(onUserMessage), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  // A navigation that ends without committing (refused, stopped, failed, a
  // download) leaves the document as it was.
  g_signal_connect(view_, "notify::is-loading", G_CALLBACK(+[](GObject* widget, GParamSpec*, gpointer self) {
                     if (!webkit_web_view_is_loading(WEBKIT_WEB_VIEW(widget)))
                       static_cast<GtkWebView*>(self)->navigationEnded();
                   }),
                   this);
}

std::shared_ptr<GtkWebView> GtkWebView::fromWidget(GtkWidget* widget) {
  if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) return nullptr;
  auto* adapter = static_cast<std::shared_ptr<GtkWebView>*>(g_object_get_data(G_OBJECT(widget), kAdapterKey));
  return adapter ? *adapter : nullptr;
}

void GtkWebView::evaluateJavaScript(std::string_view script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWebView::evaluateJavaScript(std::string_view script, platform::DocumentIdentity document) {
  if (!view_ || document == 0 || document != document_) return;
  if (navigationPending_) {
    held_.emplace_back(document, std::string(script));
    return;
  }
  evaluateJavaScript(script);
}

void GtkWebView::navigationEnded() {
  if (!navigationPending_) return;
  navigationPending_ = false;
  auto held = std::move(held_);
  held_.clear();
  for (const auto& [document, script] : held) evaluateJavaScript(script, document);
}

platform::SecurityOrigin GtkWebView::mainFrameSecurityOrigin() {
  // The origin at the last commit, not that of webkit_web_view_get_uri(), which already
  // names a navigation that is still loading (and each of its redirects).
  return view_ ? committedOrigin_ : originOf(nullptr);
}

platform::SecurityOrigin GtkWebView::originOf(const char* uri) {
  platform::SecurityOrigin opaque{"", "", 0, true};
  if (!uri || !*uri) return opaque;
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (!origin) return opaque;
  char* text = webkit_security_origin_to_string(origin);
  webkit_security_origin_unref(origin);
  if (!text) return opaque;
  platform::SecurityOrigin result = platform::SecurityOrigin::fromString(text);
  g_free(text);
  return result;
}

void GtkWebView::load(const std::string& uri) {
  if (!view_) return;
  webkit_web_view_load_uri(view_, uri.c_str());
  const char* pending = webkit_web_view_get_uri(view_);
  shellLoadURI_ = pending ? pending : "";
}

void GtkWebView::reload(bool fromOrigin) {
  if (!view_) return;
  fromOrigin ? webkit_web_view_reload_bypass_cache(view_) : webkit_web_view_reload(view_);
  const char* pending = webkit_web_view_get_uri(view_);
  shellLoadURI_ = pending ? pending : "";
}

void GtkWebView::setApplicationOrigins(platform::ApplicationOrigins origins) {
  applicationOrigins_ = std::move(origins);
  originsConfigured_ = true;
  sendPageSettings();
}

GVariant* GtkWebView::pageSettings() {
  return pageSettingsParameters(configuration_.userContentController().handlerNames(), originsConfigured_,
                                applicationOrigins_);
}

void GtkWebView::sendPageSettings() {
  if (!view_) return;
  GVariant* settings = g_variant_ref_sink(pageSettings());
  if (NewProcessData* newProcess = NewProcessData::of(context_)) {
    newProcess->set(this, g_variant_ref(settings));
    newProcess->offer(context_);
  }
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(kPageSettings, settings), nullptr, nullptr,
                                       nullptr);
  g_variant_unref(settings);
}

void GtkWebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* view = static_cast<GtkWebView*>(self);
  // A navigation may have moved the page to a new web process, which starts
  // without the names: they go again when it starts and when it commits (a
  // process the engine swaps in on the response is not there at the start).
  if (event == WEBKIT_LOAD_STARTED) {
    view->navigationPending_ = true;  // also for loads that no policy was asked about
    view->sendPageSettings();
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = view->view_ ? webkit_web_view_get_uri(view->view_) : nullptr;
    view->committedOrigin_ = originOf(uri);
    view->actedIn_.reset();
    if (++view->document_ == 1 && !view->originsConfigured_) {
      platform::SecurityOrigin first = view->mainFrameSecurityOrigin();
      if (!first.opaque) view->applicationOrigins_.origins.push_back(first);
    }
    // All for documents before this one; what the new document asks from now on runs at once.
    view->held_.clear();
    view->navigationPending_ = false;
    view->sendPageSettings();
  }
  if (event == WEBKIT_LOAD_FINISHED) view->navigationEnded();
}

bool GtkWebView::loadableScheme(const std::string& uri) const {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (!scheme) return false;
  std::string name(scheme);
  g_free(scheme);
  for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
  for (const char* web : {"http", "https", "file", "data", "blob", "about"})
    if (name == web) return true;
  for (const auto& own : applicationOrigins_.schemes)
    if (name == own) return true;
  return false;
}

NavigationRequest GtkWebView::requestOf(WebKitNavigationAction* action, NavigationRequest::Target target) const {
  NavigationRequest request;
  request.target = target;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.uri = uri ? uri : "";
  request.userGesture = webkit_navigation_action_is_user_gesture(action);
  request.redirect = webkit_navigation_action_is_redirect(action);
  request.type = webkit_navigation_action_get_navigation_type(action);
  request.mainFrameOrigin = committedOrigin_;
  request.actedIn = actedIn_;
  return request;
}

namespace {
// A document of no origin of its own that the main frame commits without a
// response to decide on (about:) or that only a page can make (data:, blob:).
bool opaqueDocumentScheme(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (!scheme) return false;
  const bool opaque = g_ascii_strcasecmp(scheme, "about") == 0 || g_ascii_strcasecmp(scheme, "data") == 0 ||
                      g_ascii_strcasecmp(scheme, "blob") == 0;
  g_free(scheme);
  return opaque;
}
}  // namespace

GtkWidget* GtkWebView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* view = static_cast<GtkWebView*>(self);
  if (!view->navigationPolicy_ || !view->view_) return nullptr;
  NavigationRequest request = view->requestOf(action, NavigationRequest::Target::NewWindow);
  if (view->navigationPolicy_(request) == NavigationVerdict::Load && !request.uri.empty())
    webkit_web_view_load_uri(view->view_, request.uri.c_str());
  return nullptr;  // never a window of its own
}

gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* view = static_cast<GtkWebView*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (!view->navigationPolicy_) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationRequest request = view->requestOf(action, NavigationRequest::Target::AnyFrame);
    // No frame can show it, so whichever frame asked, only the policy can do something with it.
    if (!view->loadableScheme(request.uri)) {
      view->navigationPolicy_(request);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // The main frame would commit it before any response: the policy decides now, for whichever frame.
    if (request.userGesture && opaqueDocumentScheme(request.uri) &&
        view->navigationPolicy_(request) == NavigationVerdict::Refuse) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    request.target = NavigationRequest::Target::MainFrame;
    if (view->undecided_.size() > 64) view->undecided_.clear();  // requests that never got a response
    view->undecided_[request.uri] = std::move(request);
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  if (view->navigationPolicy_) {
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string key = uri ? uri : "";
    NavigationRequest request;
    if (auto it = view->undecided_.find(key); it != view->undecided_.end()) {
      request = std::move(it->second);
      view->undecided_.erase(it);
    } else {
      request.uri = key;  // a load no navigation action announced: nobody's gesture
      request.mainFrameOrigin = view->committedOrigin_;
    }
    const bool shellsOwn = !view->shellLoadURI_.empty() && key == view->shellLoadURI_;
    view->shellLoadURI_.clear();
    if (!shellsOwn && view->navigationPolicy_(request) == NavigationVerdict::Refuse) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // The web process commits only after this answer: from now on a bound script may meet the next document.
  view->navigationPending_ = true;
  return FALSE;
}

gboolean GtkWebView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer self) {
  auto* view = static_cast<GtkWebView*>(self);
  // Under a policy, a page outside the application that fails to load (never
  // answered, so never put to the policy) leaves the document shown as it is
  // rather than an error page of that origin in its place.
  return view->navigationPolicy_ && !view->applicationOrigins_.contains(originOf(uri));
}

gboolean GtkWebView::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* view = static_cast<GtkWebView*>(self);
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, kScriptMessage) == 0) {
    view->deliverScriptMessage(params);
    return TRUE;
  }
  if (g_strcmp0(name, kScriptMessages) == 0) {
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kScriptMessagesType))) {
      // A handler may let the widget go; its adapter stays for the whole batch.
      const auto keep = view->shared_from_this();
      const gsize count = g_variant_n_children(params);
      for (gsize i = 0; i < count; ++i) {
        GVariant* one = g_variant_get_child_value(params, i);
        view->deliverScriptMessage(one);
        g_variant_unref(one);
      }
    }
    return TRUE;
  }
  if (g_strcmp0(name, kHello) == 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(kPageSettings, view->pageSettings()));
    return TRUE;
  }
  if (g_strcmp0(name, kUserActivation) == 0) {
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kUserActivationType))) {
      gboolean isMainFrame = FALSE;
      const char* origin = nullptr;
      g_variant_get(params, kUserActivationRead, &isMainFrame, &origin);
      view->actedIn_ =
          platform::FrameInfo{static_cast<bool>(isMainFrame), platform::SecurityOrigin::fromString(origin)};
    }
    return TRUE;
  }
  if (g_strcmp0(name, kUnheardPost) == 0) {
    if (view->unheardPostObserver_ && params && g_variant_is_of_type(params, G_VARIANT_TYPE(kUnheardPostType))) {
      const char* uri = nullptr;
      g_variant_get(params, kUnheardPostRead, &uri);
      view->unheardPostObserver_(uri);
    }
    return TRUE;
  }
  if (g_strcmp0(name, kConsoleMessage) == 0) {
    if (view->consoleObserver_)
      if (auto console = readConsoleMessage(params)) view->consoleObserver_(*console);
    return TRUE;
  }
  return FALSE;
}

void GtkWebView::deliverScriptMessage(GVariant* params) {
  auto& controller = configuration_.userContentController();
  std::shared_ptr<platform::ScriptMessageHandler> handler;
  auto received =
      readScriptMessage(params, [&](const std::string& name) { return bool(handler = controller.handler(name)); });
  if (!received) return;
  platform::ScriptMessage message;
  message.name = std::move(received->name);
  message.body = std::move(received->body);
  message.frameInfo = std::move(received->frameInfo);
  message.webView = std::static_pointer_cast<platform::WebView>(shared_from_this());
  handler->didReceiveScriptMessage(controller, message);
}

}  // namespace gtkp
