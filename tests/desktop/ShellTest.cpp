// The shell around the bridge in real WebKitGTK: its window, and when the web
// application's first document loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "App/bridge/KestranePlatformNative.h"
#include "GtkTestSupport.h"
#include "TestPlatform.h"
#include "hosts/desktop/NavigationPolicy.h"
#include "hosts/desktop/Shell.h"
#include "tests/support/TempDir.h"

namespace desktoptest {
namespace {

struct ShellTest : ::testing::Test {
  testsupport::TempDir dir{"kestrane-shell"};
  PageServer server;
  GtkApplication* app = application();
  desktophost::DesktopPlatform built;
  std::shared_ptr<TestCenter> center;

  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(app);
    built = desktophost::makeDesktopPlatform(testPlatformOptions(dir.path()));
    center = std::make_shared<TestCenter>(built.platform->notificationCenter, built.platform->mainQueue);
    built.platform->notificationCenter = center;
  }
  // One for the process: windows of an application may be made only once it
  // has started up, and its name stays exported on the bus.
  static GtkApplication* application() {
    static GtkApplication* made = [] {
      auto* a = gtk_application_new("com.kestrane.ShellTest", G_APPLICATION_NON_UNIQUE);
      if (!g_application_register(G_APPLICATION(a), nullptr, nullptr)) g_clear_object(&a);
      return a;
    }();
    return made;
  }

  std::shared_ptr<desktophost::Shell> makeShell(const std::string& startURL, double noBridgeLoadDelay = 13) {
    desktophost::ShellOptions options;
    options.startURL = startURL;
    options.origins = desktophost::applicationOrigins(startURL, {}, {});
    options.noBridgeLoadDelay = noBridgeLoadDelay;
    desktophost::ShellServices services;
    services.app = app;
    services.engine = &engine();
    services.platform = built.platform;
    services.application = built.application;
    return std::make_shared<desktophost::Shell>(std::move(options), std::move(services));
  }
};

// The first document must start with the bridge and the permission it was told
// at attach, however late the center answers and in whatever order: the start
// URL waits for the bridge's kept report, not for an answer of its own.
TEST_F(ShellTest, TheFirstDocumentStartsWithThePageScriptAndTheKeptPermission) {
  server.page("/start.html", R"(<script>
document.title = JSON.stringify([typeof window.IOSNative,
                                 window.IOSNative ? IOSNative.notificationPermission() : null]);
</script>)");
  using Order = TestCenter::Order;
  struct Case {
    std::int64_t status;
    Order order;  // which held answer goes first
    const char* title;
  } cases[] = {
      {platform::UNAuthorizationStatusAuthorized, Order::FirstAsked, R"(["object","granted"])"},
      {platform::UNAuthorizationStatusDenied, Order::FirstAsked, R"(["object","denied"])"},
      {platform::UNAuthorizationStatusAuthorized, Order::LastAsked, R"(["object","granted"])"},
      {platform::UNAuthorizationStatusDenied, Order::LastAsked, R"(["object","denied"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + (c.order == Order::LastAsked ? ", last asked first" : ""));
    center->status = c.status;
    auto shell = makeShell(server.origin() + "/start.html");
    shell->show();
    auto bridge = std::make_shared<kestrane::KestranePlatformNative>(built.platform);
    bridge->attach(shell->webView());

    auto title = [&]() -> std::string {
      const char* t = webkit_web_view_get_title(shell->webView()->widget());
      return t ? t : "";
    };
    // Nothing loads while the bridge's answer is held.
    pumpFor(0.3);
    EXPECT_EQ(webkit_web_view_get_uri(shell->webView()->widget()), nullptr);
    // One answer at a time, each given time enough for a load it starts to finish.
    for (int i = 0; i < 6 && title().empty(); ++i) {
      center->releaseOne(c.order);
      pumpUntil([&] { return !title().empty(); }, 1.5);
    }
    EXPECT_EQ(title(), c.title);
    bridge.reset();
    center->held.clear();
  }
}

// A shell that goes before its window's signals, its start-URL fallback or the
// bridge's attach leaves nothing that still points at it.
TEST_F(ShellTest, AShellThatGoesTakesItsWindowAndHandlersAndItsLaterWorkDoesNothing) {
  server.page("/start.html", "<title>loaded</title>");
  auto shell = makeShell(server.origin() + "/start.html", 0.3);
  shell->show();
  std::shared_ptr<gtkp::GtkWebView> view = shell->webView();
  WebKitWebView* widget = WEBKIT_WEB_VIEW(g_object_ref(view->widget()));
  const volatile std::uintptr_t freedAddress = reinterpret_cast<std::uintptr_t>(shell.get());
  ASSERT_NE(g_signal_handler_find(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  reinterpret_cast<gpointer>(freedAddress)),
            0u);

  shell.reset();
  EXPECT_EQ(gtk_application_get_windows(app), nullptr);
  EXPECT_EQ(g_signal_handler_find(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  reinterpret_cast<gpointer>(freedAddress)),
            0u);
  // The bridge attaching to the view it kept, and the fallback's time passing.
  auto bridge = std::make_shared<kestrane::KestranePlatformNative>(built.platform);
  bridge->attach(view);
  while (center->releaseOne()) pumpFor(0.05);
  pumpFor(0.6);
  EXPECT_EQ(webkit_web_view_get_uri(widget), nullptr) << "the start URL loaded for a shell that is gone";
  bridge.reset();
  view.reset();
  g_object_unref(widget);
}

}  // namespace
}  // namespace desktoptest
