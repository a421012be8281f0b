// The simulated web view: documents whose frames each run in a JavaScriptCore
// context of their own (GLib API of libjavascriptcoregtk-6.0).
//
// Each frame offers `window` (the global object, also `self`), `location`
// (origin, protocol, host, hostname, port, href), setTimeout/clearTimeout and
// setInterval/clearInterval on the virtual clock (main queue), Math.random
// (seeded), Date.now and `new Date()` on the device clock, console.log/info/
// warn/error/debug, and `window.webkit.messageHandlers.<name>.postMessage` for
// exactly the names registered in the user-content controller at the moment of
// the lookup (a name registered after the document loaded appears; an
// unregistered name is absent, so calling through it throws in the page), and
// the small browser surface of resources/browser-surface.js (btoa/atob,
// TextEncoder/TextDecoder, events on window and document, `document` with its
// ready states: DOMContentLoaded after the frame's own script, before the
// at-document-end user scripts; load after those).
//
// Contract:
//  - Main thread only; contexts never leave the simulated thread.
//  - A post is converted to JSON with the page's original JSON.stringify (an
//    unrepresentable payload becomes null) and delivered on the main queue, in
//    posting order, after the process hop (setProcessHop; default the next
//    turn), to the handler registered under that name at delivery, with the
//    frame's main-frame flag and security origin and the web view (weakly). A
//    post from a document no longer shown at delivery (replaced, in the cache,
//    its process gone), or to a name removed before delivery, is dropped; a
//    commit waits for the shown document's posts on their way, as the page's
//    process sends them before it reports the commit.
//  - User scripts are injected at document start into every frame (or the main
//    frame only), before the frame's own script; AtDocumentEnd scripts after it.
//    They are those in the controller when the frame starts loading.
//  - `evaluateJavaScript` records "eval" {line} at the call; the script crosses
//    to the page (the process hop) and runs in the main frame of the document
//    shown when it arrives, which after a navigation's response is the next
//    one: it is held until the navigation ends and then goes to whatever is
//    shown. An exception it throws is the caller's, as WebKit hands it to the
//    completion: recorded as "webView.evalError" {line, message, stack}, never a page
//    error (what it started that fails later, a timer or a promise nobody
//    handles, is the page's). Given a document identity, a script for any
//    other document than the one shown at the call is dropped there and
//    recorded as "webView.dropped" {line, document}; one called while a
//    navigation is on its way is held: the commit drops it (recorded so), a
//    navigation that fails runs it, in order; one that arrives when its
//    document is no longer shown is dropped too.
//  - Each commit, and each page shown again from the back-forward cache, is a
//    document with an identity of its own (1, 2, ... in that order). `load`
//    commits at once (the test's page is there); `navigate` and `goBack` load in
//    phases, each a turn of the main queue (setPhaseTiming): "phase.provisional"
//    {origin}, then "phase.response" {origin} and the commit ("load"), then
//    "phase.finish" {origin}; or "phase.fail" {origin} in place of the response
//    when the navigation fails (nothing is committed). A page left by a commit
//    is kept in the cache (the latest two; setBackForwardCache(false): none):
//    it runs nothing there, its due timers fire when it is shown again, and
//    `goBack` shows it as it was ("load" {origin, restored: true}, with
//    `pageshow` {persisted: true}), with no response phase; a page not kept is
//    loaded anew. "history.back" {origin, cached} marks the step.
//  - A navigation to a page that isolates itself (cross-origin opener and
//    embedder policies: `isolated`), or from such a page to one that does
//    not, moves the page to another web content process at its response
//    ("webView.processSwapped" {origin, isolated}): the commit comes from the
//    new process, so it waits for none of the leaving document's posts (those
//    still on their way are dropped at delivery). An isolated document's
//    frames see `crossOriginIsolated` true, any other's false.
//  - `terminateWebProcess` ends the page's process ("webView.processTerminated"
//    {document}): the shown document and the cached pages are gone, nothing
//    bound to them runs, and the shell hears of it on the main queue (the
//    device's shell loads the page that was shown again, as a navigation).
//  - Application origins: those set with setApplicationOrigins (the device's
//    configuration), or else the origin of the first document loaded.
//  - `navigate` is a main-frame navigation that a page or the user started: it
//    is put to the navigation policy (none: everything loads) and then loaded
//    in phases, or not. Effect: "navigation" {origin, user, loaded}.
//  - A page's own script may run a document (an HTML page of the host) with
//    what resources/frame-setup.js gives it while it runs: the files its
//    origin serves (SimContext::servedFile), classic scripts under their own
//    names, steps after the page's script each a turn of the engine of its own
//    (before DOMContentLoaded), page errors, and form submissions: "form.submit"
//    {url, method, body, user}, then a main-frame navigation to the page the
//    origin serves there (SimContext::servedPage) or to another origin, or a
//    page error when it cannot be followed.
//  - Page errors (a throwing script, timer or handler, a promise rejected with
//    no handler once the microtasks ran and no `unhandledrejection` listener
//    preventing its default) are recorded as "page.error" {frame, origin, line,
//    message, stack} (message with the script's name and line in front) and
//    are never fatal to the device.
//  - Effects: "load" {origin}, "frame" {index, origin}, "console" {line, level,
//    frame} (frame: 0 is the main frame, then sub-frames in the order added),
//    "message" {name, body, frame:{isMainFrame, origin}} at delivery, "eval"
//    {line}, "page.error" (above); the user-content controller's below.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimCore.h"

namespace sim {

// Effects: "userContent.removeScriptMessageHandler" {name},
// "userContent.addScriptMessageHandler" {name} (with "refused": true when a
// handler of that name is registered already: WebKit refuses such an add, so
// the old handler stays), "userContent.addUserScript" {injectionTime,
// forMainFrameOnly, length}.
class SimUserContentController : public platform::UserContentController {
 public:
  explicit SimUserContentController(SimContext& context) : context_(context) {}
  void removeScriptMessageHandler(const std::string& name) override;
  void addScriptMessageHandler(std::shared_ptr<platform::ScriptMessageHandler> handler,
                               const std::string& name) override;
  void addUserScript(const platform::UserScript& script) override;

  std::shared_ptr<platform::ScriptMessageHandler> handler(const std::string& name) const;
  std::vector<std::string> handlerNames() const;
  const std::vector<platform::UserScript>& userScripts() const { return scripts_; }

 private:
  SimContext& context_;
  std::map<std::string, std::shared_ptr<platform::ScriptMessageHandler>> handlers_;
  std::vector<platform::UserScript> scripts_;
};

class SimWebViewConfiguration : public platform::WebViewConfiguration {
 public:
  explicit SimWebViewConfiguration(SimContext& context) : controller_(context) {}
  SimUserContentController& userContentController() override { return controller_; }

 private:
  SimUserContentController controller_;
};

// The result of evaluating a script in a frame for the test: the JSON value, or
// the reason there is none.
struct PageResult {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not ok
};

class SimWebView : public platform::WebView, public std::enable_shared_from_this<SimWebView> {
 public:
  struct Document;
  SimWebView(SimContext& context, platform::QueueRef mainQueue, std::shared_ptr<platform::Clock> clock,
             std::uint64_t randomSeed = 0x9e3779b97f4a7c15ull);
  ~SimWebView() override;
  SimWebView(const SimWebView&) = delete;
  SimWebView& operator=(const SimWebView&) = delete;

  std::vector<std::shared_ptr<platform::View>> subviews() override { return {}; }
  SimWebViewConfiguration& configuration() override { return configuration_; }
  void evaluateJavaScript(std::string_view script) override;
  platform::SecurityOrigin mainFrameSecurityOrigin() override;
  const platform::ApplicationOrigins& applicationOrigins() override { return applicationOrigins_; }
  platform::DocumentIdentity currentDocument() override;
  void evaluateJavaScript(std::string_view script, platform::DocumentIdentity document) override;

  // The configured application origins ("https://app.example"); an empty list
  // keeps the default, the origin of the first document loaded.
  void setApplicationOrigins(const std::vector<std::string>& origins);

  // The shell's decision on a main-frame navigation: true to load it.
  using NavigationPolicy = std::function<bool(const platform::SecurityOrigin& origin, bool userStarted)>;
  void setNavigationPolicy(NavigationPolicy policy) { navigationPolicy_ = std::move(policy); }

  // Test side.
  // A new main-frame document at `origin`; `pageJs` is its own script.
  void load(const std::string& origin, const std::string& pageJs);
  // A navigation of the main frame to a new document at `origin` (above), in
  // phases; with `fails` it fails before its response (nothing is committed).
  void navigate(const std::string& origin, const std::string& pageJs, bool userStarted, bool fails = false,
                bool isolated = false);
  // A step back in the history: the page before is shown again, from the
  // back-forward cache when it is there (as it was, under a new identity), or
  // loaded anew. False when there is no page before.
  bool goBack();
  // Keeps pages in the back-forward cache (default) or never.
  void setBackForwardCache(bool on) { backForwardCache_ = on; }
  // The web content process ends: the shown document and every cached page are
  // gone; the shell hears of it on the main queue with what was shown.
  void terminateWebProcess();
  using ProcessTerminated = std::function<void(const std::string& origin, const std::string& pageJs)>;
  void setProcessTerminationHandler(ProcessTerminated handler) { processTerminated_ = std::move(handler); }
  // Seconds a message or a script spends between the app and the page's
  // process (default 0: the next turn of the main queue).
  void setProcessHop(double seconds) { processHop_ = seconds > 0 ? seconds : 0; }
  // Seconds from a navigation's start to its response, and from the response
  // to the commit (default 0: the next turn of the main queue each).
  struct PhaseTiming {
    double response = 0, commit = 0;
  };
  void setPhaseTiming(PhaseTiming timing) { timing_ = timing; }
  PhaseTiming phaseTiming() const { return timing_; }
  bool navigating() const { return navigation_.has_value(); }
  // A sub-frame of the current document; its index (1, 2, ...), or empty when
  // no document is loaded.
  std::optional<int> addFrame(const std::string& origin, const std::string& pageJs);
  // Evaluates `js` in a frame of the current document and returns its value as
  // JSON after the microtasks ran (a promise: its settled value).
  PageResult page(const std::string& js, int frameIndex = 0);
  int frameCount() const;
  bool hasDocument() const { return document_ != nullptr; }

 private:
  friend class WebFrameHost;
  struct Navigation {
    std::string origin, pageJs;
    std::shared_ptr<Document> restore;  // a page shown again from the cache
    bool fails = false;
    bool back = false;
    bool isolated = false;  // the page isolates itself
    bool swapped = false;   // its response moved it to another process
    bool responded = false;
    std::uint64_t serial = 0;
  };
  struct BackEntry {
    std::string origin, pageJs;
    bool isolated = false;
    std::shared_ptr<Document> cached;
  };
  struct HeldScript {
    std::string script;
    platform::DocumentIdentity document;  // 0: not bound to one
  };
  static constexpr int kCachedPages = 2;
  void cross(platform::Work work);
  void runInShown(const std::string& script, platform::DocumentIdentity document);
  void commit(const std::string& origin, const std::string& pageJs, std::shared_ptr<Document> restored,
              bool keepLeaving, bool isolated = false);
  void start(Navigation navigation);
  void nextPhase(void (SimWebView::*phase)(), double seconds);
  void responsePhase();
  void commitPhase();
  void dropHeld();
  void releaseHeld();

  SimContext& context_;
  platform::QueueRef mainQueue_;
  std::shared_ptr<platform::Clock> clock_;
  std::uint64_t randomState_;
  SimWebViewConfiguration configuration_;
  std::shared_ptr<Document> document_;
  platform::DocumentIdentity lastDocument_ = 0;
  platform::ApplicationOrigins applicationOrigins_;
  bool originsConfigured_ = false;
  NavigationPolicy navigationPolicy_;
  std::optional<Navigation> navigation_;
  std::uint64_t navigationSerial_ = 0;
  std::vector<HeldScript> held_;
  std::vector<BackEntry> back_;
  bool backForwardCache_ = true;
  double processHop_ = 0;
  PhaseTiming timing_;
  ProcessTerminated processTerminated_;
  // sessionStorage, one area per origin for this web view's life; its own
  // localStorage when the device has none.
  std::unique_ptr<WebStorage> sessionStorage_, ownLocalStorage_;
};

}  // namespace sim
