// The desktop app on a sound server the test starts: a change of the default
// sink reaches the system as a route change, which it logs.
#include <gtest/gtest.h>

#include "AppProcess.h"
#include "GtkTestSupport.h"
#include "SoundServer.h"

namespace desktoptest {
namespace {

// Both sinks exist before the app starts, so the changes of default further down are the only
// thing that moves the route.
TEST(AppAudio, ChangingTheDefaultSinkIsLoggedAsARouteChange) {
  SoundServer server;
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.addSink("speakers", "device.description=Speakers"));
  ASSERT_TRUE(server.addSink("phones", "device.description=Headphones device.form_factor=headphone"));
  // Set before the launch, so that choosing phones later is a real change whatever default the
  // server picked by itself.
  ASSERT_TRUE(server.pactl({"set-default-sink", "speakers"}));
  PageServer pages;
  pages.page("/ready.html", "<script>console.log('[test] ready')</script>");
  AppProcess app(
      {"--url", pages.origin() + "/ready.html", "--state", freshDirectory("audio"), "--console", "--exit-after", "40"});
  ASSERT_TRUE(app.waitForPrefix("[log] [test] ready", 30)) << app.transcript();

  ASSERT_TRUE(server.pactl({"set-default-sink", "phones"}));
  auto line = app.waitForPrefix("[iOS Audio] RouteChange", 10);
  ASSERT_TRUE(line) << app.transcript();
  // In each output the first part is the kind of port and the second the sink's
  // device.description: here both read Headphones, while the speakers sink below gives "Speaker:
  // Speakers".
  EXPECT_EQ(*line,
            "[iOS Audio] RouteChange (routeConfigurationChange) | Inputs: None | Outputs: [Headphones: Headphones]");
  EXPECT_TRUE(app.waitForPrefix("[iOS Audio] External output active; cleared speaker override", 5)) << app.transcript();

  ASSERT_TRUE(server.pactl({"set-default-sink", "speakers"}));
  // The whole line is matched because the route change to the phones, already printed, begins with
  // the same prefix.
  EXPECT_TRUE(app.waitForLine(
      [](const std::string& l) {
        return l == "[iOS Audio] RouteChange (routeConfigurationChange) | Inputs: None | Outputs: [Speaker: Speakers]";
      },
      10))
      << app.transcript();
  EXPECT_TRUE(app.waitForPrefix("[iOS Audio] Forced speakerphone (built-in speaker).", 5)) << app.transcript();
}

}  // namespace
}  // namespace desktoptest
