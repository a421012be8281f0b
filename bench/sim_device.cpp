// The simulated device's own costs: a document with a sub-frame (one
// JavaScriptCore context each), a page-to-native message round, and the
// scheduler under a burst of posts. Driver runs stay far below a second when
// these stay in the milliseconds.
#include <benchmark/benchmark.h>

#include "platform/sim/SimDevice.h"

namespace {

class CountingHandler : public platform::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& m) override {
    count += m.body.is_object() ? 1 : 0;
  }
  std::size_t count = 0;
};

void BM_LoadDocumentWithSubFrame(benchmark::State& state) {
  sim::Device device({.echoLog = false});
  auto view = device.showWebView();
  for (auto _ : state) {
    view->load("https://app.example", "window.ready = true;");
    benchmark::DoNotOptimize(view->addFrame("https://widget.example", "window.ready = true;"));
    device.effects().clear();
  }
}
BENCHMARK(BM_LoadDocumentWithSubFrame)->Unit(benchmark::kMicrosecond);

void BM_MessageRound(benchmark::State& state) {
  sim::Device device({.echoLog = false});
  auto view = device.showWebView();
  auto handler = std::make_shared<CountingHandler>();
  view->configuration().userContentController().addScriptMessageHandler(handler, "native");
  view->load("https://app.example",
             "window.send = () => webkit.messageHandlers.native.postMessage({action: 'notify', title: 't'});");
  for (auto _ : state) {
    view->evaluateJavaScript("send()");
    device.drain();
    device.effects().clear();
  }
  state.counters["delivered"] = static_cast<double>(handler->count);
}
BENCHMARK(BM_MessageRound)->Unit(benchmark::kMicrosecond);

void BM_SchedulerBurst(benchmark::State& state) {
  sim::Scheduler scheduler(1735689600);
  sim::SimQueue queue(scheduler, "main");
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) queue.after((i % 10) * 0.1, [&ran] { ++ran; });
    scheduler.runFor(1);
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SchedulerBurst)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
