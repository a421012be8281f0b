// The app's scheme serves a bundled web folder (tests/package/web-fixture,
// compiled in as the KESTRANE_WEB_DIR build setting does) at host "app", and the
// demo at host "demo", with the content types pages need.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DemoApp.h"

namespace {

std::string fixture(const std::string& path) {
  std::ifstream in(std::string(KESTRANE_WEB_FIXTURE) + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WebFolder, EachFileIsServedWithItsTypeAndNothingElseIs) {
  auto scheme = desktophost::appScheme();
  ASSERT_EQ(scheme.name, "kestrane-app");
  struct Case {
    const char* host;
    const char* path;
    const char* file;  // under the fixture; null: not found
    const char* type;
  };
  const Case cases[] = {
      {"app", "/index.html", "/index.html", "text/html"},
      {"app", "/", "/index.html", "text/html"},
      {"app", "", "/index.html", "text/html"},
      {"app", "/assets/", "/assets/index.html", "text/html"},
      {"app", "/assets/app.mjs", "/assets/app.mjs", "text/javascript"},
      {"app", "/assets/style.css", "/assets/style.css", "text/css"},
      {"app", "/manifest.json", "/manifest.json", "application/json"},
      {"app", "/missing.html", nullptr, nullptr},
      {"app", "/assets/../index.html", nullptr, nullptr},
      {"app", "/ASSETS/app.mjs", nullptr, nullptr},
      {"other", "/index.html", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.path);
    auto found = scheme.resource(c.host, c.path);
    if (!c.file) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(found->first), fixture(c.file));
    EXPECT_EQ(found->second, c.type);
  }
  // The demo stays where it was.
  auto demo = scheme.resource("demo", "/index.html");
  ASSERT_TRUE(demo);
  EXPECT_NE(std::string(demo->first).find("<"), std::string::npos);
  EXPECT_EQ(demo->second, "text/html");
}

}  // namespace
