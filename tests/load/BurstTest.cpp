// Load on the simulated device, through the page script in JavaScriptCore: a
// burst of 10,000 bridge messages, 1,000 secure requests in flight, and answers
// still queued when the web view goes away or the page navigates.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "platform/sim/SimDevice.h"
#include "tests/load/HeapInUse.h"
#include "tests/support/BridgeRig.h"

namespace {

using platform::Json;

constexpr const char* kOrigin = "https://app.kestrane.example";
constexpr const char* kSecurePrefix = "window.__kestraneSecureResult && window.__kestraneSecureResult('";

// Page helpers: `data(n)` is the base64 text of n bytes (the engine here has no
// btoa); `burst(n, sealed)` posts n
// messages in one go, two fifths of them secure requests, and records each
// answer with the index of its request.
constexpr const char* kPage = R"(
  window.data = (n) => {
    const a = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const byte = (i) => (i * 131 + n) & 255;
    let s = '';
    for (let i = 0; i < n; i += 3) {
      const v = (byte(i) << 16) | ((i + 1 < n ? byte(i + 1) : 0) << 8) | (i + 2 < n ? byte(i + 2) : 0);
      s += a[v >> 18] + a[(v >> 12) & 63] + (i + 1 < n ? a[(v >> 6) & 63] : '=') + (i + 2 < n ? a[v & 63] : '=');
    }
    return s;
  };
  window.answers = [];
  window.burst = (n, sealed) => {
    const plain = data(16);
    for (let i = 0; i < n; i++) {
      switch (i % 5) {
        case 0: IOSNative.secureEncrypt(plain).then((v) => answers.push([i, 'encrypt', v.length])); break;
        case 1: IOSNative.secureDecrypt(sealed).then((v) => answers.push([i, 'decrypt', v === plain])); break;
        case 2: IOSNative.cancelReminder('reminder-' + i); break;
        case 3: webkit.messageHandlers.kestraneNative.postMessage({action: 'noSuchAction', i}); break;
        case 4: webkit.messageHandlers.kestraneNative.postMessage({action: 'secureEncrypt', id: 'no-data-' + i}); break;
      }
    }
    return n;
  };
  window.pendingCount = () => Object.keys(window.__kestraneSecurePending || {}).length;
)";

struct Rig : testsupport::PageRig {
  Rig() {
    attachedPage(kOrigin, kPage);
    device.run(1);
    device.effects().clear();
  }
  Json page(const std::string& js) {
    auto r = device.page(js);
    EXPECT_TRUE(r.ok) << js << ": " << r.error;
    return r.value;
  }
  // Resolves one page promise expression and returns its value.
  Json await(const std::string& promise) {
    page("window.__awaited = undefined; (" + promise + ").then((v) => { window.__awaited = v; }); 0");
    device.run(0.01);
    return page("window.__awaited");
  }
  // The ids of the secure requests delivered to the bridge, in order.
  std::vector<std::string> secureRequestIds() {
    std::vector<std::string> ids;
    for (const auto& e : device.effects().ofKind("message")) {
      const Json& body = e["body"];
      if (body.value("action", "") != "secureEncrypt" && body.value("action", "") != "secureDecrypt") continue;
      if (body.contains("id") && body["id"].is_string() && body.contains("data") && body["data"].is_string())
        ids.push_back(body["id"]);
    }
    return ids;
  }
  // The ids answered by secure-result lines, in evaluation order.
  std::vector<std::string> answeredIds() {
    std::vector<std::string> ids;
    for (const auto& e : device.effects().ofKind("eval")) {
      const std::string line = e["line"];
      if (line.rfind(kSecurePrefix, 0) != 0) continue;
      const std::size_t start = std::string(kSecurePrefix).size();
      ids.push_back(line.substr(start, line.find('\'', start) - start));
    }
    return ids;
  }
  // Errors in the page, and in the answer lines the app evaluated there.
  std::size_t pageErrors() {
    return device.effects().ofKind("page.error").size() + device.effects().ofKind("webView.evalError").size();
  }
  // Hands `n` secure requests to the bridge directly, so that their answers wait
  // on the main queue.
  void queueAnswers(int n) {
    for (int i = 0; i < n; ++i) {
      platform::ScriptMessage m;
      m.name = kestrane::KestranePlatformNative::handlerName;
      m.body = {{"action", "secureEncrypt"}, {"id", "sx-queued-" + std::to_string(i)}, {"data", "QUJD"}};
      m.frameInfo.isMainFrame = true;
      m.frameInfo.securityOrigin = platform::SecurityOrigin::fromString(kOrigin);
      m.webView = device.webView();
      bridge->handleMessage(m);
    }
  }
};

TEST(Load, BurstOfTenThousandMessagesAnswersEverySecureRequestOnceInPostingOrder) {
  Rig rig;
  const std::string sealed = rig.await("IOSNative.secureEncrypt(data(16))");
  ASSERT_EQ(sealed.size(), 60u);
  rig.device.effects().clear();
  rig.page("answers.length = 0");

  ASSERT_EQ(rig.page("burst(10000, '" + sealed + "')"), 10000);
  rig.device.drain();

  // Native side: the 4,000 well-formed secure requests, each answered once, in
  // the order they arrived; the 2,000 without data are not answered.
  const auto requested = rig.secureRequestIds();
  ASSERT_EQ(requested.size(), 4000u);
  EXPECT_EQ(rig.answeredIds(), requested);
  // Page side: every promise resolved with a real answer, in posting order,
  // before any 4000 ms timer could fire.
  const Json answers = rig.page("answers");
  ASSERT_EQ(answers.size(), 4000u);
  for (std::size_t k = 0; k < answers.size(); ++k) {
    const Json& a = answers[k];
    const int i = a[0];
    ASSERT_EQ(i, static_cast<int>(k / 2 * 5 + k % 2)) << "answer " << k << " out of order";
    if (a[1] == "encrypt")
      EXPECT_EQ(a[2], 60) << "request " << i;
    else
      EXPECT_EQ(a[2], true) << "request " << i;
  }
  EXPECT_EQ(rig.page("pendingCount()"), 0);
  EXPECT_EQ(rig.pageErrors(), 0u);
}

// The same burst handed straight to the bridge, answered into a recording web
// view: the engine's own garbage (collected when it pleases) stays out of the
// count, which then holds only the system and the simulated services.
TEST(Load, RepeatedBurstsLeaveTheNativeHeapFlat) {
  testsupport::BridgeRig device;
  const std::string sealed = device.secureRequest("secureEncrypt", "seal", "AAAAAAAAAAAAAAAAAAAAAA==").value_or("");
  ASSERT_EQ(sealed.size(), 60u);
  auto round = [&] {
    device.webView->lines.clear();
    for (int i = 0; i < 10000; ++i) {
      const std::string n = std::to_string(i);
      Json body;
      switch (i % 5) {
        case 0:
          body = {{"action", "secureEncrypt"}, {"id", "sx" + n}, {"data", "AAAAAAAAAAAAAAAAAAAAAA=="}};
          break;
        case 1:
          body = {{"action", "secureDecrypt"}, {"id", "sd" + n}, {"data", sealed}};
          break;
        case 2:
          body = {{"action", "cancel"}, {"id", "reminder-" + n}};
          break;
        case 3:
          body = {{"action", "noSuchAction"}, {"i", i}};
          break;
        case 4:
          body = {{"action", "secureEncrypt"}, {"id", "no-data-" + n}};
          break;
      }
      device.bridge->handleMessage(device.message(std::move(body)));
    }
    device.drain();
    EXPECT_EQ(device.webView->lines.size(), 4000u);
    // The device's record of what it saw and the page's lines are test
    // bookkeeping, not the system's memory.
    device.webView->lines.clear();
    device.webView->lines.shrink_to_fit();
    device.simulated.effects().clear();
  };
  round();  // warm-up: first-use allocations
  const std::size_t before = loadtest::heapInUse();
  for (int i = 0; i < 3; ++i) round();
  const std::size_t after = loadtest::heapInUse();
  // 30,000 messages: a leak of even 16 bytes per message would show as 480 kB.
  EXPECT_LT(after, before + (256u << 10)) << "heap grew from " << before << " to " << after << " bytes";
}

TEST(Load, ThousandSecureRequestsInFlightAreAllAnswered) {
  Rig rig;
  rig.page(R"(
    window.plain = []; window.sealed = []; window.opened = [];
    for (let i = 0; i < 1000; i++) {
      plain.push(data(1024 + i));
      IOSNative.secureEncrypt(plain[i]).then((v) => { sealed[i] = v; });
    }
    0
  )");
  EXPECT_EQ(rig.page("pendingCount()"), 1000);
  rig.device.drain();
  EXPECT_EQ(rig.page("pendingCount()"), 0);
  EXPECT_EQ(rig.page("sealed.filter((v, i) => v.length === 4 * Math.ceil((1024 + i + 28) / 3)).length"), 1000);

  rig.page("for (let i = 0; i < 1000; i++) IOSNative.secureDecrypt(sealed[i]).then((v) => { opened[i] = v; }); 0");
  EXPECT_EQ(rig.page("pendingCount()"), 1000);
  rig.device.drain();
  EXPECT_EQ(rig.page("opened.filter((v, i) => v === plain[i]).length"), 1000);
  EXPECT_EQ(rig.pageErrors(), 0u);
}

// Requests handled and their answers queued on the main queue (handled from
// here, as the web view would deliver them), then the web view goes before the
// answers run: they are dropped, and nothing fails.
TEST(Load, AnswersQueuedWhenTheWebViewIsDestroyedAreDropped) {
  Rig rig;
  rig.queueAnswers(100);
  std::weak_ptr<sim::SimWebView> gone = rig.device.webView();
  rig.device.destroyWebView();
  EXPECT_TRUE(gone.expired());
  rig.device.run(5);
  EXPECT_TRUE(rig.device.effects().ofKind("eval").empty());
  EXPECT_EQ(rig.pageErrors(), 0u);
}

// The page navigates while the old document's answers are queued: they are
// dropped, never evaluated in the new document (whose script could read them);
// the new document's own request is answered as usual.
TEST(Load, AnswersQueuedWhenThePageNavigatesReachNoPromiseOfTheNewPage) {
  Rig rig;
  rig.page(
      "window.old = []; for (let i = 0; i < 100; i++) IOSNative.secureEncrypt(data(64)).then((v) => old.push(v)); 0");
  rig.queueAnswers(100);
  rig.device.load(
      kOrigin, std::string(kPage) + "window.fresh = []; IOSNative.secureEncrypt(data(8)).then((v) => fresh.push(v));");
  rig.device.effects().clear();
  rig.device.drain();
  std::size_t queued = 0;
  for (const auto& id : rig.answeredIds()) queued += id.rfind("sx-queued-", 0) == 0;
  EXPECT_EQ(queued, 0u);  // the document that asked is gone: its answers never reach the new one
  EXPECT_EQ(rig.device.effects().ofKind("webView.dropped").size(), 100u);
  EXPECT_EQ(rig.page("typeof window.old"), "undefined");
  EXPECT_EQ(rig.page("fresh"), Json::array({rig.page("fresh[0]")}));
  EXPECT_EQ(rig.page("fresh[0].length"), 4 * ((8 + 28 + 2) / 3));
  EXPECT_EQ(rig.page("pendingCount()"), 0);
  rig.device.run(5);
  EXPECT_EQ(rig.page("fresh.length"), 1);
  EXPECT_EQ(rig.pageErrors(), 0u);
}

}  // namespace
