// Automation of the desktop app, for its self-check, the tests of the shell and
// the benchmarks: a run that quits by itself, dialogs answered in order, opened
// URLs recorded instead of opened, a preset notification permission, and
// observers of what reached the desktop. None of it is a product setting.
//
// Main thread only.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/gtk/GtkUI.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/DesktopNotificationCenter.h"

namespace desktophost {

struct AutomationOptions {
  double exitAfter = 0;                   // quit after this many seconds; 0: run until closed
  std::optional<std::string> openURLsTo;  // record opened URLs in this file instead of opening them
  bool openNothing = false;               // no URL is opened (the observer below still sees each)
  // Replaces the kept notification authorization status at start.
  linuxp::NotificationPermissionPreset notificationPermission = linuxp::NotificationPermissionPreset::Kept;
  // Answers for the dialogs shown, in order (an action's title, or "@close" for
  // the dialog's cancel response), each given after answerDelay seconds.
  std::vector<std::string> dialogAnswers;
  double answerDelay = 0.5;
  // Save a PNG of the window here once the page has loaded and quit (with
  // exitAfter: when that time is up, before quitting).
  std::optional<std::string> screenshot;
  // Observers.
  std::function<void(const gtkp::ConsoleMessage&)> consoleHook;
  std::function<void(const platform::URL&)> openedURLHook;
  std::function<void(const platform::NotificationRequest&)> notificationHook;
  std::function<void(gtkp::PresentedDialog&, const platform::AlertController*)> dialogHook;
};

class Automation {
 public:
  // `note` prints a host note (null: the console is off).
  Automation(AutomationOptions options, platform::QueueRef mainQueue, std::function<void(const std::string&)> note);
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  const AutomationOptions& options() const { return options_; }
  // Calls `quit` once exitAfter has passed, when it is set.
  void armExit(std::function<void()> quit);
  // A dialog was presented: the next given answer goes to it a moment later.
  void dialogPresented(gtkp::PresentedDialog& dialog, const platform::AlertController* alert);
  // A URL is to be opened outside: true when it was recorded (or held back) instead.
  bool recordOpened(const platform::URL& url);

 private:
  AutomationOptions options_;
  platform::QueueRef mainQueue_;
  std::function<void(const std::string&)> note_;
  std::vector<std::string> answers_;
  std::function<void()> quit_;
  guint exitSource_ = 0;
};

}  // namespace desktophost
