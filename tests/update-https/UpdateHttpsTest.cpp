// The update check against a loopback HTTPS server whose authority the test
// makes: what goes on the wire, how bodies of every kind are read, and what the
// session refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "HttpsWorld.h"

namespace testtls {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kManifest = "/downloads/platform-version.json";

// The authorities and server identities of the whole run.
struct Identities {
  TempDir dir;
  Authority trusted = makeAuthority(dir.path(), "trusted");
  Authority stranger = makeAuthority(dir.path(), "stranger");
  ServerIdentity loopback = makeServerIdentity(dir.path(), "loopback", trusted, {"127.0.0.1"}, {});
  ServerIdentity loopbackByStranger = makeServerIdentity(dir.path(), "stranger-loopback", stranger, {"127.0.0.1"}, {});
  ServerIdentity otherName = makeServerIdentity(dir.path(), "other", trusted, {}, {"other.example"});
};

// Made at first use and removed at exit with their folder.
Identities& identities() {
  static Identities ids;
  return ids;
}

class UpdateOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback server is reached directly whatever proxy the machine has.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
  }
};

TEST_F(UpdateOverHttps, ManifestRequestIsOneGetWithOneQueryItemAndOnlyCurlsOwnHeaders) {
  LoopbackServer server(&identities().loopback);
  server.answer(kManifest, 200, R"({"ios":{"build":58}})");
  HttpsWorld world(&identities().trusted);
  world.platform().updateSiteOrigin = server.origin();

  ASSERT_TRUE(world.checkAndSettle(false));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, kManifest);
  EXPECT_EQ(seen[0].target, std::string(kManifest) + "?t=1735689600");
  EXPECT_EQ(seen[0].params, (Headers{{"t", "1735689600"}}));
  Headers headers = seen[0].headers;
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (Headers{{"Accept", "*/*"}, {"Host", "127.0.0.1:" + std::to_string(server.port())}}));
  EXPECT_EQ(world.defaults().objectForKey(kestrane::lastCheckKey),
            platform::DefaultsValue(platform::Date{1735689600.75}));
  EXPECT_EQ(world.takeOfferedBuild(), 58);
}

TEST_F(UpdateOverHttps, EveryKindOfBodyIsReadAsTheManifestOrIgnored) {
  struct Case {
    const char* name;
    int status;
    const char* contentType;
    const char* body;
    std::optional<std::int64_t> offered;  // against local build 57
  };
  const Case cases[] = {
      {"404 page", 404, "text/html", "<html><body>Not Found</body></html>", std::nullopt},
      {"HTML page", 200, "text/html", "<!DOCTYPE html><html><body>{\"ios\":{\"build\":99}}</body></html>",
       std::nullopt},
      {"empty body", 200, "application/json", "", std::nullopt},
      {"top-level array", 200, "application/json", R"([{"ios":{"build":58}}])", std::nullopt},
      {"top-level string", 200, "application/json", R"("{\"ios\":{\"build\":58}}")", std::nullopt},
      {"ios missing", 200, "application/json", R"({"android":{"build":58}})", std::nullopt},
      {"ios a string", 200, "application/json", R"({"ios":"58"})", std::nullopt},
      {"ios an array", 200, "application/json", R"({"ios":[{"build":58}]})", std::nullopt},
      {"ios null", 200, "application/json", R"({"ios":null})", std::nullopt},
      {"build missing", 200, "application/json", R"({"ios":{"version":"2.0"}})", std::nullopt},
      {"build 58", 200, "application/json", R"({"ios":{"build":58}})", 58},
      {"build \"58\"", 200, "application/json", R"({"ios":{"build":"58"}})", 58},
      {"build \"58 \"", 200, "application/json", R"({"ios":{"build":"58 "}})", std::nullopt},
      {"build \"5.8\"", 200, "application/json", R"({"ios":{"build":"5.8"}})", std::nullopt},
      {"build null", 200, "application/json", R"({"ios":{"build":null}})", std::nullopt},
      {"build 58.9", 200, "application/json", R"({"ios":{"build":58.9}})", 58},
      {"build \"+58\"", 200, "application/json", R"({"ios":{"build":"+58"}})", 58},
      {"build \"-58\"", 200, "application/json", R"({"ios":{"build":"-58"}})", std::nullopt},
      {"build 57 (equal)", 200, "application/json", R"({"ios":{"build":57}})", std::nullopt},
      {"other members ignored", 200, "text/plain", R"({"x":[1,2],"ios":{"build":60,"notes":{}},"y":null})", 60},
      {"server error page that is a manifest", 500, "application/json", R"({"ios":{"build":59}})", 59},
      {"trailing garbage", 200, "application/json", R"({"ios":{"build":58}} x)", std::nullopt},
  };
  LoopbackServer server(&identities().loopback);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(kManifest, c.status, c.body, c.contentType);
    HttpsWorld world(&identities().trusted);
    world.platform().updateSiteOrigin = server.origin();
    ASSERT_TRUE(world.checkAndSettle(false));
    EXPECT_EQ(world.takeOfferedBuild(), c.offered);
  }
  EXPECT_EQ(server.seen().size(), std::size(cases));
}

TEST_F(UpdateOverHttps, SessionRefusesWhatItCannotTrust) {
  LoopbackServer byStranger(&identities().loopbackByStranger);
  LoopbackServer otherName(&identities().otherName);
  LoopbackServer trusted(&identities().loopback);
  LoopbackServer plain(nullptr);
  plain.answer(kManifest, 200, R"({"ios":{"build":58}})");
  trusted.redirect("/to-plain", plain.origin() + kManifest);
  struct Case {
    const char* name;
    std::string url;
    bool trustTestAuthority;
    std::int64_t code;  // NSURLErrorDomain
  };
  const Case cases[] = {
      {"untrusted authority", byStranger.origin() + kManifest, true, -1202},
      {"certificate for another host name", otherName.origin() + kManifest, true, -1202},
      {"test authority not added: system store alone", trusted.origin() + kManifest, false, -1202},
      {"redirect to plain HTTP", trusted.origin() + "/to-plain", true, -1022},
      {"plain HTTP", plain.origin() + kManifest, true, -1022},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsWorld world(c.trustTestAuthority ? &identities().trusted : nullptr);
    auto outcome = world.fetch(c.url);
    EXPECT_FALSE(outcome.body);
    EXPECT_FALSE(outcome.response);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, "NSURLErrorDomain");
    EXPECT_EQ(outcome.error->code, c.code) << outcome.error->description();
    EXPECT_TRUE(outcome.completedOnSessionQueue);
  }
  EXPECT_TRUE(byStranger.seen().empty());
  EXPECT_TRUE(otherName.seen().empty());
  EXPECT_TRUE(plain.seen().empty());
}

TEST_F(UpdateOverHttps, SessionFollowsHttpsRedirectsAndReturnsTheBodyOfAnyStatus) {
  LoopbackServer server(&identities().loopback);
  server.redirect("/moved", server.origin() + "/gone");
  server.answer("/gone", 404, "<html>gone</html>", "text/html");
  HttpsWorld world(&identities().trusted);
  auto outcome = world.fetch(server.origin() + "/moved");
  EXPECT_EQ(outcome.body, "<html>gone</html>");
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 404);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.completedOnSessionQueue);
  ASSERT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(server.seen()[1].path, "/gone");
}

TEST_F(UpdateOverHttps, TransfersInFlightTogetherDoNotWaitForEachOther) {
  LoopbackServer server(&identities().loopback);
  server.trickle("/slow", 0.1, 1.5, "slow");
  server.answer("/fast", 200, "fast");
  HttpsWorld world(&identities().trusted);
  // Both completions run on the session's queue, one after the other.
  std::vector<std::optional<std::string>> bodies;
  for (const char* path : {"/slow", "/fast"}) {
    auto url = platform::URL::fromString(server.origin() + path);
    ASSERT_TRUE(url);
    platform::URLRequest request{*url};
    request.timeoutInterval = 8;
    world.platform().sharedSession->dataTask(request, [&bodies](auto body, auto, auto) { bodies.push_back(body); });
  }
  ASSERT_TRUE(world.sessionQueue().waitForRuns(2, std::chrono::seconds(20)));
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "fast");
  EXPECT_EQ(bodies[1], std::string(15, ' ') + "slow");
}

// A burst runs six at a time: the seventh and eighth start when places free up,
// and each request's timeout runs from its own start, so a queued one is not
// cut short by the time it waited.
TEST_F(UpdateOverHttps, ABurstRunsSixAtATimeAndEachTimeoutRunsFromItsStart) {
  LoopbackServer server(&identities().loopback);
  // Each answer takes 4 s, a space every half second: the last two start at 4 s and
  // end at 8 s. A 7 s limit leaves each 3 s to spare from its own start (slow TLS
  // under a sanitizer included), and would cut the last two if counted from the burst's.
  server.trickle("/slow", 0.5, 4, "slow");
  HttpsWorld world(&identities().trusted);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::vector<std::pair<double, std::optional<std::string>>> answers;  // on the session's queue, one at a time
  for (int i = 0; i < 8; ++i) {
    auto url = platform::URL::fromString(server.origin() + "/slow");
    ASSERT_TRUE(url);
    platform::URLRequest request{*url};
    request.timeoutInterval = 7;  // less than the 8 s the last ones take from here
    world.platform().sharedSession->dataTask(request, [&answers, start](auto body, auto, auto) {
      answers.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), body);
    });
  }
  ASSERT_TRUE(world.sessionQueue().waitForRuns(8, std::chrono::seconds(30)));
  ASSERT_EQ(answers.size(), 8u);
  for (const auto& [at, body] : answers) EXPECT_EQ(body, std::string(8, ' ') + "slow") << "answered at " << at;
  // The seventh began only once one of the first six had ended.
  EXPECT_GE(answers[6].first - answers[0].first, 3.8);
  EXPECT_EQ(server.seen().size(), 8u);
}

TEST_F(UpdateOverHttps, LaunchedSystemOnTheSimulatedDeviceChecksOverTheRealSession) {
  LoopbackServer server(&identities().loopback);
  server.answer(kManifest, 200, R"({"ios":{"build":58}})");
  std::string command = std::string(KESTRANE_SIM) + " --bundle-build 57 --ca-file " + identities().trusted.certFile +
                        " --update-origin " + server.origin() + " " + KESTRANE_HTTPS_TEST_DIR + "/device-over-https.js";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The device's clock starts at 2025-01-01T00:00:00Z; the check runs 3.5 s in.
  EXPECT_EQ(seen[0].target, std::string(kManifest) + "?t=1735689603");
}

// Slow by nature (8 s); registered as a test of its own with the label "slow".
TEST_F(UpdateOverHttps, SlowAnswerIsCutAtEightSecondsOverTheWholeExchange) {
  LoopbackServer server(&identities().loopback);
  // Never idle: a byte every half second, the manifest only after 12 s.
  server.trickle(kManifest, 0.5, 12, R"({"ios":{"build":58}})");
  HttpsWorld world(&identities().trusted);
  world.platform().updateSiteOrigin = server.origin();
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(world.checkAndSettle(false, std::chrono::seconds(30)));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(seconds, 8.0);
  EXPECT_LT(seconds, 11.0);
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(world.takeOfferedBuild(), std::nullopt);
  EXPECT_EQ(world.defaults().objectForKey(kestrane::lastCheckKey),
            platform::DefaultsValue(platform::Date{1735689600.75}));
}

}  // namespace
}  // namespace testtls
