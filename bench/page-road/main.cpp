// kestrane-page-road: the road of a secure encrypt and decrypt in real WebKit,
// from the page call to the resolved promise, beside WebKit's own plain road
// (the floor no page-to-app road can go under), beside the project's own
// transport with no work behind it, and beside the page doing the job itself
// with WebCrypto AES-GCM and base64.
//
//   kestrane-page-road --out FILE [--sizes 1024,65536,...|none] [--kinds floor,secure,echo,webcrypto]
//                      [--inflight 1,8,64|none] [--memory]
//
// --inflight: the load batches, 1 KiB encrypt calls kept that many in flight
// (each answer starts the next call) for the floor, the secure road and the
// project's floor, before the sizes' batches; each gives the calls per second
// and the CPU time its web process spent per call (the process's CPU clock,
// all its threads, the collector's helpers included), and the share of the
// load batches' wall time that process's main thread was on a CPU
// (/proc/<pid>/task/<pid>/stat). A --memory run makes none. --kinds runs only some of the kinds, e.g. one alone for its
// memory figures in processes nothing else has used. --memory samples the processes' resident memory; without it
// nothing runs beside the road, since on a machine of few cores a sampler's thread waking every 2 ms lands in the
// middle of the very process hand-overs the timings are made of.
//
// The desktop host runs the system as the app does (the bridge attaches to the
// shell's web view and answers the page) over stores in a fresh temporary
// folder, and shows the road page (road.js) from a scheme of its own. Beside the
// bridge, an echo handler answers every post with a line of the requested size
// and does nothing else: the project's own transport floor. The plain floor is a
// second web view in a web context of its own, without the extension: its page
// (floor.js) posts {id, data} through WebKit's own script-message handler and
// is answered by one evaluated line of the same size, no work, no checks.
//
// This runner drives both pages batch by batch, interleaved (floor, road, the
// project's floor, WebCrypto; floor, road, ...) so that drift hits them alike,
// and takes the mean of the middle three fifths of the batches of each. With
// --memory a thread samples the resident memory of this process and of both web
// processes every 2 ms; each batch keeps the peaks seen while it ran. FILE gets JSON: the figures by size,
// the peaks by kind and size, and the mean native main-thread time per message
// of the bridge and the echo handler (by action and data length).
#include <dirent.h>
#include <glib.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "App/AppDelegate.h"
#include "App/bridge/KestranePlatformNative.h"
#include "hosts/desktop/DesktopHost.h"
#include "platform/foundation/Mutex.h"
#include "tests/support/TempDir.h"

namespace kestrane_bench {
extern const std::string_view roadHtml;
extern const std::string_view roadJs;
extern const std::string_view floorJs;
}  // namespace kestrane_bench

namespace {

constexpr const char* kEchoHandler = "kestraneBenchEcho";

// Answers {id, data, answer: n} with window.__benchEcho('<id>', '<n characters>'),
// evaluated later on the main queue, as the bridge answers a secure request.
class EchoHandler : public platform::ScriptMessageHandler {
 public:
  explicit EchoHandler(platform::Platform& platform) : platform_(platform) {}
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) override {
    const platform::Json& body = message.body;
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || !body.contains("answer") ||
        !body["answer"].is_number() || body["answer"].get<double>() < 0)
      return;
    const std::string& id = body["id"].get_ref<const std::string&>();
    const auto n = static_cast<std::size_t>(body["answer"].get<double>());
    std::string line;
    line.reserve(64 + id.size() + n);
    line.append("window.__benchEcho && window.__benchEcho('").append(id).append("', '");
    line.append(n, 'A');
    line.append("')");
    platform_.mainQueue->async([webView = message.webView, line = std::move(line)] {
      if (auto view = webView.lock()) view->evaluateJavaScript(line);
    });
  }

 private:
  platform::Platform& platform_;
};

// Times the synchronous native work of every message a handler gets (for the
// bridge: dispatch, key read, decode, seal or open, encode, the answer queued),
// by action and data length, on the main thread.
class TimingHandler : public platform::ScriptMessageHandler {
 public:
  explicit TimingHandler(std::shared_ptr<platform::ScriptMessageHandler> inner) : inner_(std::move(inner)) {}
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override {
    const auto start = std::chrono::steady_clock::now();
    inner_->didReceiveScriptMessage(controller, message);
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const platform::Json& body = message.body;
    std::string action = body.is_object() && body.contains("action") && body["action"].is_string()
                             ? body["action"].get<std::string>()
                             : "echo";
    std::size_t length = body.is_object() && body.contains("data") && body["data"].is_string()
                             ? body["data"].get_ref<const std::string&>().size()
                             : 0;
    auto& [count, total] = stats[{action, length}];
    count += 1;
    total += micros;
  }
  std::map<std::tuple<std::string, std::size_t>, std::pair<std::size_t, double>> stats;

 private:
  std::shared_ptr<platform::ScriptMessageHandler> inner_;
};

std::shared_ptr<TimingHandler> bridgeTiming, echoTiming;

std::string outFile;
std::string sizes = "1024,65536,1048576,8388608";
std::string kindsToRun = "floor,secure,echo,webcrypto";  // in this order within a turn
std::string inflights = "1,8,64";
bool sampleMemory = false;
constexpr std::size_t kLoadSize = 1024;

// ---- resident memory ----

// The processes sampled: this one (the app), the road's web processes (those
// that loaded the extension) and the plain floor's (the others under this one).
enum Process { App = 0, RoadWeb = 1, FloorWeb = 2, ProcessCount = 3 };
const char* const kProcessNames[] = {"app", "roadWeb", "floorWeb"};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent pid and command name from /proc/<pid>/stat.
bool statOf(pid_t pid, pid_t* parent, std::string* comm) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) return false;
  *comm = stat.substr(open + 1, close - open - 1);
  *parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
  return true;
}

// The web processes under this process, by kind.
std::vector<std::pair<pid_t, Process>> webProcesses() {
  std::vector<std::pair<pid_t, Process>> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0 || pid == self) continue;
    pid_t parent = 0;
    std::string comm;
    if (!statOf(pid, &parent, &comm) || comm.rfind("WebKitWebProces", 0) != 0) continue;
    bool ours = false;
    for (pid_t up = parent; up > 1 && !ours;) {
      if (up == self) ours = true;
      std::string c;
      if (!statOf(up, &up, &c)) break;
    }
    if (!ours) continue;
    const bool road =
        readFile("/proc/" + std::to_string(pid) + "/maps").find("kestrane-web-extension") != std::string::npos;
    found.emplace_back(pid, road ? RoadWeb : FloorWeb);
  }
  closedir(proc);
  return found;
}

double residentMiB(pid_t pid) {
  const std::string statm = readFile("/proc/" + std::to_string(pid) + "/statm");
  long size = 0, resident = 0;
  if (std::sscanf(statm.c_str(), "%ld %ld", &size, &resident) != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Samples every 2 ms; `peaks()` hands out the highest figure of each
// process kind since the last call (the sum over the processes of a kind).
class MemorySampler {
 public:
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::vector<std::pair<pid_t, Process>> pids;
        {
          platform::MutexLock lock(mutex_);
          pids = pids_;
        }
        double now[ProcessCount] = {residentMiB(getpid()), 0, 0};
        for (const auto& [pid, kind] : pids) now[kind] += residentMiB(pid);
        {
          platform::MutexLock lock(mutex_);
          for (int k = 0; k < ProcessCount; ++k) peak_[k] = std::max(peak_[k], now[k]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void rediscover() {
    auto found = webProcesses();
    platform::MutexLock lock(mutex_);
    pids_ = std::move(found);
  }
  std::vector<double> peaks() {
    platform::MutexLock lock(mutex_);
    std::vector<double> out(peak_, peak_ + ProcessCount);
    std::fill(peak_, peak_ + ProcessCount, 0.0);
    return out;
  }
  std::vector<pid_t> pidsOf(Process kind) {
    platform::MutexLock lock(mutex_);
    std::vector<pid_t> out;
    for (const auto& [pid, k] : pids_)
      if (k == kind) out.push_back(pid);
    return out;
  }
  std::size_t processCount(Process kind) {
    platform::MutexLock lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(pids_.begin(), pids_.end(), [kind](const auto& p) { return p.second == kind; }));
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  platform::Mutex mutex_;
  std::vector<std::pair<pid_t, Process>> pids_ GUARDED_BY(mutex_);
  double peak_[ProcessCount] GUARDED_BY(mutex_) = {0, 0, 0};
};

MemorySampler sampler;

// ---- CPU time ----

// The CPU time of a whole process (every thread it has or had), in µs.
double processCpuMicros(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The CPU time of a process's main thread, in µs (clock ticks, user and system).
double mainThreadCpuMicros(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::stringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the command: state is field 3, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct CpuReading {
  double process = 0, mainThread = 0;
  std::chrono::steady_clock::time_point at;
};

CpuReading cpuOf(Process kind) {
  CpuReading r;
  for (pid_t pid : sampler.pidsOf(kind)) {
    r.process += processCpuMicros(pid);
    r.mainThread += mainThreadCpuMicros(pid);
  }
  r.at = std::chrono::steady_clock::now();
  return r;
}

// ---- the plain floor ----

struct PlainFloor {
  WebKitWebView* view = nullptr;
  bool ready = false;
};
PlainFloor plainFloor;

// WebKit's own handler, answering {id, data} with one line of the same data.
void floorMessage(WebKitUserContentManager*, JSCValue* value, gpointer) {
  JSCValue* id = jsc_value_object_get_property(value, "id");
  JSCValue* data = jsc_value_object_get_property(value, "data");
  char* idText = jsc_value_to_string(id);
  char* dataText = jsc_value_to_string(data);
  std::string line = "window.__floorAnswer && window.__floorAnswer('";
  line.append(idText).append("', '").append(dataText).append("')");
  webkit_web_view_evaluate_javascript(plainFloor.view, line.data(), static_cast<gssize>(line.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  g_free(idText);
  g_free(dataText);
  g_object_unref(id);
  g_object_unref(data);
}

void batchDone(const platform::Json& result);
void failed(const std::string& why);

void floorResult(WebKitUserContentManager*, JSCValue* value, gpointer) {
  char* text = jsc_value_to_string(value);
  platform::Json result = platform::Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (result.is_object() && result.contains("ready")) {
    plainFloor.ready = true;
  } else if (result.is_object() && result.contains("failed")) {
    failed("plain floor: " + result["failed"].dump());
  } else if (result.is_object()) {
    batchDone(result);
  }
}

void makePlainFloor() {
  // A context and session of its own: no extension, nothing of the project.
  WebKitWebContext* context = webkit_web_context_new();
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::floor", G_CALLBACK(floorMessage), nullptr);
  g_signal_connect(manager, "script-message-received::floorResult", G_CALLBACK(floorResult), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "floor", nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "floorResult", nullptr);
  plainFloor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                                 session, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_object_unref(session);
  g_object_unref(context);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Kestrane plain floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(plainFloor.view));
  const std::string page = "<!doctype html><html><head><meta charset='utf-8'></head><body><script>" +
                           std::string(kestrane_bench::floorJs) + "</script></body></html>";
  webkit_web_view_load_html(plainFloor.view, page.c_str(), "https://floor.kestrane.invalid/");
  gtk_window_present(GTK_WINDOW(window));
}

// ---- the plan ----

struct Step {
  std::string kind;  // floor, secure, echo, webcrypto
  std::size_t size = 0;
  int batch = 0;
  bool counted = true;  // false: a warm-up
  int inflight = 0;     // a load batch of `batch` calls, this many in flight; 0: a timed batch
};

// The load batches of one kind and number in flight.
struct LoadCollected {
  std::vector<double> callsPerSecond, cpuMicrosPerCall;
  double mainThreadMicros = 0, wallMicros = 0;  // summed over the counted batches
};
std::map<std::pair<std::string, int>, LoadCollected> loadCollected;
CpuReading loadStart;

struct Collected {
  std::map<std::string, std::vector<double>> encrypt, decrypt;    // by kind
  std::map<std::string, std::vector<std::vector<double>>> peaks;  // by kind: peaks of each batch
  int batch = 0, batches = 0;
};

std::vector<Step> plan;
std::size_t nextStep = 0;
std::map<std::size_t, Collected> collected;
platform::Json engine;
bool roadReady = false;

void runStep();

std::vector<Step> makePlan() {
  std::vector<Step> steps;
  std::stringstream list(sizes);
  std::string item;
  std::vector<std::string> kinds;
  std::stringstream kindList(kindsToRun);
  while (std::getline(kindList, item, ','))
    if (item == "floor" || item == "secure" || item == "echo" || item == "webcrypto") kinds.push_back(item);
  // The load batches: 1 KiB encrypt calls, the kinds that cross to the app in
  // turn, each batch long enough (a few hundred ms) for the CPU clocks and
  // the page's millisecond clock, nine counted rounds after one warm-up.
  std::stringstream inflightList(sampleMemory ? "" : inflights);
  while (std::getline(inflightList, item, ',')) {
    const int inflight = std::atoi(item.c_str());
    if (inflight <= 0) continue;
    const int calls = inflight == 1 ? 300 : 1000;
    for (int round = 0; round <= 9; ++round)
      for (const auto& kind : kinds)
        if (kind != "webcrypto") steps.push_back({kind, kLoadSize, calls, round > 0, inflight});
  }
  while (std::getline(list, item, ',')) {
    const std::size_t size = std::strtoull(item.c_str(), nullptr, 10);
    if (size == 0) continue;
    // Short batches in many turns, so that the load of a shared machine falls
    // on the kinds alike; each batch spans several ticks of the page's clock
    // (WebKit rounds performance.now() to the millisecond), and the mean over
    // the middle batches evens out the rounding.
    const int batch = size <= 4096 ? 25 : size <= 65536 ? 5 : 1;
    const int batches = size <= 65536 ? 45 : size <= 1048576 ? 41 : 15;
    collected[size].batch = batch;
    collected[size].batches = batches;
    for (const auto& kind : kinds) steps.push_back({kind, size, batch, false});
    for (int b = 0; b < batches; ++b)
      for (const auto& kind : kinds) steps.push_back({kind, size, batch, true});
  }
  return steps;
}

// The mean of the middle three fifths: a batch hit by another program's burst
// drops out, and the clock's rounding averages away (a median would keep it).
double middleMean(std::vector<double> xs) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  const std::size_t drop = xs.size() / 5;
  double sum = 0;
  for (std::size_t i = drop; i < xs.size() - drop; ++i) sum += xs[i];
  return sum / static_cast<double>(xs.size() - 2 * drop);
}

void finish() {
  sampler.stop();
  platform::Json results = platform::Json::array();
  platform::Json memory = platform::Json::array();
  for (const auto& [size, c] : collected) {
    platform::Json r = {{"size", size}, {"batch", c.batch}, {"batches", c.batches}};
    for (const auto& [kind, xs] : c.encrypt)
      r[kind] = {{"encrypt", middleMean(xs)}, {"decrypt", middleMean(c.decrypt.at(kind))}};
    results.push_back(r);
    for (const auto& [kind, batches] : c.peaks) {
      platform::Json m = {{"size", size}, {"kind", kind}};
      for (int k = 0; k < ProcessCount; ++k) {
        double peak = 0;
        for (const auto& p : batches) peak = std::max(peak, p[k]);
        m[kProcessNames[k]] = peak;
      }
      memory.push_back(m);
    }
  }
  platform::Json native = platform::Json::array();
  for (const auto* timing : {bridgeTiming.get(), echoTiming.get()})
    if (timing)
      for (const auto& [key, value] : timing->stats)
        native.push_back({{"action", std::get<0>(key)},
                          {"dataLength", std::get<1>(key)},
                          {"count", value.first},
                          {"meanMicros", value.second / static_cast<double>(value.first)}});
  const std::string rounds = [] {
    std::string text;
    bool first = true;
    for (const auto& [size, c] : collected) {
      text += (first ? "" : ", ") + std::to_string(c.batches) + "×" + std::to_string(c.batch);
      first = false;
    }
    return text;
  }();
  platform::Json load = platform::Json::array();
  auto median = [](std::vector<double> xs) {
    if (xs.empty()) return 0.0;
    std::sort(xs.begin(), xs.end());
    const std::size_t n = xs.size();
    return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
  };
  for (const auto& [key, c] : loadCollected)
    load.push_back({{"kind", key.first},
                    {"inflight", key.second},
                    {"size", kLoadSize},
                    {"rounds", c.callsPerSecond.size()},
                    {"callsPerSecond", median(c.callsPerSecond)},
                    {"cpuMicrosPerCall", median(c.cpuMicrosPerCall)},
                    {"mainThreadBusy", c.wallMicros > 0 ? c.mainThreadMicros / c.wallMicros : 0.0}});
  platform::Json out = {{"engine", engine.value("engine", "")},
                        {"base64", engine.value("base64", "")},
                        {"rounds", rounds},
                        {"order", kindsToRun + " batches in turn"},
                        {"results", results},
                        {"memory", memory},
                        {"load", load},
                        {"native", native}};
  std::ofstream(outFile) << out.dump() << "\n";
  if (auto* host = desktophost::DesktopHost::running()) host->quit(0);
}

void failed(const std::string& why) {
  std::fprintf(stderr, "page road: %s\n", why.c_str());
  sampler.stop();
  if (auto* host = desktophost::DesktopHost::running()) host->quit(1);
}

void loadDone(const Step& step, const platform::Json& result) {
  const CpuReading end = cpuOf(step.kind == "floor" ? FloorWeb : RoadWeb);
  const double ms = result.value("ms", 0.0);
  const int calls = result.value("calls", 0);
  const double cpu = (end.process - loadStart.process) / std::max(calls, 1);
  const double perSecond = ms > 0 ? calls / (ms / 1000) : 0;
  if (step.counted && result.value("kind", "") == step.kind && result.value("inflight", 0) == step.inflight) {
    LoadCollected& c = loadCollected[{step.kind, step.inflight}];
    c.callsPerSecond.push_back(perSecond);
    c.cpuMicrosPerCall.push_back(cpu);
    c.mainThreadMicros += end.mainThread - loadStart.mainThread;
    c.wallMicros += std::chrono::duration<double, std::micro>(end.at - loadStart.at).count();
  }
  std::printf("%s %zu, %d in flight: %.0f calls/s, web process %.1f µs CPU a call%s\n", step.kind.c_str(), step.size,
              step.inflight, perSecond, cpu, step.counted ? "" : " (warm-up)");
  std::fflush(stdout);
}

void batchDone(const platform::Json& result) {
  if (nextStep >= plan.size()) return;
  const Step& step = plan[nextStep];
  const std::vector<double> peaks = sampler.peaks();
  if (step.inflight > 0) {
    loadDone(step, result);
  } else if (step.counted && result.value("kind", "") == step.kind) {
    Collected& c = collected[step.size];
    c.encrypt[step.kind].push_back(result.value("encrypt", 0.0));
    c.decrypt[step.kind].push_back(result.value("decrypt", 0.0));
    if (sampleMemory) c.peaks[step.kind].push_back(peaks);
  }
  if (step.inflight == 0) {
    std::printf("%s %zu: encrypt %.3f ms, decrypt %.3f ms", step.kind.c_str(), step.size, result.value("encrypt", 0.0),
                result.value("decrypt", 0.0));
    if (sampleMemory)
      std::printf("; peak MiB app %.0f, road web %.0f, floor web %.0f", peaks[App], peaks[RoadWeb], peaks[FloorWeb]);
    std::printf("%s\n", step.counted ? "" : " (warm-up)");
    std::fflush(stdout);
  }
  ++nextStep;
  // A pause before the next batch, so that what this batch left behind (the
  // answer's evaluation, a collection of its garbage) does not run into the
  // next one, which may run in the other web process.
  g_timeout_add(
      step.size >= 1048576 ? 100 : 20,
      [](gpointer) {
        runStep();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void runStep() {
  if (nextStep >= plan.size()) {
    finish();
    return;
  }
  const Step& step = plan[nextStep];
  if (nextStep == 0 || plan[nextStep - 1].size != step.size) sampler.rediscover();
  sampler.peaks();  // the batch's peaks start here
  const std::string call = step.inflight > 0
                               ? "window.__benchLoad('" + step.kind + "', " + std::to_string(step.size) + ", " +
                                     std::to_string(step.inflight) + ", " + std::to_string(step.batch) + ")"
                               : "window.__benchRun('" + step.kind + "', " + std::to_string(step.size) + ", " +
                                     std::to_string(step.batch) + ")";
  if (step.inflight > 0) loadStart = cpuOf(step.kind == "floor" ? FloorWeb : RoadWeb);
  if (step.kind == "floor") {
    webkit_web_view_evaluate_javascript(plainFloor.view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else if (auto* host = desktophost::DesktopHost::running(); host && host->webView()) {
    host->webView()->evaluateJavaScript(call);
  }
}

gboolean startWhenReady(gpointer) {
  if (!roadReady || !plainFloor.ready) return G_SOURCE_CONTINUE;
  plan = makePlan();
  sampler.rediscover();
  std::printf("page road: %zu road and %zu plain-floor web processes\n", sampler.processCount(RoadWeb),
              sampler.processCount(FloorWeb));
  if (sampleMemory) sampler.start();
  runStep();
  return G_SOURCE_REMOVE;
}

// Registers the echo handler once the bridge has attached to the shell's web
// view (the page waits for both), and makes the plain floor beside it.
gboolean registerEcho(gpointer) {
  desktophost::DesktopHost* host = desktophost::DesktopHost::running();
  if (!host || !host->webView()) return G_SOURCE_CONTINUE;
  auto bridge = kestrane::KestranePlatformNative::shared();
  if (!bridge->attachedWebView()) return G_SOURCE_CONTINUE;
  auto& controller = host->webView()->configuration().userContentController();
  // The bridge's own registration, timed: the same handler under the same name.
  bridgeTiming = std::make_shared<TimingHandler>(bridge);
  controller.removeScriptMessageHandler(kestrane::KestranePlatformNative::handlerName);
  controller.addScriptMessageHandler(bridgeTiming, kestrane::KestranePlatformNative::handlerName);
  echoTiming = std::make_shared<TimingHandler>(std::make_shared<EchoHandler>(host->platform()));
  controller.addScriptMessageHandler(echoTiming, kEchoHandler);
  makePlainFloor();
  g_timeout_add(50, startWhenReady, nullptr);
  return G_SOURCE_REMOVE;
}

void onConsole(const gtkp::ConsoleMessage& message) {
  const std::string& text = message.text;
  if (text.rfind("BATCH ", 0) == 0 || text.rfind("LOAD ", 0) == 0) {
    platform::Json result = platform::Json::parse(text.substr(text.find(' ') + 1), nullptr, false);
    if (result.is_object()) batchDone(result);
  } else if (text.rfind("ROAD-READY ", 0) == 0) {
    engine = platform::Json::parse(text.substr(11), nullptr, false);
    if (!engine.is_object()) engine = platform::Json::object();
    roadReady = true;
  } else if (text.rfind("ROAD-FAILED ", 0) == 0) {
    failed(text.substr(12));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      outFile = argv[++i];
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes = argv[++i];
    } else if (arg == "--kinds" && i + 1 < argc) {
      kindsToRun = argv[++i];
    } else if (arg == "--inflight" && i + 1 < argc) {
      inflights = argv[++i];
    } else if (arg == "--memory") {
      sampleMemory = true;
    } else {
      std::fprintf(stderr,
                   "usage: kestrane-page-road --out FILE [--sizes N,N,...|none] [--kinds floor,secure,echo,webcrypto] "
                   "[--inflight N,N,...|none] [--memory]\n");
      return 2;
    }
  }
  if (outFile.empty()) {
    std::fprintf(stderr, "kestrane-page-road: --out FILE is needed\n");
    return 2;
  }
  // The app's state for this run only, removed with the folder when main returns.
  testsupport::TempDir state("kestrane-page-road");
  if (state.path().empty()) return 1;

  desktophost::HostOptions options;
  desktophost::AutomationOptions automation;
  options.applicationId = "com.kestrane.PageRoad";
  options.bundleVersion = KESTRANE_BUNDLE_VERSION;
  options.bundleBuild = KESTRANE_BUNDLE_BUILD;
  options.extensionDirectory = KESTRANE_EXTENSION_DIR;
  options.stateDirectory = state.path();
  automation.exitAfter = 1800;
  gtkp::WebEngineOptions::Scheme scheme;
  scheme.name = "kestrane-bench";
  scheme.resource = [](const std::string& host,
                       const std::string& path) -> std::optional<gtkp::WebEngineOptions::Resource> {
    if (host != "road") return std::nullopt;
    if (path == "/" || path == "/index.html")
      return gtkp::WebEngineOptions::Resource{kestrane_bench::roadHtml, "text/html", nullptr};
    if (path == "/road.js") return gtkp::WebEngineOptions::Resource{kestrane_bench::roadJs, "text/javascript", nullptr};
    return std::nullopt;
  };
  options.schemes.push_back(std::move(scheme));
  options.startURL = "kestrane-bench://road/?sizes=" + sizes;
  automation.consoleHook = onConsole;
  desktophost::configureDesktopHost(std::move(options), std::move(automation));
  g_timeout_add(50, registerEcho, nullptr);

  char* args[] = {argv[0], nullptr};
  kestrane::programEntry(1, args);
  const int status = desktophost::lastRunStatus();
  return status;
}
