// The notification permission in the desktop app: the platform's prompt as a
// dialog the first time, answered both ways, the answer kept across launches,
// and the page's Notification object (the page script's, the engine's being
// removed) on the same state and center at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AppProcess.h"
#include "GtkTestSupport.h"

namespace desktoptest {
namespace {

using Json = nlohmann::json;

// Gives the JSON after the first line logged under `name`. The cut is made after the name, not
// after the space: for "done" it starts at 13 + 4 = 17 and leaves " true", whose leading blank the
// parser skips. A timeout gives no value, while text that isn't JSON gives a discarded value
// instead of an exception, so a bare truth check proves that the line came and nothing about what
// it says.
std::optional<Json> reported(AppProcess& app, const std::string& name, double seconds) {
  auto line = app.waitForPrefix("[log] [test] " + name + " ", seconds);
  if (!line) return std::nullopt;
  return Json::parse(line->substr(std::string("[log] [test] ").size() + name.size()), nullptr, false);
}

// Counts the lines read so far and doesn't wait, so it means something once the page has logged
// "done".
int dialogs(AppProcess& app) {
  int n = 0;
  for (const auto& line : app.lines()) n += line.rfind("[kestrane] dialog: ", 0) == 0;
  return n;
}

TEST(AppPermission, ThePromptIsAnsweredBothWaysAndTheAnswerIsKeptAcrossLaunches) {
  PageServer server;
  server.page("/permission.html", R"(<meta charset="utf-8"><script>
const report = (name, value) => console.log('[test] ' + name + ' ' + JSON.stringify(value));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  while (!(window.IOSNative && window.__kestraneVersion !== undefined)) await sleep(50);
  while (window.__kestraneNotificationPermission === undefined) await sleep(50);  // the attach-time report
  report('initial', IOSNative.notificationPermission());
  window.__kestraneNotificationPermission = undefined;
  IOSNative.requestNotificationPermission();
  while (!['granted', 'denied'].includes(window.__kestraneNotificationPermission)) await sleep(50);
  report('answer', IOSNative.notificationPermission());
  // The page's Notification: the page script's fallback, whose permission
  // follows the native one; what it shows goes to the same center.
  report('page-notification', {permission: Notification.permission, native: Notification.toString().includes('[native code]')});
  new Notification('page-title', {body: 'via the page Notification'});
  await sleep(500);
  report('done', true);
})();
</script>)");
  struct Case {
    const char* answer;
    const char* state;
  };
  const std::vector<Case> cases = {{"Allow", "granted"}, {"@close", "denied"}};  // @close: the cancel response
  std::vector<std::string> states;
  std::vector<std::unique_ptr<AppProcess>> first;
  // Both launches start before either is checked, so they run side by side. Each has a state
  // folder of its own, since the second round reads back the answer left there.
  for (const auto& c : cases) {
    states.push_back(freshDirectory("permission"));
    first.push_back(std::make_unique<AppProcess>(
        std::vector<std::string>{"--url", server.origin() + "/permission.html", "--state", states.back(), "--console",
                                 "--answer-dialog", c.answer, "--exit-after", "40"}));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].answer);
    AppProcess& app = *first[i];
    // A timeout yields an empty optional, which equals no Json, so a missing line fails here as a
    // wrong value does.
    EXPECT_EQ(reported(app, "initial", 30), Json("default")) << app.transcript();
    EXPECT_EQ(reported(app, "answer", 15), Json(cases[i].state)) << app.transcript();
    // In step with the answer at once, in the same document.
    EXPECT_EQ(reported(app, "page-notification", 10), (Json{{"permission", cases[i].state}, {"native", false}}))
        << app.transcript();
    ASSERT_TRUE(reported(app, "done", 10)) << app.transcript();
    EXPECT_EQ(dialogs(app), 1);
    // Ends this process before the second round starts another on the same state folder.
    app.stop();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string("next launch after ") + cases[i].answer);
    const bool granted = std::string(cases[i].state) == "granted";
    // No --answer-dialog this time: the state must come from the folder alone, already in the
    // "initial" report, before the page asks again.
    AppProcess app(
        {"--url", server.origin() + "/permission.html", "--state", states[i], "--console", "--exit-after", "40"});
    EXPECT_EQ(reported(app, "initial", 30), Json(cases[i].state)) << app.transcript();
    EXPECT_EQ(reported(app, "answer", 15), Json(cases[i].state)) << app.transcript();
    EXPECT_EQ(reported(app, "page-notification", 10), (Json{{"permission", cases[i].state}, {"native", false}}))
        << app.transcript();
    ASSERT_TRUE(reported(app, "done", 15)) << app.transcript();
    // The page does request the permission again, but a kept answer, granted or denied, settles it
    // without a dialog.
    EXPECT_EQ(dialogs(app), 0);
    // The page makes its Notification in both cases and logs "done" 500 ms later, so after a
    // denial the line must be absent.
    bool shown = false;
    for (const auto& line : app.lines())
      shown |= line.rfind("[kestrane] notification: page-title | via the page Notification", 0) == 0;
    EXPECT_EQ(shown, granted);
  }
}

}  // namespace
}  // namespace desktoptest
