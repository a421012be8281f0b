#include "SelfCheck.h"

#include <glib.h>

#include <memory>

#include "DemoApp.h"
#include "platform/linux/DesktopAudioSession.h"

namespace desktophost {

namespace {

constexpr const char* kPrefix = "[self-check] ";
constexpr double kTimeLimit = 90;  // seconds for the whole run

struct SelfCheckState {
  std::string screenshotPath;
  int passed = 0, failed = 0;
  bool notified = false, opened = false, finished = false;
  std::string openedURL;
};

void finish(const std::shared_ptr<SelfCheckState>& state, bool pageDone) {
  auto* host = desktophost::DesktopHost::running();
  if (!host || state->finished) return;
  state->finished = true;
  // Also used once the screenshot is written, after this function has returned.
  auto report = [state, host](bool ok, const std::string& name, const std::string& detail) {
    (ok ? state->passed : state->failed)++;
    host->note(std::string(kPrefix) + (ok ? "ok   " : "FAIL ") + name + ": " + detail);
  };
  if (!pageDone) report(false, "page", "the demo page did not finish within the time limit");
  report(state->notified, "notify reached the notification center",
         state->notified ? "delivered" : "nothing was delivered");
  report(state->opened && state->openedURL == "https://kestrane.example/self-check", "openUrl reached the URL opener",
         state->opened ? state->openedURL : "nothing was opened");
  auto* audio = dynamic_cast<linuxp::DesktopAudioSession*>(host->platform().audioSession.get());
  bool speaker = audio && audio->portOverride() == platform::AudioPortOverride::Speaker &&
                 audio->category() == platform::AVAudioSessionCategoryPlayAndRecord;
  report(speaker, "setAudioRoute reached the audio session",
         audio
             ? audio->category() + (audio->portOverride() == platform::AudioPortOverride::Speaker ? ", speaker override"
                                                                                                  : ", no override")
             : "no audio session");

  // The route: the sound server's where one runs, else the built-in speaker.
  auto route = host->platform().audioSession->currentRoute();
  std::string outputs;
  for (const auto& port : route.outputs) outputs += "[" + port.portType + ": " + port.portName + "]";
  report(!route.outputs.empty(), "audio route", outputs.empty() ? "no output" : outputs);

  host->saveScreenshot(state->screenshotPath, [state, host, report](bool saved) {
    report(saved, "screenshot", saved ? state->screenshotPath : "could not be saved");
    host->note(std::string(kPrefix) + "summary: " + std::to_string(state->passed) + " passed, " +
               std::to_string(state->failed) + " failed");
    host->quit(state->failed == 0 ? 0 : 1);
  });
}

}  // namespace

void prepareSelfCheck(HostOptions& options, AutomationOptions& automation, const std::string& screenshotPath) {
  auto state = std::make_shared<SelfCheckState>();
  state->screenshotPath = screenshotPath;
  options.startURL = std::string(demoStartURL) + "#self-check";
  options.console = true;
  // Opened URLs are seen by the check, never handed to a browser, nor written anywhere.
  automation.openNothing = true;
  automation.openedURLHook = [state](const platform::URL& url) {
    state->opened = true;
    state->openedURL = url.absoluteString();
  };
  automation.notificationHook = [state](const platform::NotificationRequest& request) {
    if (request.content.title == "Kestrane self-check") state->notified = true;
  };
  // The notification prompt is answered "Allow".
  automation.dialogAnswers.insert(automation.dialogAnswers.begin(), "Allow");
  automation.consoleHook = [state](const gtkp::ConsoleMessage& message) {
    const std::string& text = message.text;
    if (text.rfind(kPrefix, 0) != 0) return;
    std::string rest = text.substr(std::char_traits<char>::length(kPrefix));
    if (rest.rfind("ok", 0) == 0) state->passed++;
    if (rest.rfind("FAIL", 0) == 0) state->failed++;
    if (rest == "done") {
      // Deliveries and the audio route arrive through queues; give them a moment.
      auto* host = desktophost::DesktopHost::running();
      if (host) host->platform().mainQueue->after(1.0, [state] { finish(state, true); });
    }
  };
  automation.exitAfter = 0;
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kTimeLimit),
      +[](gpointer p) -> gboolean {
        finish(*static_cast<std::shared_ptr<SelfCheckState>*>(p), false);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<SelfCheckState>(state),
      +[](gpointer p) { delete static_cast<std::shared_ptr<SelfCheckState>*>(p); });
}

}  // namespace desktophost
