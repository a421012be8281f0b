// The system's bridge attached to a real WebKitGTK web view.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "App/bridge/KestranePlatformNative.h"
#include "GtkTestSupport.h"
#include "TestPlatform.h"
#include "tests/support/TempDir.h"

namespace desktoptest {
namespace {

// Counts, in every frame, how often the page script's guard is read (one read
// per run of the script) and how often the version is written.
constexpr const char* kCounters = R"(
(function () {
  let ready, version;
  window.__guardReads = 0;
  window.__versionWrites = 0;
  Object.defineProperty(window, '__kestraneIOSReady', {configurable: true,
    get() { window.__guardReads++; return ready; }, set(v) { ready = v; }});
  Object.defineProperty(window, '__kestraneVersion', {configurable: true,
    get() { return version; }, set(v) { window.__versionWrites++; version = v; }});
})();)";

// The desktop platform over a data folder of the case's own, installed as the process's.
struct BridgeOnWebKit : ::testing::Test {
  testsupport::TempDir dir{"kestrane-bridge"};
  std::shared_ptr<platform::Platform> platform;
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    platform = desktopPlatform(dir.path());
    platform::install(platform);
  }
};

TEST_F(BridgeOnWebKit, ASecondAttachDoesNothingAndALaterDocumentGetsTheScriptAndTheVersion) {
  PageServer server;
  server.page("/one.html", "<p>one</p>");
  server.page("/two.html", "<p>two</p>");
  TestWindow w;
  w.view->configuration().userContentController().addUserScript(
      {kCounters, platform::UserScriptInjectionTime::AtDocumentStart, false});
  ASSERT_TRUE(w.load(server.origin() + "/one.html"));

  auto bridge = std::make_shared<kestrane::KestranePlatformNative>(platform);
  bridge->attach(w.view);
  ASSERT_TRUE(pumpUntil([&] { return w.eval("window.__versionWrites") == "1"; }, 10));
  EXPECT_EQ(w.eval("[IOSNative.getVersion(), IOSNative.getBuild()]"), R"(["1.4.0","57"])");
  EXPECT_EQ(w.eval("window.__guardReads"), "1");

  bridge->attach(w.view);
  pumpFor(0.5);
  EXPECT_EQ(w.eval("window.__versionWrites"), "1");
  EXPECT_EQ(w.eval("window.__guardReads"), "1");

  ASSERT_TRUE(w.load(server.origin() + "/two.html"));
  EXPECT_EQ(w.eval("typeof window.IOSNative"), R"("object")");
  EXPECT_EQ(w.eval("window.__guardReads"), "1");  // one page script, not two
  // The version line runs at the document's start after the page script: one write.
  EXPECT_EQ(w.eval("[IOSNative.getVersion(), IOSNative.getBuild(), window.__versionWrites]"), R"(["1.4.0","57",1])");
  // The road still works in the later document: a sealed form comes back and opens.
  std::string sealed = w.eval("IOSNative.secureEncrypt(btoa('later'))");
  ASSERT_GT(sealed.size(), 2u) << sealed;
  EXPECT_EQ(w.eval("IOSNative.secureDecrypt(" + sealed + ").then(atob)"), R"("later")");
}

// A page that isolates itself (COOP, COEP) is moved by the engine to a web
// process of its own as its answer arrives, and a page that does not is moved
// out again: the bridge must answer in each, from the page's first script on.
TEST_F(BridgeOnWebKit, EachPageIsAnsweredAcrossTheProcessSwapsOfCrossOriginIsolation) {
  PageServer server;
  // Sealed while the document is parsed, before any later turn of the page.
  const std::string page = "<script>window.__early = IOSNative.secureEncrypt(btoa('early'));</script>";
  const std::vector<std::pair<std::string, std::string>> isolating = {{"Cross-Origin-Opener-Policy", "same-origin"},
                                                                      {"Cross-Origin-Embedder-Policy", "require-corp"}};
  server.page("/isolated.html", page, isolating);
  server.page("/isolated-again.html", page, isolating);
  server.page("/plain.html", page);
  TestWindow w;
  auto bridge = std::make_shared<kestrane::KestranePlatformNative>(platform);
  bridge->attach(w.view);

  struct Step {
    const char* path;
    const char* isolated;
  };
  for (const Step& step :
       {Step{"/isolated.html", "true"}, Step{"/plain.html", "false"}, Step{"/isolated-again.html", "true"}}) {
    SCOPED_TRACE(step.path);
    ASSERT_TRUE(w.load(server.origin() + step.path));
    EXPECT_EQ(w.eval("self.crossOriginIsolated"), step.isolated);
    EXPECT_EQ(w.eval("window.__early.then(s => IOSNative.secureDecrypt(s)).then(atob)"), R"("early")");
    std::string sealed = w.eval("IOSNative.secureEncrypt(btoa('later'))");
    ASSERT_GT(sealed.size(), 2u) << sealed;
    EXPECT_EQ(w.eval("IOSNative.secureDecrypt(" + sealed + ").then(atob)"), R"("later")");
  }
}

// The answer to a permission request reaches the page by its flag alone: an
// error that comes with it, granted or not, is not looked at.
TEST_F(BridgeOnWebKit, APermissionAnswerIsReportedByItsFlagWhateverErrorComesWithIt) {
  auto center = std::make_shared<TestCenter>(platform->notificationCenter, platform->mainQueue);
  center->holdSettings = false;
  platform->notificationCenter = center;
  PageServer server;
  server.page("/ask.html", "<p>ask</p>");
  TestWindow w;
  ASSERT_TRUE(w.load(server.origin() + "/ask.html"));
  auto bridge = std::make_shared<kestrane::KestranePlatformNative>(platform);
  bridge->attach(w.view);
  const std::string reported = "window.__kestraneNotificationPermission !== undefined";
  ASSERT_TRUE(pumpUntil([&] { return w.eval(reported) == "true"; }, 10)) << "no report at attach";

  platform::Error error;
  error.domain = "UNErrorDomain";
  error.code = 1;
  struct Case {
    bool granted;
    std::optional<platform::Error> error;
    const char* state;
  } cases[] = {
      {true, std::nullopt, "granted"},
      {false, std::nullopt, "denied"},
      {true, error, "granted"},
      {false, error, "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.error ? " with an error" : ""));
    center->authorization = TestCenter::Authorization{c.granted, c.error};
    w.eval("(window.__kestraneNotificationPermission = undefined, IOSNative.requestNotificationPermission(), 0)");
    ASSERT_TRUE(pumpUntil([&] { return w.eval(reported) == "true"; }, 10)) << "no answer";
    EXPECT_EQ(w.eval("IOSNative.notificationPermission()"), "\"" + std::string(c.state) + "\"");
  }
  EXPECT_EQ(center->authorizationRequests, 4);
}

}  // namespace
}  // namespace desktoptest
