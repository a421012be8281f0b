#include "KestranePlatformNative.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "App/QueueCheck.h"
#include "App/audio/AudioRoute.h"
#include "App/notifications/Notifications.h"
#include "App/notifications/Permission.h"
#include "App/secure/KestraneSecureBox.h"
#include "App/update/UpdateCheck.h"

namespace kestrane {

// The page script (App/bridge/resources/kestrane-bridge.js), embedded verbatim at
// build time.
extern const std::string_view pageScriptText;

namespace {

// A string member of a message body, or null when absent or of another kind;
// valid while `body` is.
const std::string* stringAt(const platform::Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The same member as a copy of its own.
std::optional<std::string> stringMember(const platform::Json& body, const char* key) {
  const std::string* value = stringAt(body, key);
  if (!value) return std::nullopt;
  return *value;
}

// A string value of the info dictionary, or "" when the dictionary, the key or a
// string value is missing.
std::string infoString(const std::optional<platform::Json>& info, const char* key) {
  if (!info || !info->is_object()) return {};
  return stringMember(*info, key).value_or(std::string());
}

}  // namespace

KestranePlatformNative::KestranePlatformNative(std::shared_ptr<platform::Platform> platform)
    : platform_(std::move(platform)) {}

std::shared_ptr<KestranePlatformNative> KestranePlatformNative::shared() {
  // Held by a pointer that is never deleted: the bridge lives to the end of the
  // process and is not torn down by static destruction while queues still run.
  static std::once_flag once;
  static std::shared_ptr<KestranePlatformNative>* instance = nullptr;
  std::call_once(once, [] {
    instance =
        new std::shared_ptr<KestranePlatformNative>(std::make_shared<KestranePlatformNative>(platform::installed()));
  });
  return *instance;
}

void KestranePlatformNative::handleRouteChange(const platform::Notification&) {
  // Runs on the posting thread: it touches no state of the bridge.
  keepExternalOutputOnRouteChange(*platform_);
}

void KestranePlatformNative::didReceiveScriptMessage(platform::UserContentController&,
                                                     const platform::ScriptMessage& message) {
  handleMessage(message);
}

void KestranePlatformNative::start() {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  if (started_) return;
  started_ = true;
  attemptAttach();
}

bool KestranePlatformNative::started() const {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  return started_;
}

std::int64_t KestranePlatformNative::attempts() const {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  return attempts_;
}

std::shared_ptr<platform::WebView> KestranePlatformNative::attachedWebView() const {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  return attachedWebView_.lock();
}

void KestranePlatformNative::attemptAttach() {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  if (auto webView = findWebView()) {
    attach(webView);
    return;
  }
  attempts_ += 1;
  if (attempts_ > maxAttachAttempts) return;
  platform_->mainQueue->after(attachRetryDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->attemptAttach();
  });
}

std::shared_ptr<platform::WebView> KestranePlatformNative::findWebView() {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  auto& application = *platform_->sharedApplication;
  std::vector<std::shared_ptr<platform::Window>> candidates;
  for (const auto& scene : application.connectedScenes()) {
    if (!scene || !scene->isWindowScene()) continue;
    for (auto& window : scene->windows()) candidates.push_back(std::move(window));
  }
  if (candidates.empty()) candidates = application.windows();
  for (const auto& window : candidates) {
    if (!window) continue;
    auto root = window->rootViewController();
    if (!root) continue;
    auto view = root->view();
    if (!view) continue;
    if (auto webView = findWebViewInTree(view)) return webView;
  }
  return nullptr;
}

std::shared_ptr<platform::WebView> KestranePlatformNative::findWebViewInTree(
    const std::shared_ptr<platform::View>& view) {
  if (!view) return nullptr;
  if (platform::WebView* webView = view->asWebView()) return std::shared_ptr<platform::WebView>(view, webView);
  for (const auto& subview : view->subviews())
    if (auto found = findWebViewInTree(subview)) return found;
  return nullptr;
}

void KestranePlatformNative::attach(const std::shared_ptr<platform::WebView>& webView) {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  if (!webView) return;
  if (attachedWebView_.lock() == webView) return;
  attachedWebView_ = webView;

  auto& controller = webView->configuration().userContentController();
  controller.removeScriptMessageHandler(handlerName);
  controller.addScriptMessageHandler(shared_from_this(), handlerName);

  const std::string script(pageScriptText);
  controller.addUserScript(platform::UserScript{script, platform::UserScriptInjectionTime::AtDocumentStart, false});
  webView->evaluateJavaScript(script);

  reportPermissionAfterAttach(webView);

  const auto info = platform_->mainBundle->infoDictionary();
  const std::string versionLine =
      versionInfoLine(infoString(info, "CFBundleShortVersionString"), infoString(info, "CFBundleVersion"));
  webView->evaluateJavaScript(versionLine);
  // Later documents are told too: the line runs at their start, after the page script.
  controller.addUserScript(platform::UserScript{versionLine, platform::UserScriptInjectionTime::AtDocumentStart, true});

  platform_->defaultCenter->addObserver(platform::AVAudioSessionRouteChangeNotification, nullptr,
                                        [weak = weak_from_this()](const platform::Notification& notification) {
                                          if (auto self = weak.lock()) self->handleRouteChange(notification);
                                        });

  platform_->mainQueue->after(launchUpdateCheckDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->checkForAppUpdate(false);
  });
}

void KestranePlatformNative::checkForAppUpdate(bool force) { kestrane::checkForAppUpdate(*platform_, force); }

void KestranePlatformNative::presentUpdatePrompt(std::int64_t build) {
  kestrane::presentUpdatePrompt(*platform_, build);
}

void KestranePlatformNative::reportPermissionAfterAttach(const std::weak_ptr<platform::WebView>& webView) {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  reportCurrentPermission(*platform_, [webView, bridge = weak_from_this()](const std::string& line) {
    // The report goes to the web view that was attached, or nowhere.
    auto target = webView.lock();
    if (!target) return;
    target->evaluateJavaScript(line);
    if (auto self = bridge.lock()) self->keepReportedPermission(line, *target);
  });
}

void KestranePlatformNative::askNotificationPermission() {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  requestPermissionAndReport(*platform_, [bridge = weak_from_this()](const std::string& line) {
    auto self = bridge.lock();
    if (!self) return;
    // The web view attached now, not the one of the request.
    auto webView = self->attachedWebView_.lock();
    if (!webView) return;
    webView->evaluateJavaScript(line);
    self->keepReportedPermission(line, *webView);
  });
}

void KestranePlatformNative::keepReportedPermission(const std::string& reportLine, platform::WebView& webView) {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  auto attached = attachedWebView_.lock();
  if (!attached || attached.get() != &webView || reportLine == keptPermissionLine_) return;
  keptPermissionLine_ = reportLine;
  // Added after the ones before: a later document runs them in order and ends
  // on this state. The controller's other user scripts (the shell's) stay.
  webView.configuration().userContentController().addUserScript(
      platform::UserScript{reportLine, platform::UserScriptInjectionTime::AtDocumentStart, true});
}

bool KestranePlatformNative::isTrustedSender(const platform::ScriptMessage& message) {
  auto webView = message.webView.lock();
  if (!webView) return false;
  const platform::ApplicationOrigins& own = webView->applicationOrigins();
  // The main frame counts too: answers and reports go to it, so a trusted frame
  // inside a foreign document would hand that document the app's data.
  return own.contains(message.frameInfo.securityOrigin) && own.contains(webView->mainFrameSecurityOrigin());
}

KestranePlatformNative::AnswerTarget KestranePlatformNative::answerTarget() const {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  if (asking_) return *asking_;
  auto webView = attachedWebView_.lock();
  return AnswerTarget{webView, webView ? webView->currentDocument() : 0};
}

void KestranePlatformNative::postAnswerLine(AnswerTarget target, std::shared_ptr<const void> owner,
                                            std::string_view line) {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  platform_->mainQueue->async([weak = weak_from_this(), target = std::move(target), owner = std::move(owner), line] {
    auto self = weak.lock();
    if (!self) return;
    auto webView = self->attachedWebView_.lock();
    if (!webView || webView != target.webView.lock()) return;
    webView->evaluateJavaScript(line, target.document);
  });
}

PageAnswer KestranePlatformNative::pageAnswer() {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  return [weak = weak_from_this(), target = answerTarget()](std::shared_ptr<const void> owner, std::string_view line) {
    if (auto self = weak.lock()) self->postAnswerLine(target, std::move(owner), line);
  };
}

void KestranePlatformNative::sendSecureResult(const std::string& id, std::string value) {
  answerWith(pageAnswer(), secureResultLine(id, value));
}

void KestranePlatformNative::handleMessage(const platform::ScriptMessage& message) {
  KESTRANE_ASSERT_ON(*platform_->mainQueue);
  // The page script runs in every frame and in every document the web view
  // shows, a foreign one that took the main frame included; only the web
  // application's own origins may drive native work.
  if (!isTrustedSender(message)) return;

  // Answers made while this message is handled belong to the document that sent it.
  auto sender = message.webView.lock();
  struct Restore {
    std::optional<AnswerTarget>& slot;
    bool had;
    AnswerTarget value;
    ~Restore() {
      if (had) {
        slot = std::move(value);
      } else {
        slot.reset();
      }
    }
  } restore{asking_, asking_.has_value(), asking_.value_or(AnswerTarget{})};
  asking_ = AnswerTarget{sender, sender ? sender->currentDocument() : 0};

  const platform::Json& body = message.body;
  if (!body.is_object()) return;
  const auto action = stringMember(body, "action");
  if (!action) return;

  if (*action == "notify") {
    notifyNow(*platform_, stringMember(body, "title"), stringMember(body, "body"), stringMember(body, "tag"));
  } else if (*action == "schedule") {
    scheduleNotification(*platform_, stringMember(body, "id"), stringMember(body, "title"), stringMember(body, "body"),
                         stringMember(body, "at"));
  } else if (*action == "cancel") {
    cancelScheduledNotification(*platform_, stringMember(body, "id"));
  } else if (*action == "permission") {
    askNotificationPermission();
  } else if (*action == "audioRoute") {
    applyAudioRoute(*platform_, stringMember(body, "route").value_or("auto"));
  } else if (*action == "update") {
    checkForAppUpdate(true);
  } else if (*action == "open") {
    openExternally(stringMember(body, "url"));
  } else if (*action == "secureEncrypt" || *action == "secureDecrypt") {
    // Read in place: a request's data may be megabytes of text.
    const std::string* id = stringAt(body, "id");
    const std::string* data = stringAt(body, "data");
    if (!id || !data) return;
    if (*action == "secureEncrypt")
      handleSecureEncrypt(*platform_, *keyStoreGate_, pageAnswer(), *id, *data);
    else
      handleSecureDecrypt(*platform_, *keyStoreGate_, pageAnswer(), *id, *data);
  } else if (*action == "secureWipe") {
    handleSecureWipe(*platform_, *keyStoreGate_);
  }
}

void KestranePlatformNative::openExternally(const std::optional<std::string>& text) {
  if (!text) return;
  auto url = platform::URL::fromString(*text);
  if (!url) return;
  platform_->sharedApplication->openURL(*url, platform::Json::object());
}

}  // namespace kestrane
