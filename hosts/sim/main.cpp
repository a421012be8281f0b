// kestrane-sim: runs a driver script against the simulated device.
//
//   kestrane-sim [options] driver.js
//
// Exit status: 0 when the driver finished without an uncaught error, 1 when it
// threw or a page error it did not expect happened, 2 for a bad command line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "App/AppDelegate.h"
#include "Driver.h"
#include "platform/linux/DataDirectory.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/sim/SimDevice.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrane-sim [options] driver.js\n"
    "  --state DIR            key store, user defaults and localStorage kept in DIR\n"
    "  --now ISO8601          start of the virtual clock (default 2025-01-01T00:00:00Z)\n"
    "  --tz ZONE              device time zone, IANA name (default UTC)\n"
    "  --bundle-version TEXT  CFBundleShortVersionString (default " KESTRANE_BUNDLE_VERSION
    ")\n"
    "  --bundle-build TEXT    CFBundleVersion (default " KESTRANE_BUNDLE_BUILD
    ")\n"
    "  --no-bundle-info       the bundle has no info dictionary\n"
    "  --promised-order-only  queues keep only the order a dispatch queue promises\n"
    "                         (FIFO among async; no order among timers)\n"
    "  --seed N               the run's seed: UUIDs, random bytes, Math.random and the\n"
    "                         order of the notification completions (default 1)\n"
    "  --update-origin URL    the update site's origin for this run\n"
    "  --ca-file PEM          real HTTPS session trusting this authority as well\n"
    "  --trusted-origin ORIGIN  an origin of the web application (repeatable; default:\n"
    "                         the origin of each web view's first loaded document)\n"
    "  --verbose              the pages' console output on stdout as well, and the errors\n"
    "                         of the scripts the app evaluated in them\n"
    "  --allow-page-errors    page errors (always printed on stderr) do not fail the run\n";

// Decimal digits only, no sign, at least 1.
std::optional<std::uint64_t> parseSeed(const std::string& text) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

int usageError(const std::string& text) {
  std::fprintf(stderr, "kestrane-sim: %s\n%s", text.c_str(), kUsage);
  return 2;
}

// One line per console call of a page, as it happens: "console.warn: text", the
// frame after the level when it is a sub-frame ("console.log[1]: text"); and
// one per script the app evaluated that threw, which WebKit would have handed
// to the app ("webView.evalError: https://app.example/eval:1: TypeError: ...").
void echoConsole(const sim::Json& effect) {
  if (effect.value("kind", "") == "webView.evalError") {
    const std::string line = "webView.evalError: " + effect.value("message", "") + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  if (effect.value("kind", "") != "console") return;
  std::string line = "console." + effect.value("level", "log");
  if (int frame = effect.value("frame", 0); frame != 0) line += "[" + std::to_string(frame) + "]";
  line += ": " + effect.value("line", "") + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  sim::DeviceOptions options;
  options.bundleVersion = KESTRANE_BUNDLE_VERSION;
  options.bundleBuild = KESTRANE_BUNDLE_BUILD;
  bool versionGiven = false, buildGiven = false, verbose = false, allowPageErrors = false;
  std::optional<std::string> script;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0)
      if (auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--verbose") {
      if (inlineValue) return usageError("--verbose takes no value");
      verbose = true;
      continue;
    }
    if (arg == "--allow-page-errors") {
      if (inlineValue) return usageError("--allow-page-errors takes no value");
      allowPageErrors = true;
      continue;
    }
    if (arg == "--no-bundle-info") {
      if (inlineValue) return usageError("--no-bundle-info takes no value");
      options.noBundleInfo = true;
      continue;
    }
    if (arg == "--promised-order-only") {
      if (inlineValue) return usageError("--promised-order-only takes no value");
      options.promisedOrderOnly = true;
      continue;
    }
    if (arg == "--state" || arg == "--now" || arg == "--tz" || arg == "--bundle-version" || arg == "--bundle-build" ||
        arg == "--update-origin" || arg == "--ca-file" || arg == "--trusted-origin" || arg == "--seed") {
      auto v = value();
      if (!v) return usageError(arg + " needs a value");
      if (arg == "--state") {
        if (v->empty() || !linuxp::ensurePrivateDirectory(*v))
          return usageError("--state: cannot use the folder " + *v);
        options.stateDir = *v;
      } else if (arg == "--now") {
        auto t = simhost::parseInternetDateTime(*v);
        if (!t) return usageError("--now: not an Internet date-time (e.g. 2025-03-01T12:00:00Z): " + *v);
        options.startTime = *t;
      } else if (arg == "--tz") {
        if (v->empty() || !linuxp::makeGLibCalendar(*v)) return usageError("--tz: unknown time zone " + *v);
        options.timeZone = *v;
      } else if (arg == "--bundle-version") {
        options.bundleVersion = *v;
        versionGiven = true;
      } else if (arg == "--bundle-build") {
        options.bundleBuild = *v;
        buildGiven = true;
      } else if (arg == "--trusted-origin") {
        if (platform::SecurityOrigin::fromString(*v).opaque)
          return usageError("--trusted-origin needs an origin such as https://app.example: " + *v);
        options.trustedOrigins.push_back(*v);
      } else if (arg == "--seed") {
        auto seed = parseSeed(*v);
        if (!seed) return usageError("--seed needs a whole number from 1 to 2^64-1: " + *v);
        options.seed = *seed;
      } else if (arg == "--update-origin") {
        if (v->empty()) return usageError("--update-origin needs a URL");
        options.updateOrigin = *v;
      } else {
        if (!std::ifstream(*v)) return usageError("--ca-file: cannot read " + *v);
        options.caFile = *v;
      }
      continue;
    }
    if (arg.rfind("-", 0) == 0 && arg != "-") return usageError("unknown option " + arg);
    if (script) return usageError("one driver script only (got " + *script + " and " + arg + ")");
    script = arg;
  }
  if (!script) return usageError("no driver script given");
  if (options.noBundleInfo && (versionGiven || buildGiven))
    return usageError("--no-bundle-info cannot be combined with --bundle-version or --bundle-build");

  options.programEntry = kestrane::programEntry;
  sim::Device device(options);
  simhost::Driver driver(device);
  if (verbose) driver.setEcho(&echoConsole);
  if (allowPageErrors) driver.allowPageErrors();
  return driver.runFile(*script);
}
