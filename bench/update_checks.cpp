// 10,000 forced update checks, as a page calling checkForUpdate in a loop makes
// them, on the desktop's real services: the SQLite user defaults (each check
// writes its date), the libcurl session against a loopback HTTPS server that
// announces a newer build, and the prompt on a simulated window. Reported: the
// main thread's time (the checks, then the prompts the answers post), the time
// until every check was answered, how many requests the server saw, and how far
// the process's memory grew while the checks were in flight; and, apart, the
// cost of the date write alone.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "App/bridge/KestranePlatformNative.h"
#include "App/update/UpdateCheck.h"
#include "platform/linux/CurlURLSession.h"
#include "platform/linux/SerialQueue.h"
#include "platform/linux/SqliteUserDefaults.h"
#include "platform/sim/SimUI.h"
#include "tests/support/Clocks.h"
#include "tests/support/Queues.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAuthority.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChecks = 10000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// VmRSS or VmHWM of this process, in MiB.
double memoryMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0;
}

// The update site on 127.0.0.1, keeping its connections open as a web server
// does, counting the manifest requests it answered.
class UpdateSite {
 public:
  explicit UpdateSite(const testtls::ServerIdentity& identity)
      : server_(identity.certFile.c_str(), identity.keyFile.c_str()) {
    server_.set_keep_alive_max_count(1000000);
    server_.set_tcp_nodelay(true);
    server_.Get("/downloads/platform-version.json", [this](const httplib::Request&, httplib::Response& response) {
      answered_.fetch_add(1);
      response.set_content(R"({"ios":{"build":58}})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateSite() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::size_t answered() const { return answered_.load(); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::atomic<std::size_t> answered_{0};
  std::thread thread_;
};

void BM_TenThousandForcedChecks(benchmark::State& state) {
  testsupport::TempDir dir("kestrane-bench-update");
  auto authority = testtls::makeAuthority(dir.path(), "Bench Authority");
  auto identity = testtls::makeServerIdentity(dir.path(), "server", authority, {"127.0.0.1"}, {"localhost"});
  UpdateSite server(identity);

  sim::Scheduler scheduler;
  sim::EffectLog effects(scheduler);
  sim::Failures failures;
  sim::SimContext context{scheduler, effects, failures};
  auto application = std::make_shared<sim::SimApplication>(context);
  auto root = sim::SimViewController::make(context);
  application->addWindow(std::make_shared<sim::SimWindow>(root, /*key=*/true));

  auto main = std::make_shared<testsupport::PumpedQueue>();  // the main queue, drained by this thread
  auto sessionQueue = std::make_shared<testsupport::ThreadQueue>();
  auto shared = std::make_shared<platform::Platform>();
  platform::Platform& p = *shared;
  p.updateSiteOrigin = server.origin();
  p.mainQueue = main;
  p.clock = std::make_shared<testsupport::FixedClock>(1735689600.75);
  p.mainBundle = std::make_shared<sim::SimBundle>(platform::Json{{"CFBundleVersion", "57"}});
  p.standardUserDefaults = linuxp::makeSqliteUserDefaults(dir.path() + "/data");
  p.sharedSession = linuxp::makeCurlURLSession(sessionQueue, authority.certFile);
  p.sharedApplication = application;
  auto bridge = std::make_shared<kestrane::KestranePlatformNative>(shared);

  for (auto _ : state) {
    const double rssBefore = memoryMiB("VmRSS:");
    const double peakBefore = memoryMiB("VmHWM:");
    const auto start = Clock::now();
    for (int i = 0; i < kChecks; ++i) bridge->checkForAppUpdate(true);
    const auto checked = Clock::now();
    const double rssInFlight = memoryMiB("VmRSS:");
    Clock::duration prompts{};
    while (sessionQueue->runs() < static_cast<std::size_t>(kChecks) &&
           Clock::now() - start < std::chrono::seconds(120)) {
      const auto t = Clock::now();
      main->drain();
      prompts += Clock::now() - t;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answered = Clock::now();
    const auto t = Clock::now();
    main->drain();
    prompts += Clock::now() - t;

    state.counters["checks"] = kChecks;
    state.counters["main_thread_checks_s"] = seconds(checked - start);
    state.counters["main_thread_prompts_s"] = seconds(prompts);
    state.counters["all_answered_s"] = seconds(answered - start);
    state.counters["answered"] = static_cast<double>(sessionQueue->runs());
    state.counters["server_answered"] = static_cast<double>(server.answered());
    state.counters["rss_growth_in_flight_MiB"] = rssInFlight - rssBefore;
    state.counters["peak_growth_MiB"] = memoryMiB("VmHWM:") - peakBefore;
    state.counters["prompt_shown"] = root->presentedViewController() ? 1 : 0;
  }
  p.sharedSession.reset();
}
BENCHMARK(BM_TenThousandForcedChecks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The date each check writes before its request, alone: 10,000 writes.
void BM_TenThousandCheckDateWrites(benchmark::State& state) {
  testsupport::TempDir dir("kestrane-bench-update");
  auto defaults = linuxp::makeSqliteUserDefaults(dir.path() + "/data");
  double t = 1735689600;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kChecks; ++i) defaults->setObject(kestrane::lastCheckKey, platform::Date{t += 1});
    state.counters["per_write_us"] = seconds(Clock::now() - start) * 1e6 / kChecks;
  }
}
BENCHMARK(BM_TenThousandCheckDateWrites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
