// The secure box against a key store that another process holds locked, in
// real WebKitGTK: a page that posts a burst of requests at once gets every one
// of them answered by the app, "" in the order asked, rather than left to its
// own 4000 ms limit while the app waits on the store request after request; and
// once the lock is gone the kept key opens what it sealed before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "App/bridge/KestranePlatformNative.h"
#include "GtkTestSupport.h"
#include "TestPlatform.h"
#include "tests/support/LockedStoreFile.h"
#include "tests/support/TempDir.h"

namespace desktoptest {
namespace {

using Json = nlohmann::json;

// `burst(n, sealed)` posts n requests in one go, encrypts and decrypts in turn,
// and settles with how they went: how many settled, whether in the order asked,
// the values they settled with, and how many the app answered while the request
// was still waiting (the rest were settled by the page script's own limit).
const char* const kPage = R"(<meta charset="utf-8"><script>
window.burst = async (n, sealed) => {
  const pending = () => window.__kestraneSecurePending || {};
  const pageScripts = window.__kestraneSecureResult;
  let appAnswered = 0;
  window.__kestraneSecureResult = (id, value) => {
    if (Object.prototype.hasOwnProperty.call(pending(), id)) appAnswered++;
    pageScripts(id, value);
  };
  const order = [];
  const all = [];
  for (let i = 0; i < n; i++) {
    const request = i % 2 ? IOSNative.secureDecrypt(sealed) : IOSNative.secureEncrypt(btoa('burst ' + i));
    all.push(request.then((value) => order.push([i, value])));
  }
  await Promise.all(all);
  window.__kestraneSecureResult = pageScripts;
  return {settled: order.length, inOrder: order.every(([i], k) => i === k),
          values: [...new Set(order.map(([, value]) => value))], appAnswered};
};
</script>)";

struct BusyKeyStoreTest : ::testing::Test {
  testsupport::TempDir temp{"kestrane-busy-store"};
  PageServer app;
  TestWindow w;
  std::shared_ptr<platform::Platform> platform = desktopPlatform(temp.path());
  std::shared_ptr<kestrane::KestranePlatformNative> bridge =
      std::make_shared<kestrane::KestranePlatformNative>(platform);

  void SetUp() override {
    app.page("/app.html", kPage);
    w.view->setApplicationOrigins({{platform::SecurityOrigin::fromString(app.origin())}, {}});
    ASSERT_TRUE(w.load(app.origin() + "/app.html"));
    bridge->attach(w.view);
    ASSERT_TRUE(pumpUntil([&] { return w.eval("typeof window.IOSNative") == "\"object\""; }, 10));
  }
  void TearDown() override { bridge.reset(); }
};

TEST_F(BusyKeyStoreTest, BurstsAgainstALockedStoreAreAllAnsweredEmptyInOrderAndTheKeyIsKept) {
  const std::string sealed = w.eval("IOSNative.secureEncrypt(btoa('kept'))");
  ASSERT_GT(sealed.size(), 40u) << "no key at rest";
  for (int requests : {200, 1000}) {
    SCOPED_TRACE(std::to_string(requests) + " requests");
    {
      testsupport::LockedStoreFile other(temp.path() + "/keychain.sqlite3", testsupport::LockedStoreFile::Hold::Whole);
      ASSERT_TRUE(other.locked());
      const std::string expected = "{\"appAnswered\":" + std::to_string(requests) +
                                   ",\"inOrder\":true,\"settled\":" + std::to_string(requests) + ",\"values\":[\"\"]}";
      const std::string outcome = w.eval("burst(" + std::to_string(requests) + ", " + sealed + ")", 60);
      EXPECT_EQ(Json::parse(outcome, nullptr, false), Json::parse(expected)) << outcome;
      ASSERT_TRUE(other.release());
    }
    // Once the store has been left alone a while, it is asked again.
    pumpFor(kestrane::KeyStoreGate::holdOffSeconds + 0.25);
    EXPECT_EQ(w.eval("IOSNative.secureDecrypt(" + sealed + ").then(atob)"), "\"kept\"");
  }
}

}  // namespace
}  // namespace desktoptest
