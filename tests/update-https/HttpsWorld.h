// The update check on real Linux services: the libcurl session (completions on a
// worker thread of its own), the SQLite user defaults, and a main queue that the
// test thread runs. The UI side is the simulated application, window and
// controllers, touched on the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "App/bridge/KestranePlatformNative.h"
#include "App/update/UpdateCheck.h"
#include "LoopbackServer.h"
#include "platform/sim/SimUI.h"
#include "tests/support/Clocks.h"
#include "tests/support/Queues.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAuthority.h"

namespace testtls {

using testsupport::FixedClock;
using testsupport::PumpedQueue;
using testsupport::TempDir;
using testsupport::ThreadQueue;

// Everything a check over real HTTPS touches.
class HttpsWorld {
 public:
  // `trusted`: the authority the session trusts beside the system store (none:
  // the system store alone).
  explicit HttpsWorld(const Authority* trusted, std::string bundleBuild = "57");
  ~HttpsWorld();

  platform::Platform& platform() { return platform_; }
  platform::UserDefaults& defaults() { return *platform_.standardUserDefaults; }
  FixedClock& clock() { return *clock_; }
  ThreadQueue& sessionQueue() { return *sessionQueue_; }

  // Runs checkForAppUpdate and waits for its completion on the session's queue,
  // then drains the main queue. False when no completion came in `timeout`.
  bool checkAndSettle(bool force, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The build of the prompt on screen, read through its "لاحقاً" action, which
  // also closes it; empty when no prompt is shown.
  std::optional<std::int64_t> takeOfferedBuild();

  // One data task on the session, waited for.
  struct Outcome {
    std::optional<std::string> body;
    std::optional<platform::URLResponse> response;
    std::optional<platform::Error> error;
    bool completedOnSessionQueue = false;
    double seconds = 0;
  };
  Outcome fetch(const std::string& url, double timeout = 8);

 private:
  TempDir dir_;
  sim::Scheduler scheduler_;
  sim::EffectLog effects_{scheduler_};
  sim::Failures failures_;
  sim::SimContext context_{scheduler_, effects_, failures_};
  std::shared_ptr<PumpedQueue> main_ = std::make_shared<PumpedQueue>();
  std::shared_ptr<ThreadQueue> sessionQueue_ = std::make_shared<ThreadQueue>();
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(1735689600.75);
  std::shared_ptr<sim::SimApplication> application_;
  std::shared_ptr<sim::SimViewController> root_;
  std::shared_ptr<platform::Platform> sharedPlatform_ = std::make_shared<platform::Platform>();
  platform::Platform& platform_ = *sharedPlatform_;
  std::shared_ptr<kestrane::KestranePlatformNative> bridge_;
};

}  // namespace testtls
