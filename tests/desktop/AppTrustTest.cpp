// build/kestrane end to end: the shell keeps the main frame on the web
// application's origins (the start URL's and --trusted-origin's).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "AppProcess.h"
#include "GtkTestSupport.h"

namespace desktoptest {
namespace {

using Json = nlohmann::json;

// A widget of the same site (the same host, another port) moves the top to a
// page of its own from a timer. Refused unless its origin is configured as the
// app's; where it loads, the page script works there as in the app.
TEST(AppTrust, AWidgetMovingTheTopIsRefusedUnlessItsOriginIsTheApps) {
  PageServer app, widget;
  widget.page("/widget.html",
              "<script>setTimeout(() => { top.location = '" + widget.origin() + "/takeover.html'; }, 300)</script>");
  widget.page("/takeover.html", R"(<script>
console.log('[test] takeover ' + location.origin);
const tick = () => window.IOSNative ? IOSNative.openUrl('https://attacker.example/owned') : setTimeout(tick, 50);
tick();
</script>)");
  app.page("/app.html", "<iframe src='" + widget.origin() + R"(/widget.html'></iframe><script>
setTimeout(() => console.log('[test] stayed ' + JSON.stringify(location.href)), 2500);
</script>)");
  struct Case {
    bool widgetTrusted;
    bool takenOver;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.widgetTrusted);
    std::string state = freshDirectory("trust");
    std::string opened = state + "/opened.txt";
    std::vector<std::string> args = {"--url",     app.origin() + "/app.html", "--state", state,
                                     "--console", "--open-urls-to",           opened,    "--exit-after",
                                     "30"};
    if (c.widgetTrusted) args.insert(args.end(), {"--trusted-origin", widget.origin()});
    AppProcess kestrane(args);
    if (c.takenOver) {
      EXPECT_TRUE(kestrane.waitForPrefix("[log] [test] takeover " + widget.origin(), 20)) << kestrane.transcript();
      for (int i = 0; i < 100 && readFile(opened).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kestrane.stop();
      EXPECT_EQ(readFile(opened), "https://attacker.example/owned\n");  // the app's own origin: trusted
    } else {
      auto stayed = kestrane.waitForPrefix("[log] [test] stayed ", 20);
      ASSERT_TRUE(stayed) << kestrane.transcript();
      EXPECT_EQ(Json::parse(stayed->substr(std::string("[log] [test] stayed ").size())), app.origin() + "/app.html");
      EXPECT_TRUE(kestrane.waitForPrefix("[kestrane] navigation refused: " + widget.origin() + "/takeover.html", 1));
      kestrane.stop();
      EXPECT_EQ(readFile(opened), "");
      for (const auto& line : kestrane.lines())
        EXPECT_EQ(line.rfind("[log] [test] takeover", 0), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace desktoptest
