// The manifest handling on arbitrary response bodies, with the local build, the
// dismissed build and the force flag taken from the input. The build number read
// from `ios.build` follows the four rules (checked against the reference below
// wherever the rules decide it), and the prompt is posted to the main queue
// exactly when the announced build is newer than the local one and the check was
// forced or the build is newer than the dismissed one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "App/update/UpdateCheck.h"
#include "fuzz/support/FuzzCheck.h"
#include "tests/support/BridgeRig.h"

using platform::Json;
using testsupport::BridgeRig;

namespace {

std::optional<std::int64_t> strictDecimal(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  // Accumulate as a negative number so INT64_MIN fits.
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int digit = s[i] - '0';
    if (v < (INT64_MIN + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// The build number by the four rules; nothing where the rules leave the answer
// open (a number outside the signed 64-bit range).
std::optional<std::int64_t> referenceBuild(const Json* value) {
  if (!value) return 0;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (value->is_string()) return strictDecimal(value->get_ref<const std::string&>()).value_or(0);
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (!(std::fabs(d) < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return 0;
}

const char* const kLocalBuilds[] = {"57", "0", "1.2.3", "-3", "+58", "9223372036854775807", "", nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  BridgeRig device;
  const bool force = data[0] & 1;
  const bool noBody = (data[0] & 0x0e) == 0x0e;
  const char* local = kLocalBuilds[(data[0] >> 4) % std::size(kLocalBuilds)];
  device.simulated.bundle().setInfoDictionary(local ? std::optional<Json>(Json{{"CFBundleVersion", local}})
                                                    : std::nullopt);
  const std::int64_t dismissed = static_cast<std::int8_t>(data[1]) + 57;
  if (data[1] != 0) device.simulated.defaults().setObject(kestrane::dismissedBuildKey, dismissed);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The expected outcome, or nothing when the rules leave it open.
  std::optional<bool> offered = false;
  const Json manifest = Json::parse(body, nullptr, false);
  if (!noBody && manifest.is_object()) {
    const auto ios = manifest.find("ios");
    if (ios != manifest.end() && ios->is_object()) {
      const auto build = ios->find("build");
      const auto remote = referenceBuild(build == ios->end() ? nullptr : &*build);
      FUZZ_CHECK(!remote || kestrane::manifestBuildNumber(
                                build == ios->end() ? std::nullopt : std::optional<Json>(*build)) == *remote);
      const std::int64_t localBuild = local ? strictDecimal(local).value_or(0) : 0;
      const std::int64_t dismissedBuild = data[1] != 0 ? dismissed : 0;
      if (!remote)
        offered = std::nullopt;
      else
        offered = *remote > localBuild && (force || dismissedBuild < *remote);
    }
  }

  const std::size_t before = device.simulated.scheduler().pendingCount();
  kestrane::handleUpdateManifest(device.platform, noBody ? std::nullopt : std::optional<std::string>(body), force);
  const std::size_t posted = device.simulated.scheduler().pendingCount() - before;
  if (offered) FUZZ_CHECK(posted == (*offered ? 1u : 0u));
  FUZZ_CHECK(posted <= 1);
  // The prompt over a device with no window shows nothing and must not fail.
  device.drain();
  return 0;
}
