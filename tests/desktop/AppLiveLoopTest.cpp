// The desktop app as a web developer runs it: a web folder served from disk
// that reloads when a file changes, a screenshot of any page, one instance a
// data folder, and the host's dialog in the user's language.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "AppProcess.h"

namespace desktoptest {
namespace {

// Replaces the file's whole content, making its parent folders first because a stream does not
// create them. The temporary stream closes at the end of its statement, so the text is on disk
// before this returns.
void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Counts over everything the app has printed so far, comparing whole lines. The number therefore
// only grows, and callers take it before an action and look for a rise after it.
int count(AppProcess& app, const std::string& line) {
  int n = 0;
  for (const auto& l : app.lines()) n += l == line;
  return n;
}

// Waits up to `seconds` for the nth `line`.
bool waitForCount(AppProcess& app, const std::string& line, int n, double seconds) {
  // Succeeds at n or more, so a caller that wants exactly n has to count again after a pause.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (count(app, line) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A page in two files; each load says which script version it ran and whether
// the bridge was there (the folder is the app's own origin, trusted as a
// bundled one is).
void writeApp(const std::filesystem::path& web, const std::string& version) {
  // With the bridge present, typeof gives "object", so version v1 prints "[log] [test] loaded v1
  // object"; without it the line would end in "undefined" and match no expectation.
  write(web / "index.html", "<meta charset=utf-8><script src=js/app.js></script><p>app</p>");
  write(web / "js" / "app.js", "console.log('[test] loaded " + version + " ' + (typeof IOSNative));");
}

// All edits act on one running app and one folder, so each starts from what the earlier ones left
// behind.
TEST(AppLiveLoop, AChangedFileInTheWebFolderReloadsThePageAndHiddenFilesDoNot) {
  const std::filesystem::path web = freshDirectory("web-dir");
  writeApp(web, "v1");
  AppProcess app(
      {"--web-dir", web.string(), "--state", freshDirectory("web-dir-state"), "--console", "--exit-after", "90"});
  // The first load must be over before any edit, or a change could be picked up by that load
  // instead of causing a reload.
  ASSERT_TRUE(app.waitForLine([](const std::string& l) { return l == "[log] [test] loaded v1 object"; }, 30))
      << app.transcript();
  struct Edit {
    const char* what;
    std::function<void()> make;
    const char* load;  // the load line it leads to; null: none
  };
  // The order matters: the first edit moves the script to v2, which the later load lines name, and
  // the removal needs the stylesheet made just before it.
  const Edit edits[] = {
      {"a script rewritten", [&] { writeApp(web, "v2"); }, "[log] [test] loaded v2 object"},
      {"a file in a folder made after the start",
       [&] {
         write(web / "css" / "new" / "style.css", "p{}");
         std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the new folder is watched first
         write(web / "css" / "new" / "style.css", "p{color:red}");
       },
       "[log] [test] loaded v2 object"},
      {"a file removed", [&] { std::filesystem::remove(web / "css" / "new" / "style.css"); },
       "[log] [test] loaded v2 object"},
      {"an editor's swap file", [&] { write(web / ".index.html.swp", "x"); }, nullptr},
      {"a file in .git", [&] { write(web / ".git" / "index", "x"); }, nullptr},
      {"a backup", [&] { write(web / "index.html~", "x"); }, nullptr},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.what);
    const std::string expected = edit.load ? edit.load : "[log] [test] loaded v2 object";
    const int before = count(app, expected);
    // Both versions are counted, so an unwanted reload shows whichever script it ran.
    const int loadsBefore = count(app, "[log] [test] loaded v1 object") + count(app, "[log] [test] loaded v2 object");
    edit.make();
    if (edit.load) {
      EXPECT_TRUE(waitForCount(app, expected, before + 1, 20)) << app.transcript();
    } else {
      // That nothing happens can only be seen by waiting: the pause gives a wrong reload time to
      // print its line before the counts are compared.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(count(app, "[log] [test] loaded v1 object") + count(app, "[log] [test] loaded v2 object"), loadsBefore)
          << app.transcript();
    }
  }
  // One burst of writes is one reload.
  const int before = count(app, "[log] [test] loaded v3 object");
  // Each call writes two files, so this is ten writes in quick succession, all with the same text.
  for (int i = 0; i < 5; ++i) writeApp(web, "v3");
  EXPECT_TRUE(waitForCount(app, "[log] [test] loaded v3 object", before + 1, 20)) << app.transcript();
  // The wait above is content with one load or more; after this further pause the exact count
  // shows that no second reload followed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(count(app, "[log] [test] loaded v3 object"), before + 1) << app.transcript();
}

TEST(AppLiveLoop, AScreenshotOfAPlainPageIsWrittenOnceItHasLoaded) {
  const std::string folder = freshDirectory("screenshot");
  // %23 is an escaped #, giving the colour #00f; a bare # would end the data: URL's content and
  // begin its fragment.
  const std::string page = "data:text/html,<body style='background:%2300f'><p>plain</p>";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string file;
    int status;
    bool written;
  };
  // The first and last cases pass no --exit-after, so there the app has to end by itself once the
  // screenshot is written or has failed.
  const Case cases[] = {
      {"once loaded", {}, folder + "/loaded.png", 0, true},
      {"when --exit-after is up", {"--exit-after", "4"}, folder + "/exit-after.png", 0, true},
      {"into a folder that is not there", {}, folder + "/none/shot.png", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--url",        page,  "--state", freshDirectory("screenshot-state"),
                                     "--screenshot", c.file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // No extra environment entries; the flag is the one the forwarding tests name withErrors, so a
    // failure's transcript shows the error output too.
    AppProcess app(args, {{}, true});
    const auto status = app.waitForExit(45);
    ASSERT_TRUE(status) << app.transcript();
    EXPECT_EQ(*status, c.status) << app.transcript();
    const std::string png = readFile(c.file);
    // A PNG file starts with this fixed eight-byte signature. Comparing the test with c.written
    // also checks the failing case, where no such content may be found.
    EXPECT_EQ(png.rfind("\x89PNG\r\n\x1a\n", 0) == 0, c.written) << app.transcript();
  }
}

// The first instance must be up before the others start, so it is certain which one holds the
// folder. Each later one names the same folder in another spelling, which must not get it past the
// check.
TEST(AppLiveLoop, ASecondInstanceOnAHeldDataFolderSaysSoInOneLineAndExits1) {
  const std::string state = freshDirectory("held");
  const std::string page = "data:text/html,<script>console.log('[test] up')</script>";
  AppProcess first({"--url", page, "--state", state, "--console", "--exit-after", "60"});
  ASSERT_TRUE(first.waitForPrefix("[log] [test] up", 30)) << first.transcript();
  // Without a session bus (as under run-under-xvfb.sh) nothing else would keep them apart.
  for (const auto& folder : {state, state + "/", state + "/."}) {
    SCOPED_TRACE(folder);
    AppProcess second({"--url", page, "--state", folder, "--console"}, {{}, true});
    const auto status = second.waitForExit(30);
    ASSERT_TRUE(status) << second.transcript();
    EXPECT_EQ(*status, 1);
    std::vector<std::string> lines = second.lines();
    // Standard error is included and --console is on, so a single line also means that the page
    // never ran in the second instance.
    ASSERT_EQ(lines.size(), 1u) << second.transcript();
    EXPECT_EQ(lines[0].rfind("kestrane: another instance is running on the data folder ", 0), 0u) << lines[0];
  }
  // No exit status within half a second means the process is still running: the refused instances
  // did not disturb it.
  EXPECT_FALSE(first.waitForExit(0.5)) << "the first instance runs on";
  EXPECT_EQ(first.stop(), 0);
  // Once it has gone, the folder is free again.
  AppProcess third({"--url", page, "--state", state, "--console", "--exit-after", "3"});
  // Started only after stop() has returned a status, so the first process is gone and its hold on
  // the folder with it.
  EXPECT_TRUE(third.waitForPrefix("[log] [test] up", 30)) << third.transcript();
  EXPECT_EQ(third.waitForExit(30), 0) << third.transcript();
}

// The page posts three times in a row, so one note rather than three shows that it is not repeated
// for each message.
TEST(AppLiveLoop, APageOfNoOriginThatPostsIsToldOnceThatTheBridgeDoesNotAnswerIt) {
  const std::filesystem::path folder = freshDirectory("unheard");
  const std::string page = R"(<meta charset="utf-8"><script>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  while (!window.IOSNative) await sleep(50);
  for (let i = 0; i < 3; ++i) IOSNative.requestNotificationPermission();
  await sleep(1500);
  console.log('[test] posted');
})();
</script>)";
  write(folder / "file" / "index.html", page);
  write(folder / "web" / "index.html", page);
  const std::string note = "[kestrane] the bridge does not answer pages of no origin of their own (file:, data:): ";
  struct Case {
    const char* name;
    std::vector<std::string> where;
    int notes;
  };
  // The same page is used in both cases, and only the way it is served differs: opened as a file:
  // URL it earns the note, served through --web-dir it does not.
  const Case cases[] = {
      {"a file: page", {"--url", "file://" + (folder / "file" / "index.html").string()}, 1},
      {"the app's own folder", {"--web-dir", (folder / "web").string()}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.where;
    // From the app's own folder the requests are answered and may bring up the permission dialog,
    // so the reply to it is given in advance.
    for (const char* a : {"--console", "--exit-after", "40", "--answer-dialog", "@close"}) args.emplace_back(a);
    args.insert(args.end(), {"--state", freshDirectory("unheard-state")});
    AppProcess app(args);
    // The page waits 1.5 seconds between its last request and this line, so the notes are counted
    // after they have had time to appear.
    ASSERT_TRUE(app.waitForPrefix("[log] [test] posted", 30)) << app.transcript();
    int notes = 0;
    for (const auto& line : app.lines()) notes += line.rfind(note, 0) == 0;
    EXPECT_EQ(notes, c.notes) << app.transcript();
  }
}

// The page first waits for the reported permission, then clears it before asking, so its second
// loop can end only on a value set after the request.
TEST(AppTexts, ThePermissionDialogSpeaksTheUsersLanguage) {
  const std::filesystem::path web = freshDirectory("texts-web");
  write(web / "index.html", R"(<meta charset="utf-8"><script>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  while (window.__kestraneNotificationPermission === undefined) await sleep(50);
  window.__kestraneNotificationPermission = undefined;
  IOSNative.requestNotificationPermission();
  while (!['granted', 'denied'].includes(window.__kestraneNotificationPermission)) await sleep(50);
  console.log('[test] answer ' + IOSNative.notificationPermission());
})();
</script>)");
  // Only a probe: setlocale returns null when the locale is not installed, which would otherwise
  // look like a missing translation. The test's own process goes straight back to C, since the app
  // gets its language from its environment.
  ASSERT_TRUE(std::setlocale(LC_ALL, "ar_SA.UTF-8")) << "no ar_SA.UTF-8 locale: ./dev setup makes it";
  std::setlocale(LC_ALL, "C");
  const std::string arabic =
      "[kestrane] dialog: يرغب «Kestrane» في إرسال إشعارات إليك | قد تتضمن الإشعارات تنبيهات وأصواتًا وشارات على "
      "الأيقونة. | عدم السماح (cancel) | السماح (default)";
  const std::string english =
      "[kestrane] dialog: “Kestrane” Would Like to Send You Notifications | Notifications may include alerts, sounds "
      "and icon badges. | Don’t Allow (cancel) | Allow (default)";
  struct Case {
    std::vector<std::string> environment;
    // Refers to one of the two strings above, which must outlive the table.
    const std::string& dialog;
    const char* allow;
  };
  // Each row sets all four variables, so nothing inherited from the developer's shell decides the
  // language. The second row expects Arabic from LANGUAGE alone, although LANG is C.UTF-8.
  const Case cases[] = {
      {{"LANG=ar_SA.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}, arabic, "السماح"},
      {{"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=ar"}, arabic, "السماح"},
      {{"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}, english, "Allow"},
      {{"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}, english, "Allow"},
  };
  for (const auto& c : cases) {
    // Entries 0 and 3 are LANG and LANGUAGE, the two that differ between rows, so the rows have to
    // keep this order.
    SCOPED_TRACE(c.environment[0] + " " + c.environment[3]);
    AppProcess app({"--web-dir", web.string(), "--state", freshDirectory("texts-state"), "--console", "--answer-dialog",
                    c.allow, "--exit-after", "40"},
                   {c.environment, false});
    auto dialog = app.waitForPrefix("[kestrane] dialog: ", 30);
    ASSERT_TRUE(dialog) << app.transcript();
    // Comparing the full line covers the title, the message, and the order and role of both
    // buttons at once.
    EXPECT_EQ(*dialog, c.dialog);
    // The answer is given by the action's title in that language.
    EXPECT_TRUE(app.waitForPrefix("[log] [test] answer granted", 15)) << app.transcript();
  }
}

// --help speaks the user's language as the dialogs do (GLib's own words from
// its own catalogue), with this build's defaults inside the translated texts.
TEST(AppTexts, HelpSpeaksTheUsersLanguage) {
  ASSERT_TRUE(std::setlocale(LC_ALL, "ar_SA.UTF-8")) << "no ar_SA.UTF-8 locale: ./dev setup makes it";
  std::setlocale(LC_ALL, "C");
  struct Case {
    std::vector<std::string> environment;
    const char* summary;  // the first line of the summary
    const char* webDir;   // the start of --web-dir's help
    // Only the start can be fixed here, because the rest of the line depends on the build.
    const char* url;      // the start of --url's help, before the build's start URL
  };
  const Case cases[] = {
      {{"LANG=ar_SA.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="},
       "يعرض تطبيق الويب في نافذة، مع الجسر الأصلي (window.IOSNative).",
       "يقدّم هذا المجلد على أنه kestrane-app://app/",
       "تطبيق الويب الذي يُحمَّل (الافتراضي: "},
      {{"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=ar"},
       "يعرض تطبيق الويب في نافذة، مع الجسر الأصلي (window.IOSNative).",
       "يقدّم هذا المجلد على أنه kestrane-app://app/",
       "تطبيق الويب الذي يُحمَّل (الافتراضي: "},
      {{"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="},
       "Shows the web application in a window, with the native bridge (window.IOSNative).",
       "Serve this folder as kestrane-app://app/",
       "The web application to load (default: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment[0] + " " + c.environment[3]);
    AppProcess app({"--help"}, {c.environment, false});
    ASSERT_EQ(app.waitForExit(20), 0) << app.transcript();
    const auto lines = app.lines();
    // The summary has to be a line of its own, while the option texts below are compared only by
    // their beginning.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.summary), lines.end()) << app.transcript();
    // An option's line: its help, after the option and its argument.
    auto help = [&](const std::string& option) -> std::string {
      // Finds the line that begins with two spaces, the option and a space, then skips the
      // padding. For "--web-dir=DIR", 13 characters long, the search for the help text starts at
      // index 15, just after the option.
      for (const auto& line : lines)
        if (line.rfind("  " + option + " ", 0) == 0) return line.substr(line.find_first_not_of(' ', option.size() + 2));
      // An option that is not listed gives an empty text, which cannot begin with the expected
      // words, so the check on it fails.
      return "";
    };
    EXPECT_EQ(help("--web-dir=DIR").rfind(c.webDir, 0), 0u) << app.transcript();
    const std::string url = help("--url=URL");
    EXPECT_EQ(url.rfind(c.url, 0), 0u) << app.transcript();
    // The search starts behind the translated words, so the "://" it finds belongs to the default
    // URL. Both the offset and the search count bytes, which keeps this right for the Arabic text.
    const bool withDefault = url.find("://", std::string(c.url).size()) != std::string::npos;
    EXPECT_TRUE(withDefault) << "the build's start URL in --url's line: " << app.transcript();
  }
}

}  // namespace
}  // namespace desktoptest
