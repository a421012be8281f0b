// The system's bridge attached to a real WebKitGTK web view.
#include <gtest/gtest.h>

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

TEST(BridgeOnWebKit, ASecondAttachDoesNothingAndALaterDocumentGetsTheScriptAndTheVersion) {
  testsupport::TempDir dir("kestrane-bridge");
  ASSERT_FALSE(dir.path().empty());
  auto platform = desktopPlatform(dir.path());
  platform::install(platform);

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
TEST(BridgeOnWebKit, EachPageIsAnsweredAcrossTheProcessSwapsOfCrossOriginIsolation) {
  testsupport::TempDir dir("kestrane-bridge");
  ASSERT_FALSE(dir.path().empty());
  auto platform = desktopPlatform(dir.path());
  platform::install(platform);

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

}  // namespace
}  // namespace desktoptest
