// Dispatcher throughput for small messages on the simulated device.
//
//  - BM_Dispatch/<kind>: one ScriptMessage handed to handleMessage and the main
//    queue run until the answer (if any) has been evaluated in the page. Kinds:
//    a message the dispatcher ignores (unknown action), "cancel", "audioRoute",
//    and secure encrypt/decrypt of 16 bytes (key read from the simulated key
//    store, seal/open, answer line evaluated in JavaScriptCore).
//  - BM_PageBurst: the page posts 1,000 secureEncrypt requests of 16 bytes in one
//    go through IOSNative; the device delivers them (JavaScript values to JSON),
//    dispatches them and resolves every promise. items_per_second is messages.
//
// The device records every effect it sees; the log is cleared between batches
// so that it does not grow with the iteration count.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "App/bridge/KestranePlatformNative.h"
#include "platform/Base64.h"
#include "platform/sim/SimDevice.h"
#include "tests/support/BridgeRig.h"

namespace {

using platform::Json;

constexpr const char* kOrigin = "https://app.kestrane.example";

struct Rig : testsupport::PageRig {
  Rig() {
    attachedPage(kOrigin);
    device.effects().clear();
  }
  // The sealed form of `data` made by this device's key.
  std::string sealed(const std::string& data) {
    device.page("window.__sealed = ''; IOSNative.secureEncrypt('" + data + "').then((v) => { window.__sealed = v; })");
    device.run(0.01);
    return device.page("window.__sealed").value.get<std::string>();
  }
};

const std::string kSixteenBytes = platform::base64Encode(std::vector<std::uint8_t>(16, 0x5a));

void BM_Dispatch(benchmark::State& state, const char* kind) {
  Rig rig;
  Json body;
  const std::string k = kind;
  if (k == "ignored") body = {{"action", "secureencrypt"}, {"id", "sx1"}, {"data", kSixteenBytes}};
  if (k == "cancel") body = {{"action", "cancel"}, {"id", "reminder-1"}};
  if (k == "audioRoute") body = {{"action", "audioRoute"}, {"route", "speaker"}};
  if (k == "secureEncrypt") body = {{"action", "secureEncrypt"}, {"id", "sx1"}, {"data", kSixteenBytes}};
  if (k == "secureDecrypt") body = {{"action", "secureDecrypt"}, {"id", "sx1"}, {"data", rig.sealed(kSixteenBytes)}};
  const platform::ScriptMessage message = rig.message(body);
  std::size_t n = 0;
  for (auto _ : state) {
    rig.bridge->handleMessage(message);
    rig.device.drain();
    if (++n % 256 == 0) rig.device.effects().clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_PageBurst(benchmark::State& state) {
  Rig rig;
  const std::string burst = "window.__done = 0; for (let i = 0; i < 1000; i++) IOSNative.secureEncrypt('" +
                            kSixteenBytes + "').then((v) => { if (v.length === 60) window.__done++; }); 0";
  for (auto _ : state) {
    rig.device.page(burst);
    rig.device.run(0.01);
    state.PauseTiming();
    if (rig.device.page("window.__done").value != 1000) state.SkipWithError("not every request was answered");
    // The page's 4000 ms timers of the answered requests run out as no-ops.
    rig.device.run(5);
    rig.device.effects().clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Dispatch, ignored, "ignored");
BENCHMARK_CAPTURE(BM_Dispatch, cancel, "cancel");
BENCHMARK_CAPTURE(BM_Dispatch, audioRoute, "audioRoute");
BENCHMARK_CAPTURE(BM_Dispatch, secureEncrypt, "secureEncrypt");
BENCHMARK_CAPTURE(BM_Dispatch, secureDecrypt, "secureDecrypt");
BENCHMARK(BM_PageBurst)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
