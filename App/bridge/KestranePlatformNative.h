// The bridge object: finds the shell's web view, attaches to it, dispatches the
// page's bridge messages and answers the page. One process-wide instance,
// `shared()`, made once; tests may make their own instances over their own
// platform. Everything here runs on the main thread except `handleRouteChange`,
// which runs on the thread that posts the route change.
//
// The subsystems (audio, notifications, secure, update) take the platform and,
// where they answer the page, a callback: only this object knows which web view
// and document an answer goes to, and none of them includes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "App/page/PageCallbacks.h"
#include "App/secure/KestraneSecureBox.h"
#include "platform/Platform.h"

namespace kestrane {

class KestranePlatformNative : public platform::ScriptMessageHandler,
                               public std::enable_shared_from_this<KestranePlatformNative> {
 public:
  static constexpr double attachRetryDelay = 0.4;
  static constexpr std::int64_t maxAttachAttempts = 30;
  static constexpr double launchUpdateCheckDelay = 3.5;
  static constexpr const char* handlerName = "kestraneNative";

  // Always owned by a shared_ptr (std::make_shared): attach registers the bridge
  // itself as the message handler, and deferred work holds it weakly. The
  // bridge owns its platform: its work never outlives what it uses.
  explicit KestranePlatformNative(std::shared_ptr<platform::Platform> platform);

  // The one process-wide instance over the installed platform (which it then
  // keeps alive), created on first use exactly once (thread-safe) and never
  // released.
  static std::shared_ptr<KestranePlatformNative> shared();

  // The first search for the shell's web view, once per process: the first call
  // marks the bridge started and runs attemptAttach; later calls do nothing.
  void start();

  // The bridge's state, read on the main thread (only the bridge writes it):
  // whether start ran, how many searches found no web view, and the web view
  // attached (null before attach and once the shell has dropped it).
  bool started() const;
  std::int64_t attempts() const;
  std::shared_ptr<platform::WebView> attachedWebView() const;

  // Operations visible to the platform.
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;
  void handleRouteChange(const platform::Notification& notification);

  // Search and attachment.
  void attemptAttach();
  std::shared_ptr<platform::WebView> findWebView();
  static std::shared_ptr<platform::WebView> findWebViewInTree(const std::shared_ptr<platform::View>& view);
  void attach(const std::shared_ptr<platform::WebView>& webView);

  // Dispatch. Only the web application drives native work: a message from a
  // frame whose origin is not one of the web view's application origins, or sent
  // while the main frame shows a document of another origin, is ignored like a
  // message of the wrong shape, main frame or not.
  void handleMessage(const platform::ScriptMessage& message);

  // Update check and prompt.
  void checkForAppUpdate(bool force);
  void presentUpdatePrompt(std::int64_t build);

  // Permission reports. After attach: the current state, into `webView` (or
  // nowhere once it is gone). For the "permission" action: the user's answer,
  // into the web view attached when it comes. Each report delivered into the
  // attached web view is also kept (keepReportedPermission). Both hold the
  // bridge weakly.
  void reportPermissionAfterAttach(const std::weak_ptr<platform::WebView>& webView);
  void askNotificationPermission();

  // Secure answers. An answer belongs to the document that asked:
  // it is evaluated in the attached web view only while that document is still
  // shown there, and dropped otherwise (its promises went with it).
  void sendSecureResult(const std::string& id, std::string value);

  // The document an answer made now belongs to: the web view and main-frame
  // document that sent the message being handled, or, outside the handling of a
  // message, the attached web view's document shown now.
  struct AnswerTarget {
    std::weak_ptr<platform::WebView> webView;
    platform::DocumentIdentity document = 0;
  };
  AnswerTarget answerTarget() const;
  // Evaluates `line` for `target` on the main queue later, holding the bridge
  // weakly: in the attached web view, if it is the target's, in the target's
  // document only. `owner` keeps the line's characters alive until then.
  void postAnswerLine(AnswerTarget target, std::shared_ptr<const void> owner, std::string_view line);
  // The answer callback for answerTarget() as it is now, holding the bridge weakly.
  PageAnswer pageAnswer();

  platform::Platform& platform() { return *platform_; }
  // The secure handlers' guard against a key store that refuses for now.
  KeyStoreGate& keyStoreGate() { return *keyStoreGate_; }

  // What the page was last told, kept for every main-frame document that loads
  // later: after a report into the attached web view, a new state is added to
  // its user scripts, after the page script and the version-info line, so each
  // later document ends on the last state reported. A state equal
  // to the last one kept adds nothing (so a page that keeps asking adds no
  // scripts); a report into another web view is not kept.
  void keepReportedPermission(const std::string& reportLine, platform::WebView& webView);

 private:
  // True when both the sending frame's origin and that of the document in the
  // main frame of the web view that delivered the message are application origins.
  static bool isTrustedSender(const platform::ScriptMessage& message);
  // The "open" action: a URL that parses goes to the system's handler for its scheme.
  void openExternally(const std::optional<std::string>& text);

  const std::shared_ptr<platform::Platform> platform_;
  // Main thread only (each function that touches them checks its queue).
  std::weak_ptr<platform::WebView> attachedWebView_;
  std::int64_t attempts_ = 0;
  bool started_ = false;
  // Set while a message is being handled.
  std::optional<AnswerTarget> asking_;
  std::string keptPermissionLine_;  // the last report line added as a user script; "" before the first
  std::shared_ptr<KeyStoreGate> keyStoreGate_ = std::make_shared<KeyStoreGate>();
};

}  // namespace kestrane
