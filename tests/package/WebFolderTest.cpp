// The app's scheme serves a bundled web folder (tests/package/web-fixture,
// compiled in as the KESTRANE_WEB_DIR build setting does, and so without the
// demo) at host "app", with the content types pages need; a folder given at
// run time is served from disk as it is at each request, and nothing outside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "DemoApp.h"
#include "tests/support/TempDir.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& path) { return contents(std::string(KESTRANE_WEB_FIXTURE) + path); }

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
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
      // A build with its own web folder has no demo.
      {"demo", "/index.html", nullptr, nullptr},
      {"demo", "/demo.js", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.path);
    auto found = scheme.resource(c.host, c.path);
    if (!c.file) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(found->body), fixture(c.file));
    EXPECT_EQ(found->type, c.type);
  }
  EXPECT_FALSE(desktophost::demoBundled());
}

TEST(WebFolder, AFolderOnDiskIsServedAsItIsNowAndNothingOutsideIt) {
  testsupport::TempDir scratch("kestrane-web-folder");
  const auto web = scratch / "web";
  write(web / "index.html", "<p>one</p>");
  write(web / "js" / "app.js", "console.log(1)");
  write(web / "js" / "index.html", "<p>js</p>");
  write(scratch / "secret.txt", "outside");
  write(scratch / "web-other" / "index.html", "<p>a sibling with a longer name</p>");
  std::filesystem::create_directory_symlink(scratch / "web-other", web / "sibling");
  std::filesystem::create_symlink(scratch / "secret.txt", web / "secret.txt");
  std::filesystem::create_symlink(web / "js" / "app.js", web / "inside.js");
  std::filesystem::create_symlink(web, scratch / "link-to-web");
  std::filesystem::create_directory(web / "empty");

  struct Case {
    const char* path;
    const char* body;  // null: not found
    const char* type;
  };
  const Case cases[] = {
      {"/", "<p>one</p>", "text/html"},
      {"/index.html", "<p>one</p>", "text/html"},
      {"/js/app.js", "console.log(1)", "text/javascript"},
      {"/js/", "<p>js</p>", "text/html"},
      {"/inside.js", "console.log(1)", "text/javascript"},  // a link that stays inside
      {"/missing.js", nullptr, nullptr},
      {"/empty", nullptr, nullptr},  // a folder is no file
      {"/empty/", nullptr, nullptr},
      {"/../secret.txt", nullptr, nullptr},
      {"/js/../../secret.txt", nullptr, nullptr},
      {"/js/../index.html", nullptr, nullptr},
      {"/./index.html", nullptr, nullptr},
      {"//index.html", nullptr, nullptr},
      {"/secret.txt", nullptr, nullptr},          // a link to a file outside
      {"/sibling/index.html", nullptr, nullptr},  // a link to a folder beside it
  };
  for (const std::string& folder : {web.string(), (scratch / "link-to-web").string()}) {
    auto scheme = desktophost::appScheme(folder);
    for (const auto& c : cases) {
      SCOPED_TRACE(folder + " " + c.path);
      auto found = scheme.resource("app", c.path);
      if (!c.body) {
        EXPECT_FALSE(found);
        continue;
      }
      ASSERT_TRUE(found);
      EXPECT_EQ(std::string(found->body), c.body);
      EXPECT_EQ(found->type, c.type);
      EXPECT_TRUE(found->owner);
    }
    EXPECT_FALSE(scheme.resource("app", std::string("/index.html\0.js", 14)));
  }

  // Each request reads the file again; a body already served stays as it was.
  auto scheme = desktophost::appScheme(web.string());
  auto before = scheme.resource("app", "/index.html");
  write(web / "index.html", "<p>two</p>");
  auto after = scheme.resource("app", "/index.html");
  ASSERT_TRUE(before && after);
  EXPECT_EQ(std::string(before->body), "<p>one</p>");
  EXPECT_EQ(std::string(after->body), "<p>two</p>");

  // A folder that is gone serves nothing, nor does one that never was.
  EXPECT_FALSE(desktophost::appScheme((scratch / "none").string()).resource("app", "/index.html"));
}

}  // namespace
