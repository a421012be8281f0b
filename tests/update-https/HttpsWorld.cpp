#include "HttpsWorld.h"

#include <cstdlib>

#include "platform/linux/CurlURLSession.h"
#include "platform/linux/SqliteUserDefaults.h"

namespace testtls {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kestrane-https-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ThreadQueue::ThreadQueue() {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (true) {
      if (stopping_) return;
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      platform::Work work = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      work();
      lock.lock();
      ++runs_;
      ran_.notify_all();
    }
  });
}

ThreadQueue::~ThreadQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ThreadQueue::after(double seconds, platform::Work work) {
  {
    std::lock_guard lock(mutex_);
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    pending_.emplace(due, std::move(work));  // equal keys keep their order of insertion
  }
  wake_.notify_all();
}

bool ThreadQueue::waitForRuns(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ran_.wait_for(lock, timeout, [&] { return runs_ >= count; });
}

void ThreadQueue::sync() {
  std::promise<void> done;
  async([&done] { done.set_value(); });
  done.get_future().wait();
}

std::size_t ThreadQueue::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void PumpedQueue::async(platform::Work work) {
  std::lock_guard lock(mutex_);
  due_.push_back(std::move(work));
}

void PumpedQueue::after(double, platform::Work work) { async(std::move(work)); }

std::size_t PumpedQueue::drain() {
  std::size_t ran = 0;
  while (true) {
    platform::Work work;
    {
      std::lock_guard lock(mutex_);
      if (due_.empty()) return ran;
      work = std::move(due_.front());
      due_.pop_front();
    }
    work();
    ++ran;
  }
}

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
  bridge_ = std::make_shared<kestrane::KestranePlatformNative>(platform_);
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
        outcome->completedOnSessionQueue = queue->ranOnThisQueue();
        outcome->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      });
  EXPECT_TRUE(sessionQueue_->waitForRuns(before + 1, std::chrono::seconds(30))) << "no completion for " << url;
  return *outcome;
}

}  // namespace testtls
