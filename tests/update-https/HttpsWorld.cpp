#include "HttpsWorld.h"

#include <cstdlib>

#include "platform/linux/CurlURLSession.h"
#include "platform/linux/SqliteUserDefaults.h"

namespace testtls {

namespace fs = std::filesystem;

HttpsWorld::HttpsWorld(const Authority* trusted, std::string bundleBuild) {
  application_ = std::make_shared<sim::SimApplication>(context_);
  root_ = sim::SimViewController::make(context_);
  application_->addWindow(std::make_shared<sim::SimWindow>(root_, /*key=*/true));
  platform_.mainQueue = main_;
  platform_.clock = clock_;
  platform_.mainBundle = std::make_shared<sim::SimBundle>(
      platform::Json{{"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", std::move(bundleBuild)}});
  platform_.standardUserDefaults = linuxp::makeSqliteUserDefaults(dir_.path() + "/data");
  platform_.sharedSession =
      linuxp::makeCurlURLSession(sessionQueue_, trusted ? std::optional(trusted->certFile) : std::nullopt);
  platform_.sharedApplication = application_;
  bridge_ = std::make_shared<kestrane::KestranePlatformNative>(sharedPlatform_);
}

HttpsWorld::~HttpsWorld() {
  // The session first (it posts nothing once it is gone), then what it posted,
  // which may still reach the platform.
  platform_.sharedSession.reset();
  sessionQueue_->sync();
}

bool HttpsWorld::checkAndSettle(bool force, std::chrono::milliseconds timeout) {
  std::size_t before = sessionQueue_->runs();
  bridge_->checkForAppUpdate(force);
  bool completed = sessionQueue_->waitForRuns(before + 1, timeout);
  main_->drain();
  return completed;
}

std::optional<std::int64_t> HttpsWorld::takeOfferedBuild() {
  auto top = root_->presentedViewController();
  auto* alert = top ? top->asAlertController() : nullptr;
  if (!alert) return std::nullopt;
  auto later = alert->actions().at(1).handler;
  root_->dismissPresented();
  later();
  return defaults().integerForKey(kestrane::dismissedBuildKey);
}

HttpsWorld::Outcome HttpsWorld::fetch(const std::string& url, double timeout) {
  auto parsed = platform::URL::fromString(url);
  EXPECT_TRUE(parsed) << url;
  if (!parsed) return {};
  platform::URLRequest request{*parsed};
  request.timeoutInterval = timeout;
  request.cachePolicy = platform::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
  auto outcome = std::make_shared<Outcome>();
  auto started = std::chrono::steady_clock::now();
  std::size_t before = sessionQueue_->runs();
  auto queue = sessionQueue_;
  platform_.sharedSession->dataTask(
      request, [outcome, started, queue](std::optional<std::string> body, std::optional<platform::URLResponse> response,
                                         std::optional<platform::Error> error) {
        outcome->body = std::move(body);
        outcome->response = response;
        outcome->error = std::move(error);
        outcome->completedOnSessionQueue = queue->isCurrent();
        outcome->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      });
  EXPECT_TRUE(sessionQueue_->waitForRuns(before + 1, std::chrono::seconds(30))) << "no completion for " << url;
  return *outcome;
}

}  // namespace testtls
