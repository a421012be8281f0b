// WebKit: the web view, its user-content controller, user scripts and script
// messages.
//
// Contract:
//  - Everything here is called on the main thread, and script messages are
//    delivered on it, asynchronously after the page posted them, in posting order.
//  - `evaluateJavaScript` runs one script in the main frame of the document shown
//    at that moment; it takes no completion: result and errors are never read.
//    Calling it after the page is gone is harmless.
//  - A script message carries the frame that posted it: whether it is the main
//    frame, and its security origin, as the engine knows them (page code cannot
//    forge either). It also names the web view it came from, weakly.
//  - User scripts added to a controller are injected into every document that
//    starts loading afterwards (at document start, before the page's own scripts),
//    into all frames or the main frame only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Foundation.h"
#include "UIKit.h"
#include "URL.h"

namespace platform {

class WebView;
class UserContentController;

struct FrameInfo {
  bool isMainFrame = true;
  SecurityOrigin securityOrigin;
};

struct ScriptMessage {
  std::string name;
  // The posted payload as native values (JSON: objects, arrays, strings,
  // numbers, booleans, null). A payload that is not representable is null.
  Json body;
  FrameInfo frameInfo;
  std::weak_ptr<WebView> webView;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  // userContentController:didReceiveScriptMessage:
  virtual void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message) = 0;
};

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
};

class UserContentController {
 public:
  virtual ~UserContentController() = default;
  // Afterwards no handler of that name is registered; harmless when none was.
  virtual void removeScriptMessageHandler(const std::string& name) = 0;
  // The controller keeps the handler alive (strongly) until it is removed.
  virtual void addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name) = 0;
  virtual void addUserScript(const UserScript& script) = 0;
};

class WebViewConfiguration {
 public:
  virtual ~WebViewConfiguration() = default;
  virtual UserContentController& userContentController() = 0;
};

class WebView : public View {
 public:
  WebView* asWebView() override { return this; }
  virtual WebViewConfiguration& configuration() = 0;
  virtual void evaluateJavaScript(std::string_view script) = 0;
  // The security origin of the document shown in the main frame now.
  virtual SecurityOrigin mainFrameSecurityOrigin() = 0;
};

}  // namespace platform
