// The URL session of the update check against an HTTPS server that misbehaves:
// it trickles bytes and never finishes, closes the connection mid-body, or sends
// a body far larger than any manifest. The request's 8 s limit holds over the
// whole exchange, a cut body is a failure (no body), and memory stays bounded
// whatever the server sends.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "App/update/UpdateCheck.h"
#include "platform/linux/CurlURLSession.h"
#include "tests/support/Queues.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAuthority.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kHugeBody = 128 * kMiB;

// Peak resident memory of this process since the last reset, in bytes.
std::size_t peakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}
bool resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

class FaultyServer {
 public:
  explicit FaultyServer(const fs::path& dir) {
    auto authority = testtls::makeAuthority(dir.string(), "Kestrane Load Test Authority");
    auto identity = testtls::makeServerIdentity(dir.string(), "server", authority, {"127.0.0.1"}, {"localhost"});
    caFile = authority.certFile;
    server_ = std::make_unique<httplib::SSLServer>(identity.certFile.c_str(), identity.keyFile.c_str());
    // One byte every 100 ms, for as long as the client listens (30 s at most).
    server_->Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
      const auto until = Clock::now() + std::chrono::seconds(30);
      response.set_chunked_content_provider("application/json", [this, until](size_t, httplib::DataSink& sink) {
        if (stopping_ || Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write(" ", 1);
      });
    });
    // Announces 1,000 bytes, sends 500 and closes.
    server_->Get("/cut", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        const std::string half = "{\"ios\": {\"build\": 58}, \"pad\": \"" + std::string(500 - 31, 'x');
        return sink.write(half.data(), half.size());
      });
    });
    // A manifest that goes on for 128 MiB, sent as fast as the client takes it.
    server_->Get("/huge", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(kHugeBody, "application/json",
                                    [this](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (stopping_) return false;
                                      static const std::string head = "{\"ios\": {\"build\": 58}, \"pad\": \"";
                                      std::string chunk(std::min<std::size_t>(64 * 1024, kHugeBody - offset), 'x');
                                      if (offset == 0) chunk.replace(0, head.size(), head);
                                      return sink.write(chunk.data(), chunk.size());
                                    });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~FaultyServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  bool listening() const { return port_ > 0; }

  std::string caFile;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

struct Outcome {
  bool completed = false;
  std::optional<std::size_t> bodySize;
  std::optional<int> status;
  double seconds = 0;
};

struct UpdateServerFault : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(temp.path().empty());
    server = std::make_unique<FaultyServer>(dir);
    ASSERT_TRUE(server->listening());
    session = linuxp::makeCurlURLSession(queue, server->caFile);
  }
  void TearDown() override {
    session.reset();
    server.reset();
  }
  // The request as the update check makes it: GET, 8 s, no cache.
  Outcome fetch(const std::string& path) {
    platform::URLRequest request{*platform::URL::fromString(server->url(path)), "GET", kestrane::updateRequestTimeout,
                                 platform::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData};
    Outcome outcome;
    const auto start = Clock::now();
    session->dataTask(request, [&](std::optional<std::string> body, std::optional<platform::URLResponse> response,
                                   std::optional<platform::Error>) {
      outcome.completed = true;
      if (body) outcome.bodySize = body->size();
      if (response) outcome.status = response->statusCode;
    });
    queue->runNext(std::chrono::seconds(30));
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
  }

  testsupport::TempDir temp{"kestrane-server"};
  fs::path dir = temp.path();
  std::unique_ptr<FaultyServer> server;
  // The session's completion queue: work waits there until the test runs it.
  std::shared_ptr<testsupport::PumpedQueue> queue =
      std::make_shared<testsupport::PumpedQueue>(testsupport::PumpedQueue::Home::ItemsOnly);
  std::shared_ptr<platform::URLSession> session;
};

TEST_F(UpdateServerFault, SlowTricklingServerIsCutAtTheEightSecondLimit) {
  const Outcome outcome = fetch("/trickle");
  ASSERT_TRUE(outcome.completed) << "no completion within 30 s";
  EXPECT_FALSE(outcome.bodySize.has_value()) << "a timed-out exchange delivered a body";
  EXPECT_GE(outcome.seconds, 7.5);
  EXPECT_LT(outcome.seconds, 10.0);
}

TEST_F(UpdateServerFault, BodyCutMidwayIsAFailureWithoutABody) {
  const Outcome outcome = fetch("/cut");
  ASSERT_TRUE(outcome.completed);
  EXPECT_FALSE(outcome.bodySize.has_value()) << "half a body was handed on as the body";
  EXPECT_LT(outcome.seconds, 8.0);
}

TEST_F(UpdateServerFault, VeryLargeBodyKeepsMemoryBoundedAndEndsWithinTheLimit) {
  ASSERT_TRUE(resetPeakResident());
  const std::size_t before = peakResident();
  const Outcome outcome = fetch("/huge");
  const std::size_t peak = peakResident();
  ASSERT_TRUE(outcome.completed);
  EXPECT_LT(outcome.seconds, 10.0);
  EXPECT_LT(peak - before, 48 * kMiB) << "the session held " << (peak - before) / kMiB << " MiB of a "
                                      << kHugeBody / kMiB << " MiB body";
  if (outcome.bodySize) {
    EXPECT_LT(*outcome.bodySize, 48 * kMiB);
  }
}

}  // namespace
