#include "Automation.h"

#include <cstdio>

namespace desktophost {

Automation::Automation(AutomationOptions options, platform::QueueRef mainQueue,
                       std::function<void(const std::string&)> note)
    : options_(std::move(options)),
      mainQueue_(std::move(mainQueue)),
      note_(std::move(note)),
      answers_(options_.dialogAnswers) {}

Automation::~Automation() {
  if (exitSource_) g_source_remove(exitSource_);
}

void Automation::armExit(std::function<void()> quit) {
  if (options_.exitAfter <= 0 || exitSource_) return;
  quit_ = std::move(quit);
  exitSource_ = g_timeout_add(
      static_cast<guint>(options_.exitAfter * 1000),
      +[](gpointer self) -> gboolean {
        auto* automation = static_cast<Automation*>(self);
        automation->exitSource_ = 0;
        automation->quit_();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Automation::dialogPresented(gtkp::PresentedDialog& dialog, const platform::AlertController* alert) {
  if (note_ && alert) {
    std::string line = "[kestrane] dialog: " + alert->title() + " | " + alert->message();
    for (const auto& action : alert->actions())
      line += " | " + action.title + " (" + platform::alertActionStyleName(action.style) + ")";
    note_(line);
  }
  if (options_.dialogHook) options_.dialogHook(dialog, alert);
  if (answers_.empty()) return;
  std::string answer = answers_.front();
  answers_.erase(answers_.begin());
  GtkWindow* target = dialog.window();
  // Looked up again when the answer is due: the dialog may have closed by then.
  mainQueue_->after(options_.answerDelay, [note = note_, answer, target] {
    for (gtkp::PresentedDialog* open : gtkp::presentedDialogs()) {
      if (open->window() != target) continue;
      if (answer == "@close") {
        open->requestClose();
      } else if (!open->chooseAction(answer) && note) {
        note("[kestrane] dialog has no action " + answer);
      }
      return;
    }
  });
}

bool Automation::recordOpened(const platform::URL& url) {
  if (options_.openedURLHook) options_.openedURLHook(url);
  if (!options_.openURLsTo) return options_.openNothing;
  if (FILE* f = std::fopen(options_.openURLsTo->c_str(), "a")) {
    std::fprintf(f, "%s\n", url.absoluteString().c_str());
    std::fclose(f);
  }
  return true;
}

}  // namespace desktophost
