// WebKit: the web view, its user-content controller, user scripts and script
// messages.
//
// Contract:
//  - Everything here is called on the main thread, and script messages are
//    delivered on it, asynchronously after the page posted them, in posting order.
//    A message reaches the system before the commit of any later main-frame
//    document is reported (the page's process sends both, in that order); a host
//    that cannot keep that order drops a message whose document was replaced.
//  - `evaluateJavaScript` runs one script in the main frame of the document shown
//    at that moment; it takes no completion: result and errors are never read.
//    Calling it after the page is gone is harmless.
//  - A script message carries the frame that posted it: whether it is the main
//    frame, and its security origin, as the engine knows them (page code cannot
//    forge either). It also names the web view it came from, weakly.
//  - A message's body is JSON: objects, arrays, strings, numbers, booleans, null.
//    A payload of plain values arrives as JSON.stringify would write it, read back
//    strictly: a Date is its toJSON text ("1970-01-01T00:00:00.000Z"), NaN and
//    the infinities are null, undefined and function members are left out (null
//    in an array); a payload JSON cannot carry at all (undefined, a function, a
//    cycle, a throwing toJSON) or holding a string that is not well-formed UTF-16
//    (a lone surrogate, anywhere in it) arrives as null as a whole, or not at all.
//    An engine that passes messages by structured clone (WebKit on the phone:
//    NSNumber, NSString, NSDate, NSArray, NSDictionary, NSNull) is converted to
//    this form; where the clone differs from JSON (it calls no toJSON, it refuses
//    a function in the page, so nothing arrives) the body is whatever the host
//    made of it, and the system reads only an object's string members.
//  - An opaque origin (a sandboxed frame, a data: or about: document, anything
//    WebKit reports with an empty protocol) arrives with `opaque` set and empty
//    fields; it is the same origin as nothing, itself included.
//  - `addScriptMessageHandler` takes a name that is free: callers remove the name
//    first. A name already taken is a fault of the caller, never a replacement:
//    WebKit on the phone raises NSInvalidArgumentException, which nothing here
//    catches; the other hosts refuse the call and keep the first handler.
//  - `mainFrameSecurityOrigin` is the origin of the document the main frame last
//    committed, never that of a navigation still in progress (provisional) or of
//    its redirects: while a new page loads, frames of the shown one are still
//    compared against the shown one's origin. An origin the host cannot tell
//    exactly is opaque, never guessed (a host reading it from the committed URL
//    answers opaque for about:, data: and any URL without a host; a blob: URL's
//    origin is that of the URL inside it). Before the first commit it is opaque.
//  - User scripts added to a controller are injected into every document that
//    starts loading afterwards (at document start, before the page's own scripts),
//    into all frames or the main frame only.
//  - `applicationOrigins` are the web application's own origins as the shell that
//    loads it knows them: the origin of its start document, the origins its
//    configuration lists, and every origin of a scheme the app serves itself.
//    They do not change with what the web view shows.
//  - Each document shown in the main frame gets an identity of its own,
//    `currentDocument`, that no later document of the web view shares: a new one
//    at every main-frame commit. A page shown again by a step in the history is
//    another document, also when an engine keeps pages whole in a back-forward
//    cache and restores one as it was, whether or not its load asked for a
//    response: it gets a new identity before any script bound to an earlier
//    document could run in it (or the web view keeps pages out of such a cache).
//    When the web content process ends its document is gone: nothing bound to it
//    runs afterwards (the host gives a new identity then, or the next commit
//    does). A same-document navigation, a fragment or history push, keeps it. 0
//    means no document has been committed yet.
//  - `currentDocument` and `mainFrameSecurityOrigin` are right from the first
//    call, also when the shown document committed before the system first found
//    the web view (its search goes on for 12 s): a host that learns of commits
//    from events follows them from the web view's creation, or reads the shown
//    document at the first call and, while a navigation is in progress then,
//    answers an opaque origin and holds bound scripts until it ends.
//  - `evaluateJavaScript(script, document)` runs the script as `evaluateJavaScript`
//    does, but only in that document: when another main-frame document has been
//    committed by the time the script would run, or may be committed before it
//    reaches the page, the script is dropped. From the moment a main-frame
//    response is let through or a main-frame navigation is seen starting, bound
//    scripts are held; the commit drops them, and a navigation that ends without
//    a commit (failed, cancelled, a download) runs them, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation.h"
#include "UIKit.h"
#include "URL.h"

namespace platform {

class WebView;
class UserContentController;

// Identity of one committed main-frame document of a web view; 0 for none.
using DocumentIdentity = std::uint64_t;

struct FrameInfo {
  bool isMainFrame = true;
  SecurityOrigin securityOrigin;
};

struct ScriptMessage {
  std::string name;
  // The posted payload as native values (JSON: objects, arrays, strings,
  // numbers, booleans, null), converted as the contract says; null when the
  // payload is not representable.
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
  // The security origin of the document the main frame last committed (above).
  virtual SecurityOrigin mainFrameSecurityOrigin() = 0;
  virtual const ApplicationOrigins& applicationOrigins() = 0;
  // The identity of the main-frame document shown now.
  virtual DocumentIdentity currentDocument() = 0;
  // Runs `script` in the main frame only while `document` is shown (above). The
  // default suits a web view whose documents change only between calls; one that
  // commits on its own schedule (a separate web process) overrides it.
  virtual void evaluateJavaScript(std::string_view script, DocumentIdentity document) {
    if (document != 0 && document == currentDocument()) evaluateJavaScript(script);
  }
};

}  // namespace platform
