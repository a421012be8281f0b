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
//    unrepresentable payload becomes null) and delivered asynchronously on the
//    main queue, in posting order, to the handler registered under that name at
//    delivery, with the frame's main-frame flag and security origin and the web
//    view (weakly). A post from a document that has since been replaced, or to
//    a name removed before delivery, is dropped.
//  - User scripts are injected at document start into every frame (or the main
//    frame only), before the frame's own script; AtDocumentEnd scripts after it.
//    They are those in the controller when the frame starts loading.
//  - `evaluateJavaScript` records "eval" {line} at the call and runs the script
//    on the main queue in the main frame of the document shown at the call;
//    errors are swallowed; nothing happens once that document is gone. Given a
//    document identity, a script for any other document than the one shown at
//    the call is dropped there and recorded as "webView.dropped" {line, document}
//    instead.
//  - Each `load` is a committed main-frame document with an identity of its own
//    (1, 2, ... in the order of loading).
//  - Application origins: those set with setApplicationOrigins (the device's
//    configuration), or else the origin of the first document loaded.
//  - `navigate` is a main-frame navigation that a page or the user started: it
//    is put to the navigation policy (none: everything loads) and then loaded
//    like `load`, or not. Effect: "navigation" {origin, user, loaded}.
//  - Page errors (a throwing script, timer or handler) are recorded as
//    "page.error" {frame, message} and are never fatal to the device.
//  - Effects: "load" {origin}, "frame" {index, origin}, "console" {line, level,
//    frame} (frame: 0 is the main frame, then sub-frames in the order added),
//    "message" {name, body, frame:{isMainFrame, origin}} at delivery, "eval"
//    {line}, "page.error" {frame, message}; the user-content controller's below.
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
  // A navigation of the main frame to a new document at `origin` (above).
  void navigate(const std::string& origin, const std::string& pageJs, bool userStarted);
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
};

}  // namespace sim
