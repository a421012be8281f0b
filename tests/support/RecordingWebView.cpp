#include "tests/support/RecordingWebView.h"

namespace testsupport {

namespace {

class KeepingController : public platform::UserContentController {
 public:
  void removeScriptMessageHandler(const std::string&) override {}
  void addScriptMessageHandler(std::shared_ptr<platform::ScriptMessageHandler>, const std::string&) override {}
  void addUserScript(const platform::UserScript& script) override { scripts.push_back(script); }
  std::vector<platform::UserScript> scripts;
};

}  // namespace

class RecordingWebView::Configuration : public platform::WebViewConfiguration {
 public:
  platform::UserContentController& userContentController() override { return controller; }
  KeepingController controller;
};

RecordingWebView::RecordingWebView(platform::SecurityOrigin origin)
    : origin_(origin), applicationOrigins_{{origin}, {}}, configuration_(std::make_shared<Configuration>()) {}

platform::WebViewConfiguration& RecordingWebView::configuration() { return *configuration_; }

void RecordingWebView::evaluateJavaScript(std::string_view script) {
  lines.emplace_back(script);
  if (!watched_.empty()) queues.push_back(currentQueueName(watched_));
}

const std::vector<platform::UserScript>& RecordingWebView::userScripts() const {
  return configuration_->controller.scripts;
}

}  // namespace testsupport
