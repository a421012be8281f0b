// kestrane-page-road: the road of one secure encrypt and decrypt in real WebKit,
// from the page call to the resolved promise, beside the echo floor and beside
// the page doing the same job itself with WebCrypto AES-GCM and base64.
//
//   kestrane-page-road --out FILE [--sizes 1024,65536,...]
//
// The desktop host runs the system as the app does (the bridge attaches to the
// shell's web view and answers the page) over stores in a fresh temporary
// folder, and shows the benchmark page from a scheme of its own. Beside the
// bridge, an echo handler answers every post with a line of the requested size
// and does nothing else: the floor under which no bridge request can go. The
// page (road.js) times the three and reports through its console; the results
// land in FILE as JSON, with the mean native main-thread time per message of
// each handler (by action and data length) beside them.
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "App/AppDelegate.h"
#include "App/bridge/KestranePlatformNative.h"
#include "platform/gtk/DesktopHost.h"

namespace kestrane_bench {
extern const std::string_view roadHtml;
extern const std::string_view roadJs;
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
    std::string action = body.is_object() && body.contains("action") && body["action"].is_string() ? body["action"].get<std::string>() : "echo";
    std::size_t length = body.is_object() && body.contains("data") && body["data"].is_string() ? body["data"].get_ref<const std::string&>().size() : 0;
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
std::string stateDir;

// Registers the echo handler once the bridge has attached to the shell's web
// view (the page waits for both).
gboolean registerEcho(gpointer) {
  gtkp::DesktopHost* host = gtkp::DesktopHost::running();
  if (!host || !host->webView()) return G_SOURCE_CONTINUE;
  auto bridge = kestrane::KestranePlatformNative::shared();
  if (!bridge->attachedWebView.lock()) return G_SOURCE_CONTINUE;
  auto& controller = host->webView()->configuration().userContentController();
  // The bridge's own registration, timed: the same handler under the same name.
  bridgeTiming = std::make_shared<TimingHandler>(bridge);
  controller.removeScriptMessageHandler(kestrane::KestranePlatformNative::handlerName);
  controller.addScriptMessageHandler(bridgeTiming, kestrane::KestranePlatformNative::handlerName);
  echoTiming = std::make_shared<TimingHandler>(std::make_shared<EchoHandler>(host->platform()));
  controller.addScriptMessageHandler(echoTiming, kEchoHandler);
  return G_SOURCE_REMOVE;
}

void onConsole(const gtkp::ConsoleMessage& message) {
  const std::string& text = message.text;
  if (text.rfind("ROAD ", 0) == 0) {
    std::printf("%s\n", text.c_str() + 5);
    std::fflush(stdout);
  } else if (text.rfind("ROAD-RESULT ", 0) == 0) {
    platform::Json result = platform::Json::parse(text.substr(12), nullptr, false);
    if (result.is_object()) {
      platform::Json native = platform::Json::array();
      for (const auto* timing : {bridgeTiming.get(), echoTiming.get()})
        if (timing)
          for (const auto& [key, value] : timing->stats)
            native.push_back({{"action", std::get<0>(key)}, {"dataLength", std::get<1>(key)}, {"count", value.first},
                              {"meanMicros", value.second / static_cast<double>(value.first)}});
      result["native"] = native;
    }
    std::ofstream(outFile) << (result.is_object() ? result.dump() : text.substr(12)) << "\n";
    if (auto* host = gtkp::DesktopHost::running()) host->quit(0);
  } else if (text.rfind("ROAD-FAILED ", 0) == 0) {
    std::fprintf(stderr, "page road: %s\n", text.c_str() + 12);
    if (auto* host = gtkp::DesktopHost::running()) host->quit(1);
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
    } else {
      std::fprintf(stderr, "usage: kestrane-page-road --out FILE [--sizes N,N,...]\n");
      return 2;
    }
  }
  if (outFile.empty()) {
    std::fprintf(stderr, "kestrane-page-road: --out FILE is needed\n");
    return 2;
  }
  char pattern[] = "/tmp/kestrane-page-road-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  stateDir = pattern;

  gtkp::HostOptions options;
  options.applicationId = "com.kestrane.PageRoad";
  options.bundleVersion = KESTRANE_BUNDLE_VERSION;
  options.bundleBuild = KESTRANE_BUNDLE_BUILD;
  options.extensionDirectory = KESTRANE_EXTENSION_DIR;
  options.stateDirectory = stateDir;
  options.exitAfter = 900;
  gtkp::WebEngineOptions::Scheme scheme;
  scheme.name = "kestrane-bench";
  scheme.resource = [](const std::string& host,
                       const std::string& path) -> std::optional<std::pair<std::string_view, std::string>> {
    if (host != "road") return std::nullopt;
    if (path == "/" || path == "/index.html") return std::make_pair(kestrane_bench::roadHtml, std::string("text/html"));
    if (path == "/road.js") return std::make_pair(kestrane_bench::roadJs, std::string("text/javascript"));
    return std::nullopt;
  };
  options.schemes.push_back(std::move(scheme));
  options.startURL = "kestrane-bench://road/?sizes=" + sizes;
  options.consoleHook = onConsole;
  gtkp::configureDesktopHost(std::move(options));
  g_timeout_add(50, registerEcho, nullptr);

  char* args[] = {argv[0], nullptr};
  kestrane::programEntry(1, args);
  const int status = gtkp::lastRunStatus();
  const std::string remove = "rm -rf '" + stateDir + "'";
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "kestrane-page-road: %s left behind\n", stateDir.c_str());
  return status;
}
