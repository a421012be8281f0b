// In-process GTK/WebKitGTK test support: one GTK initialisation and one web
// engine (loading the real web-process extension) per test process, a main
// loop pumped until a condition holds, pages served over loopback HTTP, and a
// script-message recorder.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/gtk/GtkWebView.h"

namespace desktoptest {

// Runs the default main context until `done` holds or `seconds` pass; the result of `done`.
bool pumpUntil(const std::function<bool()>& done, double seconds);
// Whether a process owns the bus name `name` on the session bus.
bool nameOwned(const char* name);
// Runs the default main context for `seconds`.
void pumpFor(double seconds);

gtkp::WebEngine& engine();

// A web view made by the engine in a window of its own, shown.
struct TestWindow {
  TestWindow();
  ~TestWindow();
  GtkWindow* window = nullptr;
  std::shared_ptr<gtkp::GtkWebView> view;
  // Loads `uri` and waits for the load to finish.
  bool load(const std::string& uri, double seconds = 20);
  // A real click of the mouse at (x, y) of the page, typed into the display
  // with XTEST (xdotool), so that the engine sees the user's input in whichever
  // frame is there. canClick: whether xdotool is there to do it.
  static bool canClick();
  bool click(int x, int y);
  // Evaluates `script` in the main frame's page world and returns the JSON text
  // of its value (a promise is awaited); "<error: ...>" when it throws.
  std::string eval(const std::string& script, double seconds = 10);
};

struct Recorder : platform::ScriptMessageHandler {
  std::vector<platform::ScriptMessage> messages;
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) override {
    messages.push_back(message);
  }
  // The message whose body has "from" == label, or null.
  const platform::ScriptMessage* from(const std::string& label) const;
};

// Pages over plain HTTP on 127.0.0.1, each server its own origin. Connections
// are closed after each answer, so the server stops at once.
class PageServer {
 public:
  PageServer();
  ~PageServer();
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // `headers` go with the page's answer (name, value), beside its type.
  void page(const std::string& path, const std::string& html,
            std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  platform::Mutex mutex_;
  struct Page {
    std::string html;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::map<std::string, Page> pages_ GUARDED_BY(mutex_);
};

}  // namespace desktoptest
