// A web view that keeps the lines evaluated in it and runs none of them: for
// tests and benchmarks of what the bridge tells the page, where running a page
// would cost far more than the code under test. Its content controller accepts
// handlers and user scripts and keeps the scripts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WebKit.h"
#include "tests/support/Queues.h"

namespace testsupport {

class RecordingWebView : public platform::WebView {
 public:
  // The main frame shows one document of `origin`, the web application's own.
  explicit RecordingWebView(platform::SecurityOrigin origin = {});
  std::vector<std::shared_ptr<platform::View>> subviews() override { return {}; }
  platform::WebViewConfiguration& configuration() override;
  void evaluateJavaScript(std::string_view script) override;
  platform::SecurityOrigin mainFrameSecurityOrigin() override { return origin_; }
  const platform::ApplicationOrigins& applicationOrigins() override { return applicationOrigins_; }
  platform::DocumentIdentity currentDocument() override { return 1; }

  // Each evaluation also notes which of `queues` it ran on (`queues` below).
  void watchQueues(NamedQueues queues) { watched_ = std::move(queues); }
  // The user scripts added to the content controller, in order.
  const std::vector<platform::UserScript>& userScripts() const;

  std::vector<std::string> lines;
  // Beside each line once queues are watched: the name of the current one, "" for none.
  std::vector<std::string> queues;

 private:
  class Configuration;
  platform::SecurityOrigin origin_;
  platform::ApplicationOrigins applicationOrigins_;
  std::shared_ptr<Configuration> configuration_;
  NamedQueues watched_;
};

}  // namespace testsupport
