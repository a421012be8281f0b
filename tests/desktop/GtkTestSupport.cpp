/*
 * Runs GTK and WebKit inside the test process and drives them from the test's own thread. Waiting
 * is done by turning the default main context in pumpUntil, so page loads, script results and
 * window teardown progress only while a test pumps. TestWindow builds on that to load, click and
 * evaluate in a view of the shared engine. PageServer answers from its own thread and guards its
 * pages with a mutex. main initialises GTK before a test can reach the engine.
 */
#include "GtkTestSupport.h"

#include <thread>

// Last: Xlib's macros (None, Status) would clash with the headers above.
#include <gdk/x11/gdkx.h>

namespace desktoptest {

// The condition is tested before the first iteration, so one that already holds dispatches
// nothing. The deadline is looked at only between iterations; a callback that blocks can overrun
// it.
bool pumpUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    // The iteration does not block, since a blocking one could sleep past the deadline with no
    // event to wake it. The short sleep comes only when nothing was dispatched, which keeps an
    // idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

// Created on the first call and never deleted, so no engine teardown runs during static
// destruction at exit.
gtkp::WebEngine& engine() {
  static gtkp::WebEngine* e = [] {
    gtkp::WebEngineOptions options;
    options.extensionDirectory = KESTRANE_BINARY_DIR "/web-extensions";
    options.forwardConsole = true;
    return new gtkp::WebEngine(options);
  }();
  return *e;
}

TestWindow::TestWindow() {
  window = GTK_WINDOW(gtk_window_new());
  // Holds a reference of its own, so the pointer stays valid through gtk_window_destroy until the
  // destructor's unref.
  g_object_ref_sink(window);
  gtk_window_set_default_size(window, 640, 480);
  view = engine().makeWebView();
  view->setConsoleObserver([](const gtkp::ConsoleMessage& m) {
    if (m.level == gtkp::ConsoleMessage::Error)
      std::fprintf(stderr, "page: %s (%s:%u)\n", m.text.c_str(), m.sourceId.c_str(), m.line);
  });
  gtk_window_set_child(window, GTK_WIDGET(view->widget()));
  gtk_window_present(window);
}

TestWindow::~TestWindow() {
  gtk_window_destroy(window);
  g_object_unref(window);
  // Gives the main context a moment to run what the teardown queued before the next test starts.
  pumpFor(0.05);
}

bool TestWindow::load(const std::string& uri, double seconds) {
  bool finished = false;
  // The handler writes to a local of this call, so it must be disconnected before returning, after
  // a timeout too.
  gulong id = g_signal_connect(view->widget(), "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                 // WebKit also emits this event after a failed load, so true means
                                 // the load ended, not that it succeeded.
                                 if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                               }),
                               &finished);
  view->load(uri);
  bool ok = pumpUntil([&] { return finished; }, seconds);
  g_signal_handler_disconnect(view->widget(), id);
  return ok;
}

bool TestWindow::canClick() {
  g_autofree char* xdotool = g_find_program_in_path("xdotool");
  return xdotool != nullptr;
}

bool TestWindow::click(int x, int y) {
  g_autofree char* xdotool = g_find_program_in_path("xdotool");
  graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0), at;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!xdotool || !GDK_IS_X11_SURFACE(surface) ||
      !gtk_widget_compute_point(GTK_WIDGET(view->widget()), GTK_WIDGET(window), &zero, &at))
    return false;
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
  const std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
  // Page coordinates become surface coordinates: the view's offset in the window plus the surface
  // transform. With a view at (0, 0) and a transform of (12, 12), click(100, 50) goes to (112,
  // 62).
  const std::string px = std::to_string(static_cast<int>(at.x + dx) + x);
  const std::string py = std::to_string(static_cast<int>(at.y + dy) + y);
  // No --sync: it waits for a move even when the pointer is there already.
  const char* argv[] = {xdotool, "mousemove", "--window", xid.c_str(), px.c_str(), py.c_str(), "click", "1", nullptr};
  gint status = -1;
  return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                      &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

std::string TestWindow::eval(const std::string& script, double seconds) {
  struct Result {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may run after a timeout has already returned from here.
  auto result = std::make_shared<Result>();
  // call_async_javascript_function awaits a promise the body returns.
  std::string body = "return (async () => { const v = await (" + script +
                     "); return JSON.stringify(v === undefined ? null : v); })();";
  webkit_web_view_call_async_javascript_function(
      view->widget(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes back the heap-allocated pointer passed as user data, so it is freed on both the
        // error and the value path.
        std::unique_ptr<std::shared_ptr<Result>> holder(static_cast<std::shared_ptr<Result>*>(data));
        Result& r = **holder;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          r.text = std::string("<error: ") + (error ? error->message : "?") + ">";
          g_clear_error(&error);
        } else {
          char* s = jsc_value_to_string(value);
          r.text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        r.done = true;
      },
      new std::shared_ptr<Result>(result));
  if (!pumpUntil([&] { return result->done; }, seconds)) return "<timeout>";
  return result->text;
}

PageServer::PageServer() {
  server_.set_keep_alive_max_count(1);
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    platform::MutexLock lock(mutex_);
    auto it = pages_.find(request.path);
    if (it == pages_.end()) {
      response.status = 404;
      return;
    }
    for (const auto& [name, value] : it->second.headers) response.set_header(name, value);
    response.set_content(it->second.html, "text/html; charset=utf-8");
  });
  // Binding happens before the thread starts, so origin() has its port once the constructor
  // returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

PageServer::~PageServer() {
  // Must precede the join: the thread ends only when listening does.
  server_.stop();
  thread_.join();
}

void PageServer::page(const std::string& path, const std::string& html,
                      std::vector<std::pair<std::string, std::string>> headers) {
  platform::MutexLock lock(mutex_);
  pages_[path] = Page{html, std::move(headers)};
}

// The pointer goes into the messages vector, so a message recorded later can invalidate it.
const platform::ScriptMessage* Recorder::from(const std::string& label) const {
  for (const auto& m : messages)
    if (m.body.is_object() && m.body.value("from", "") == label) return &m;
  return nullptr;
}

bool nameOwned(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Waits at most two seconds; a failed call gives no reply and counts as not owned.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace desktoptest

int main(int argc, char** argv) {
  gtk_init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
