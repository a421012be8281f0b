#include "SimWebView.h"

#include <jsc/jsc.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "SimJsc.h"
#include "SimWebStorage.h"
#include "platform/jsc/EngineHandles.h"

// The engine's C API has the one hook that tells of a promise rejected with no
// handler once the microtasks ran; the GLib API reaches it through its own
// context's and value's engine handles. Declared here as the library exports
// them.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(OpaqueJSContext* context, OpaqueJSValue* function,
                                                             const OpaqueJSValue** exception);

namespace sim {

// resources/browser-surface.js and resources/frame-setup.js, embedded at build time.
extern const std::string_view browserSurfaceJs;
extern const std::string_view frameSetupJs;

namespace {

using sim::jsc::newString;
using sim::jsc::takeString;
using sim::jsc::valueText;

}  // namespace

struct WebFrame;

// The frames alive on this thread, by serial: the engine's rejection callback
// knows its frame by serial only, as the function can outlive the frame (it is
// collected with the frame's global object, whenever that is). Never
// destroyed, as frames may outlive the thread's own storage at exit.
static std::map<std::uintptr_t, WebFrame*>& liveFrames() {
  thread_local auto* frames = new std::map<std::uintptr_t, WebFrame*>;
  return *frames;
}

struct WebFrame {
  SimWebView::Document* document = nullptr;
  int index = 0;
  platform::SecurityOrigin origin;
  std::string originText;
  JSCContext* ctx = nullptr;
  JSCValue* fireTimer = nullptr;
  JSCValue* settle = nullptr;
  JSCValue* read = nullptr;
  JSCValue* endLoading = nullptr;
  JSCValue* documentSteps = nullptr;  // {interactive, complete, unhandledRejection} of the browser surface
  std::uintptr_t serial = 0;          // in liveFrames
  std::deque<JSCValue*> later;        // the document's steps after the page's own script

  ~WebFrame() {
    if (serial) liveFrames().erase(serial);
    for (JSCValue* v : later) g_object_unref(v);
    for (JSCValue* v : {fireTimer, settle, read, endLoading, documentSteps})
      if (v) g_object_unref(v);
    if (ctx) g_object_unref(ctx);
  }
};

struct SimWebView::Document {
  SimWebView* view;
  std::vector<std::unique_ptr<WebFrame>> frames;
  platform::DocumentIdentity identity = 0;
  std::string origin, pageJs;  // what loaded it, for a reload
  bool isolated = false;       // cross-origin isolated
  // Timers (frame index, timer id) that fell due while the page was in the
  // back-forward cache: they fire when it is shown again.
  std::vector<std::pair<int, int>> suspended;
  int postsInFlight = 0;  // on their way to the app
  bool shown() const { return view->document_.get() == this; }
};

// The frame-side half of the device, reached through the one native function.
class WebFrameHost {
 public:
  // Records a pending exception of the frame's context as a page error and
  // clears it; its text, or empty when there was none.
  static std::string takeException(SimContext& context, WebFrame& frame, bool record = true) {
    JSCException* e = jsc_context_get_exception(frame.ctx);
    if (!e) return {};
    std::string text = takeString(jsc_exception_to_string(e));
    const unsigned line = jsc_exception_get_line_number(e);
    if (const char* uri = jsc_exception_get_source_uri(e); uri && *uri)
      text = std::string(uri) + ":" + std::to_string(line) + ": " + text;
    const char* backtrace = jsc_exception_get_backtrace_string(e);
    std::string stack = backtrace ? backtrace : "";
    jsc_context_clear_exception(frame.ctx);
    if (record) recordPageError(context, frame, line, text, stack);
    return text;
  }

  static void recordPageError(SimContext& context, const WebFrame& frame, unsigned line, const std::string& message,
                              const std::string& stack) {
    context.effects.record(
        "page.error",
        {{"frame", frame.index}, {"origin", frame.originText}, {"line", line}, {"message", message}, {"stack", stack}});
  }

  // The engine's callback for a promise of the frame rejected with no handler
  // when the microtasks ran out: the browser surface fires
  // `unhandledrejection` and says what to record.
  static JSCValue* unhandledRejection(GPtrArray* args, gpointer data) {
    auto live = liveFrames().find(reinterpret_cast<std::uintptr_t>(data));
    WebFrame* frame = live == liveFrames().end() ? nullptr : live->second;
    JSCContext* current = jsc_context_get_current();
    if (!frame || !frame->documentSteps || args->len < 2) return jsc_value_new_undefined(current);
    SimContext& context = frame->document->view->context_;
    JSCValue* promise = static_cast<JSCValue*>(args->pdata[0]);
    JSCValue* reason = static_cast<JSCValue*>(args->pdata[1]);
    JSCValue* r = jsc_value_object_invoke_method(frame->documentSteps, "unhandledRejection", JSC_TYPE_VALUE, promise,
                                                 JSC_TYPE_VALUE, reason, G_TYPE_NONE);
    const std::string text = valueText(r);
    if (r) g_object_unref(r);
    takeException(context, *frame);
    const Json errors = Json::parse(text, nullptr, false);
    if (errors.is_array())
      for (const Json& e : errors)
        if (e.is_object())
          recordPageError(context, *frame, e.value("line", 0u), e.value("message", ""), e.value("stack", ""));
    return jsc_value_new_undefined(frame->ctx);
  }

  static JSCValue* call(JSCValue* fn, std::initializer_list<JSCValue*> args) {
    std::vector<JSCValue*> a(args);
    return jsc_value_function_callv(fn, static_cast<guint>(a.size()), a.data());
  }

  static void evaluate(SimContext& context, WebFrame& frame, const std::string& code, const char* what) {
    std::string uri = frame.originText + "/" + what;
    JSCValue* r =
        jsc_context_evaluate_with_source_uri(frame.ctx, code.data(), static_cast<gssize>(code.size()), uri.c_str(), 1);
    if (r) g_object_unref(r);
    takeException(context, frame);
  }

  static JSCValue* native(GPtrArray* args, gpointer data);

  // A form's submission (resources/frame-setup.js): "form.submit" {url,
  // method, body, user}, then a navigation of the main frame to the page the
  // origin serves at that path, or to a URL elsewhere, which the shell judges
  // as any navigation. What cannot be followed is a page error.
  static void submit(WebFrame& frame, const std::string& url, const std::string& method, const std::string& body,
                     bool user) {
    SimWebView& view = *frame.document->view;
    SimContext& context = view.context_;
    const bool onOrigin = !url.empty() && url[0] == '/';
    const std::string target = onOrigin ? frame.originText + url : url;
    context.effects.record("form.submit", {{"url", target}, {"method", method}, {"body", body}, {"user", user}});
    if (frame.index != 0) {
      recordPageError(
          context, frame, 0,
          "the form's submission to " + target + " is not followed: the simulated device navigates the main frame only",
          "");
      return;
    }
    if (!onOrigin) {
      const platform::SecurityOrigin origin = platform::SecurityOrigin::fromString(url);
      if (origin.opaque) {
        recordPageError(context, frame, 0, "the form's submission to " + url + " is not followed: no such URL", "");
        return;
      }
      view.navigate(origin.toString(), "", user);
      return;
    }
    const std::string path = url.substr(0, url.find_first_of("?#"));
    std::optional<std::string> page = context.servedPage ? context.servedPage(frame.originText, path) : std::nullopt;
    if (!page) {
      recordPageError(
          context, frame, 0,
          "the form's submission to " + target + " is not followed: " + frame.originText + " serves no page at " + path,
          "");
      return;
    }
    view.navigate(frame.originText, *page, user);
  }

  // A page in the back-forward cache runs nothing: its due timers wait.
  static void fireTimer(SimWebView::Document& d, int index, int id) {
    if (index >= static_cast<int>(d.frames.size())) return;
    if (!d.shown()) {
      d.suspended.emplace_back(index, id);
      return;
    }
    WebFrame& f = *d.frames[index];
    JSCValue* idValue = jsc_value_new_number(f.ctx, id);
    JSCValue* r = call(f.fireTimer, {idValue});
    g_object_unref(idValue);
    if (r) g_object_unref(r);
    takeException(d.view->context_, f);
  }
};

JSCValue* WebFrameHost::native(GPtrArray* args, gpointer data) {
  auto* frame = static_cast<WebFrame*>(data);
  JSCContext* ctx = frame->ctx;
  auto arg = [&](guint i) -> JSCValue* { return i < args->len ? static_cast<JSCValue*>(args->pdata[i]) : nullptr; };
  const std::string op = valueText(arg(0));
  SimWebView* view = frame->document->view;
  SimContext& context = view->context_;

  if (op == "console") {
    context.effects.record("console",
                           {{"line", valueText(arg(2))}, {"level", valueText(arg(1))}, {"frame", frame->index}});
    return jsc_value_new_undefined(ctx);
  }
  if (op == "random") {
    // xorshift64*, 53 bits into [0, 1).
    std::uint64_t& s = view->randomState_;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    std::uint64_t r = s * 0x2545f4914f6cdd1dull;
    return jsc_value_new_number(ctx, static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0));
  }
  if (op == "storage") {
    // (area "local" | "session", what, key, value): the frame's origin's area.
    WebStorage* store = valueText(arg(1)) == "session" ? view->sessionStorage_.get()
                        : context.webStorage           ? context.webStorage
                                                       : view->ownLocalStorage_.get();
    const std::string what = valueText(arg(2)), key = valueText(arg(3));
    const std::string& origin = frame->originText;
    if (what == "get") {
      auto v = store->get(origin, key);
      return v ? newString(ctx, *v) : jsc_value_new_null(ctx);
    }
    if (what == "set") return jsc_value_new_boolean(ctx, store->set(origin, key, valueText(arg(4))));
    if (what == "remove") store->remove(origin, key);
    if (what == "clear") store->clear(origin);
    if (what == "keys")
      return newString(ctx, Json(store->keys(origin)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return jsc_value_new_undefined(ctx);
  }
  if (op == "file") {
    if (!context.servedFile) return jsc_value_new_null(ctx);
    auto text = context.servedFile(frame->originText, valueText(arg(1)));
    return text ? newString(ctx, *text) : jsc_value_new_null(ctx);
  }
  if (op == "run") {
    const std::string code = valueText(arg(1)), uri = valueText(arg(2));
    JSCValue* r =
        jsc_context_evaluate_with_source_uri(ctx, code.data(), static_cast<gssize>(code.size()), uri.c_str(), 1);
    if (r) g_object_unref(r);
    takeException(context, *frame);
    return jsc_value_new_undefined(ctx);
  }
  if (op == "later") {
    if (arg(1) && jsc_value_is_function(arg(1))) frame->later.push_back(JSC_VALUE(g_object_ref(arg(1))));
    return jsc_value_new_undefined(ctx);
  }
  if (op == "error") {
    recordPageError(context, *frame, 0, valueText(arg(1)), "");
    return jsc_value_new_undefined(ctx);
  }
  if (op == "submit") {
    submit(*frame, valueText(arg(1)), valueText(arg(2)), valueText(arg(3)), arg(4) && jsc_value_to_boolean(arg(4)));
    return jsc_value_new_undefined(ctx);
  }
  if (op == "now") return jsc_value_new_number(ctx, std::floor(view->clock_->now().secondsSince1970 * 1000.0));
  if (op == "timer") {
    const int id = arg(1) ? jsc_value_to_int32(arg(1)) : 0;
    double ms = arg(2) ? jsc_value_to_double(arg(2)) : 0;
    if (!(ms > 0)) ms = 0;
    std::weak_ptr<SimWebView::Document> doc = view->document_;
    const int index = frame->index;
    view->mainQueue_->after(ms / 1000.0, [doc, index, id] {
      if (auto d = doc.lock()) fireTimer(*d, index, id);
    });
    return jsc_value_new_undefined(ctx);
  }
  if (op == "has") {
    return jsc_value_new_boolean(ctx,
                                 view->configuration_.userContentController().handler(valueText(arg(1))) != nullptr);
  }
  if (op == "names") {
    Json names = view->configuration_.userContentController().handlerNames();
    return newString(ctx, names.dump());
  }
  if (op == "post") {
    std::string name = valueText(arg(1));
    std::string json = valueText(arg(2));
    std::weak_ptr<SimWebView::Document> doc = view->document_;
    const int index = frame->index;
    // A document that is no longer shown (replaced, in the cache, its process
    // gone) has its messages dropped.
    if (view->document_) ++view->document_->postsInFlight;
    view->cross([doc, index, name = std::move(name), json = std::move(json)] {
      auto d = doc.lock();
      if (d) --d->postsInFlight;
      if (!d || !d->shown() || index >= static_cast<int>(d->frames.size())) return;
      SimWebView* v = d->view;
      SimUserContentController& controller = v->configuration_.userContentController();
      auto handler = controller.handler(name);
      if (!handler) return;
      WebFrame& f = *d->frames[index];
      platform::ScriptMessage message;
      message.name = name;
      message.body = Json::parse(json, nullptr, false);
      if (message.body.is_discarded()) message.body = nullptr;
      message.frameInfo.isMainFrame = index == 0;
      message.frameInfo.securityOrigin = f.origin;
      message.webView = v->weak_from_this();
      v->context_.effects.record(
          "message",
          {{"name", name}, {"body", message.body}, {"frame", {{"isMainFrame", index == 0}, {"origin", f.originText}}}});
      handler->didReceiveScriptMessage(controller, message);
    });
    return jsc_value_new_undefined(ctx);
  }
  jsc_context_throw(ctx, ("unknown device operation " + op).c_str());
  return jsc_value_new_undefined(ctx);
}

void SimUserContentController::removeScriptMessageHandler(const std::string& name) {
  context_.effects.record("userContent.removeScriptMessageHandler", {{"name", name}});
  handlers_.erase(name);
}

void SimUserContentController::addScriptMessageHandler(std::shared_ptr<platform::ScriptMessageHandler> handler,
                                                       const std::string& name) {
  Json effect = {{"name", name}};
  if (!handler || handlers_.count(name)) {
    effect["refused"] = true;
    context_.effects.record("userContent.addScriptMessageHandler", std::move(effect));
    return;
  }
  context_.effects.record("userContent.addScriptMessageHandler", std::move(effect));
  handlers_[name] = std::move(handler);
}

void SimUserContentController::addUserScript(const platform::UserScript& script) {
  context_.effects.record(
      "userContent.addUserScript",
      {{"injectionTime",
        script.injectionTime == platform::UserScriptInjectionTime::AtDocumentStart ? "documentStart" : "documentEnd"},
       {"forMainFrameOnly", script.forMainFrameOnly},
       {"length", script.source.size()}});
  scripts_.push_back(script);
}

std::shared_ptr<platform::ScriptMessageHandler> SimUserContentController::handler(const std::string& name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : it->second;
}

std::vector<std::string> SimUserContentController::handlerNames() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

SimWebView::SimWebView(SimContext& context, platform::QueueRef mainQueue, std::shared_ptr<platform::Clock> clock,
                       std::uint64_t randomSeed)
    : context_(context),
      mainQueue_(std::move(mainQueue)),
      clock_(std::move(clock)),
      randomState_(randomSeed | 1),
      configuration_(context),
      sessionStorage_(std::make_unique<WebStorage>()),
      ownLocalStorage_(context.webStorage ? nullptr : std::make_unique<WebStorage>()) {}

SimWebView::~SimWebView() = default;

platform::SecurityOrigin SimWebView::mainFrameSecurityOrigin() {
  if (!document_) return platform::SecurityOrigin::fromString("null");
  return document_->frames.front()->origin;
}

void SimWebView::cross(platform::Work work) {
  // Not a timer: hops of equal length keep their order, as the engine's
  // messages between its processes do.
  context_.scheduler.scheduleAfter(processHop_, Scheduler::kMainQueue, std::move(work));
}

void SimWebView::runInShown(const std::string& script, platform::DocumentIdentity document) {
  std::shared_ptr<Document> d = document_;
  if (!d || (document != 0 && d->identity != document)) {
    context_.effects.record("webView.dropped", {{"line", script}, {"document", document}});
    return;
  }
  // WebKit hands an evaluated script's exception to the caller's completion,
  // never to the page; the system gives none, so it is recorded for the test
  // as the caller's ("webView.evalError"), not as a page error.
  WebFrame& frame = *d->frames.front();
  const std::string uri = frame.originText + "/eval";
  JSCValue* r = jsc_context_evaluate_with_source_uri(frame.ctx, script.data(), static_cast<gssize>(script.size()),
                                                     uri.c_str(), 1);
  if (r) g_object_unref(r);
  if (JSCException* e = jsc_context_get_exception(frame.ctx)) {
    std::string text = takeString(jsc_exception_to_string(e));
    // The script that threw: the evaluated one, or a page function it called.
    const char* source = jsc_exception_get_source_uri(e);
    const char* backtrace = jsc_exception_get_backtrace_string(e);
    Json effect = {{"line", script},
                   {"message", std::string(source && *source ? source : uri) + ":" +
                                   std::to_string(jsc_exception_get_line_number(e)) + ": " + text},
                   {"stack", backtrace ? backtrace : ""}};
    jsc_context_clear_exception(frame.ctx);
    context_.effects.record("webView.evalError", std::move(effect));
  }
}

void SimWebView::evaluateJavaScript(std::string_view view) {
  std::string script(view);
  context_.effects.record("eval", {{"line", script}});
  // It runs in whatever document is shown when it reaches the page: once a
  // navigation has its response, that is the next document.
  if (navigation_ && navigation_->responded) {
    held_.push_back({std::move(script), 0});
    return;
  }
  cross([weak = weak_from_this(), script] {
    if (auto self = weak.lock()) self->runInShown(script, 0);
  });
}

platform::DocumentIdentity SimWebView::currentDocument() { return document_ ? document_->identity : 0; }

void SimWebView::evaluateJavaScript(std::string_view view, platform::DocumentIdentity document) {
  std::string script(view);
  if (document == 0 || document != currentDocument()) {
    context_.effects.record("webView.dropped", {{"line", script}, {"document", document}});
    return;
  }
  context_.effects.record("eval", {{"line", script}});
  // While a navigation is on its way the shown document may be replaced before
  // the script reaches it: held until the navigation ends.
  if (navigation_) {
    held_.push_back({std::move(script), document});
    return;
  }
  cross([weak = weak_from_this(), script, document] {
    if (auto self = weak.lock()) self->runInShown(script, document);
  });
}

void SimWebView::setApplicationOrigins(const std::vector<std::string>& origins) {
  if (origins.empty()) return;
  applicationOrigins_.origins.clear();
  for (const auto& text : origins) applicationOrigins_.origins.push_back(platform::SecurityOrigin::fromString(text));
  originsConfigured_ = true;
}

namespace {

std::unique_ptr<WebFrame> makeFrame(SimWebView::Document* doc, int index, const std::string& originText) {
  auto frame = std::make_unique<WebFrame>();
  frame->document = doc;
  frame->index = index;
  frame->origin = platform::SecurityOrigin::fromString(originText);
  frame->originText = frame->origin.toString();
  frame->ctx = jsc_context_new_with_virtual_machine(jsc::threadMachine());
  return frame;
}

}  // namespace

// The page's browser surface (btoa, TextEncoder, events, document); keeps the
// document's two steps for startFrame.
static void startBrowserSurface(SimContext& context, WebFrame& frame) {
  JSCValue* make = jsc_context_evaluate_with_source_uri(
      frame.ctx, browserSurfaceJs.data(), static_cast<gssize>(browserSurfaceJs.size()), "browser-surface.js", 1);
  JSCValue* steps = make && jsc_value_is_function(make) ? WebFrameHost::call(make, {}) : nullptr;
  if (make) g_object_unref(make);
  if (WebFrameHost::takeException(context, frame).empty() && steps && jsc_value_is_object(steps))
    frame.documentSteps = steps;
  else if (steps)
    g_object_unref(steps);
  if (!frame.documentSteps) return;
  // The engine holds the function for the life of the frame's global object.
  static thread_local std::uintptr_t lastSerial = 0;
  frame.serial = ++lastSerial;
  liveFrames()[frame.serial] = &frame;
  JSCValue* callback =
      jsc_value_new_function_variadic(frame.ctx, nullptr, G_CALLBACK(&WebFrameHost::unhandledRejection),
                                      reinterpret_cast<gpointer>(frame.serial), nullptr, JSC_TYPE_VALUE);
  const OpaqueJSValue* exception = nullptr;
  JSGlobalContextSetUnhandledRejectionCallback(jscContextGetJSContext(frame.ctx),
                                               const_cast<OpaqueJSValue*>(jscValueGetJSValue(callback)), &exception);
  g_object_unref(callback);
}

// Runs one step of the document's life ("interactive", "complete"); a listener
// that threw shows as a page error.
static void documentStep(SimContext& context, WebFrame& frame, const char* step) {
  if (!frame.documentSteps) return;
  JSCValue* r = jsc_value_object_invoke_method(frame.documentSteps, step, G_TYPE_NONE);
  if (r) g_object_unref(r);
  WebFrameHost::takeException(context, frame);
}

// Sets the frame up, then runs the user scripts and the frame's own script.
static void startFrame(SimContext& context, WebFrame& frame, const SimUserContentController& controller,
                       const std::string& pageJs) {
  JSCValue* setup = jsc_context_evaluate(frame.ctx, frameSetupJs.data(), static_cast<gssize>(frameSetupJs.size()));
  JSCValue* native = jsc_value_new_function_variadic(frame.ctx, nullptr, G_CALLBACK(&WebFrameHost::native), &frame,
                                                     nullptr, JSC_TYPE_VALUE);
  JSCValue* origin = newString(frame.ctx, frame.originText);
  JSCValue* helpers = WebFrameHost::call(setup, {native, origin});
  for (JSCValue* v : {setup, native, origin}) g_object_unref(v);
  if (WebFrameHost::takeException(context, frame).empty() && helpers && jsc_value_is_object(helpers)) {
    frame.fireTimer = jsc_value_object_get_property(helpers, "fireTimer");
    frame.settle = jsc_value_object_get_property(helpers, "settle");
    frame.read = jsc_value_object_get_property(helpers, "read");
    frame.endLoading = jsc_value_object_get_property(helpers, "endLoading");
  }
  if (helpers) g_object_unref(helpers);
  startBrowserSurface(context, frame);
  WebFrameHost::evaluate(context, frame,
                         std::string("Object.defineProperty(self, 'crossOriginIsolated', {value: ") +
                             (frame.document && frame.document->isolated ? "true" : "false") + ", enumerable: true})",
                         "isolation.js");

  const bool main = frame.index == 0;
  // Copied: a script may register handlers or scripts while it runs.
  const std::vector<platform::UserScript> scripts = controller.userScripts();
  for (const auto& s : scripts)
    if (s.injectionTime == platform::UserScriptInjectionTime::AtDocumentStart && (main || !s.forMainFrameOnly))
      WebFrameHost::evaluate(context, frame, s.source, "user-script.js");
  WebFrameHost::evaluate(context, frame, pageJs, "page.js");
  if (frame.endLoading) {
    JSCValue* r = WebFrameHost::call(frame.endLoading, {});
    if (r) g_object_unref(r);
    WebFrameHost::takeException(context, frame);
  }
  // The document's scripts, each a turn of its own; one may add more.
  while (!frame.later.empty()) {
    JSCValue* step = frame.later.front();
    frame.later.pop_front();
    JSCValue* r = WebFrameHost::call(step, {});
    for (JSCValue* v : {r, step})
      if (v) g_object_unref(v);
    WebFrameHost::takeException(context, frame);
  }
  documentStep(context, frame, "interactive");
  for (const auto& s : scripts)
    if (s.injectionTime == platform::UserScriptInjectionTime::AtDocumentEnd && (main || !s.forMainFrameOnly))
      WebFrameHost::evaluate(context, frame, s.source, "user-script.js");
  documentStep(context, frame, "complete");
}

void SimWebView::commit(const std::string& origin, const std::string& pageJs, std::shared_ptr<Document> restored,
                        bool keepLeaving, bool isolated) {
  dropHeld();
  std::shared_ptr<Document> leaving = std::move(document_);
  if (leaving && keepLeaving) {
    back_.push_back({leaving->origin, leaving->pageJs, leaving->isolated, backForwardCache_ ? leaving : nullptr});
    // The cache keeps the latest pages only.
    int cached = 0;
    for (auto it = back_.rbegin(); it != back_.rend(); ++it)
      if (it->cached && ++cached > kCachedPages) it->cached.reset();
  }
  leaving.reset();  // a page not kept is gone: its pending timers and posts find nothing
  if (restored) {
    // Shown again as it was, and another document all the same.
    restored->identity = ++lastDocument_;
    document_ = restored;
    context_.effects.record("load", {{"origin", restored->frames[0]->originText}, {"restored", true}});
    WebFrameHost::evaluate(context_, *restored->frames[0],
                           "window.dispatchEvent(Object.assign(new Event('pageshow'), {persisted: true}))",
                           "pageshow.js");
    for (auto [index, id] : std::exchange(restored->suspended, {}))
      mainQueue_->async([doc = std::weak_ptr<Document>(restored), index = index, id = id] {
        if (auto d = doc.lock()) WebFrameHost::fireTimer(*d, index, id);
      });
    return;
  }
  auto doc = std::make_shared<Document>();
  doc->view = this;
  doc->origin = origin;
  doc->pageJs = pageJs;
  doc->isolated = isolated;
  doc->frames.push_back(makeFrame(doc.get(), 0, origin));
  doc->identity = ++lastDocument_;
  document_ = doc;
  // Unless configured, the web application is whatever the first document is.
  if (!originsConfigured_ && doc->identity == 1 && !doc->frames[0]->origin.opaque)
    applicationOrigins_.origins.push_back(doc->frames[0]->origin);
  context_.effects.record("load", {{"origin", doc->frames[0]->originText}});
  startFrame(context_, *doc->frames[0], configuration_.userContentController(), pageJs);
}

void SimWebView::load(const std::string& origin, const std::string& pageJs) {
  // Shown at once: a navigation on its way is overtaken.
  navigation_.reset();
  commit(origin, pageJs, nullptr, true);
}

void SimWebView::dropHeld() {
  for (auto& h : std::exchange(held_, {})) {
    if (h.document == 0)  // not bound: it goes on to the next document
      cross([weak = weak_from_this(), script = std::move(h.script)] {
        if (auto self = weak.lock()) self->runInShown(script, 0);
      });
    else
      context_.effects.record("webView.dropped", {{"line", h.script}, {"document", h.document}});
  }
}

void SimWebView::releaseHeld() {
  for (auto& h : std::exchange(held_, {}))
    cross([weak = weak_from_this(), script = std::move(h.script), document = h.document] {
      if (auto self = weak.lock()) self->runInShown(script, document);
    });
}

void SimWebView::navigate(const std::string& origin, const std::string& pageJs, bool userStarted, bool fails,
                          bool isolated) {
  const platform::SecurityOrigin target = platform::SecurityOrigin::fromString(origin);
  const bool loaded = !navigationPolicy_ || navigationPolicy_(target, userStarted);
  context_.effects.record("navigation", {{"origin", target.toString()}, {"user", userStarted}, {"loaded", loaded}});
  if (loaded) start(Navigation{origin, pageJs, nullptr, fails, false, isolated});
}

bool SimWebView::goBack() {
  if (back_.empty()) return false;
  BackEntry entry = std::move(back_.back());
  back_.pop_back();
  context_.effects.record("history.back", {{"origin", entry.origin}, {"cached", entry.cached != nullptr}});
  start(Navigation{entry.origin, entry.pageJs, std::move(entry.cached), false, true, entry.isolated});
  return true;
}

// provisional -> response -> commit -> finish, or provisional -> fail; each
// phase a turn of the main queue of its own, so that what the pages posted and
// the system answered runs between them.
void SimWebView::start(Navigation navigation) {
  navigation.serial = ++navigationSerial_;
  context_.effects.record("phase.provisional", {{"origin", navigation.origin}});
  navigation_ = std::move(navigation);
  // A page from the cache asks for no response.
  if (navigation_->restore)
    nextPhase(&SimWebView::commitPhase, 0);
  else
    nextPhase(&SimWebView::responsePhase, timing_.response);
}

void SimWebView::nextPhase(void (SimWebView::*phase)(), double seconds) {
  context_.scheduler.scheduleAfter(seconds, Scheduler::kMainQueue,
                                   [weak = weak_from_this(), serial = navigation_->serial, phase] {
                                     auto self = weak.lock();
                                     // A later navigation, a load or the end of the process overtook this one.
                                     if (self && self->navigation_ && self->navigation_->serial == serial)
                                       ((*self).*phase)();
                                   });
}

void SimWebView::responsePhase() {
  if (navigation_->fails) {
    context_.effects.record("phase.fail", {{"origin", navigation_->origin}});
    navigation_.reset();
    releaseHeld();
    return;
  }
  context_.effects.record("phase.response", {{"origin", navigation_->origin}});
  navigation_->responded = true;
  if (navigation_->isolated != (document_ && document_->isolated)) {
    navigation_->swapped = true;
    context_.effects.record("webView.processSwapped",
                            {{"origin", navigation_->origin}, {"isolated", navigation_->isolated}});
  }
  nextPhase(&SimWebView::commitPhase, timing_.commit);
}

void SimWebView::commitPhase() {
  // The page's process sends its messages before it reports the commit; a
  // process the page moved to knows nothing of them.
  if (!navigation_->swapped && document_ && document_->postsInFlight > 0) {
    nextPhase(&SimWebView::commitPhase, processHop_);
    return;
  }
  Navigation navigation = std::move(*navigation_);
  navigation_.reset();
  commit(navigation.origin, navigation.pageJs, std::move(navigation.restore), !navigation.back, navigation.isolated);
  mainQueue_->async([weak = weak_from_this(), identity = lastDocument_, origin = navigation.origin] {
    auto self = weak.lock();
    if (self && self->currentDocument() == identity)
      self->context_.effects.record("phase.finish", {{"origin", origin}});
  });
}

void SimWebView::terminateWebProcess() {
  context_.effects.record("webView.processTerminated", {{"document", currentDocument()}});
  navigation_.reset();
  dropHeld();
  // The pages the process held are gone, the cached ones included.
  std::shared_ptr<Document> gone = std::move(document_);
  for (auto& entry : back_) entry.cached.reset();
  if (!gone || !processTerminated_) return;
  // The shell hears of it later, as WebKit's delegate call comes.
  mainQueue_->async([weak = weak_from_this(), origin = gone->origin, pageJs = gone->pageJs] {
    auto self = weak.lock();
    if (self && self->processTerminated_) self->processTerminated_(origin, pageJs);
  });
}

std::optional<int> SimWebView::addFrame(const std::string& origin, const std::string& pageJs) {
  if (!document_) return std::nullopt;
  auto doc = document_;  // the frame's own script cannot take the document away, but stay safe
  const int index = static_cast<int>(doc->frames.size());
  doc->frames.push_back(makeFrame(doc.get(), index, origin));
  context_.effects.record("frame", {{"index", index}, {"origin", doc->frames[index]->originText}});
  startFrame(context_, *doc->frames[index], configuration_.userContentController(), pageJs);
  return index;
}

int SimWebView::frameCount() const { return document_ ? static_cast<int>(document_->frames.size()) : 0; }

PageResult SimWebView::page(const std::string& js, int frameIndex) {
  if (!document_) return {false, nullptr, "no document is loaded"};
  if (frameIndex < 0 || frameIndex >= static_cast<int>(document_->frames.size()))
    return {false, nullptr,
            "no frame " + std::to_string(frameIndex) + " (the document has " +
                std::to_string(document_->frames.size()) + ")"};
  auto doc = document_;
  WebFrame& frame = *doc->frames[frameIndex];
  if (!frame.settle || !frame.read) return {false, nullptr, "the frame failed to start"};
  // The script and the settling of its value run in one entry into the engine
  // (a native call): the microtasks run only when it leaves, so a promise the
  // script returns is handled before the engine could call its rejection
  // unhandled.
  struct Entry {
    WebFrame& frame;
    const std::string& js;
    std::string uri, error;
    JSCValue* handle = nullptr;
  } entry{frame, js, frame.originText + "/driver.js", {}};
  auto run = +[](GPtrArray*, gpointer data) -> JSCValue* {
    auto& e = *static_cast<Entry*>(data);
    JSCValue* v = jsc_context_evaluate_with_source_uri(e.frame.ctx, e.js.data(), static_cast<gssize>(e.js.size()),
                                                       e.uri.c_str(), 1);
    // The caller gets the error; the page's own record stays free of it.
    SimContext& context = e.frame.document->view->context_;
    e.error = WebFrameHost::takeException(context, e.frame, false);
    if (e.error.empty()) e.handle = WebFrameHost::call(e.frame.settle, {v});
    if (v) g_object_unref(v);
    WebFrameHost::takeException(context, e.frame);
    return jsc_value_new_undefined(e.frame.ctx);
  };
  JSCValue* entryFunction =
      jsc_value_new_function_variadic(frame.ctx, nullptr, G_CALLBACK(run), &entry, nullptr, JSC_TYPE_VALUE);
  JSCValue* done = WebFrameHost::call(entryFunction, {});
  for (JSCValue* v : {entryFunction, done})
    if (v) g_object_unref(v);
  WebFrameHost::takeException(context_, frame);
  if (!entry.handle)
    return {false, nullptr, entry.error.empty() ? "the value could not be read" : "the page threw: " + entry.error};
  JSCValue* handle = entry.handle;
  // The microtasks ran when the call above left the engine.
  JSCValue* text = WebFrameHost::call(frame.read, {handle});
  g_object_unref(handle);
  std::string json = valueText(text);
  g_object_unref(text);
  WebFrameHost::takeException(context_, frame);
  Json r = Json::parse(json, nullptr, false);
  if (r.is_discarded() || !r.is_object()) return {false, nullptr, "the value could not be read"};
  const std::string state = r.value("state", "");
  if (state == "fulfilled") return {true, r["value"], ""};
  if (state == "pending") return {false, nullptr, "the promise has not settled (it waits for virtual time?)"};
  if (state == "rejected") return {false, nullptr, "the promise rejected: " + r.value("reason", "")};
  return {false, nullptr, "the value is not JSON: " + r.value("reason", "")};
}

namespace jsc {

// Never destroyed: tearing the machine down at exit frees nothing that matters
// and runs the engine's own shared-pointer code against this binary's
// sanitizer-instrumented copy of it, which reports a false type mismatch.
JSCVirtualMachine* threadMachine() {
  thread_local JSCVirtualMachine* vm = jsc_virtual_machine_new();
  return vm;
}

}  // namespace jsc

}  // namespace sim
