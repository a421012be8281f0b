// GTK 4 windows and widget trees as the platform's scenes, windows, view
// controllers and views; alerts and modal dialogs as presented controllers.
//
// Contract (platform/UIKit.h), and how this host keeps it:
//  - Main thread only. Adapters hold their GTK objects weakly: a destroyed
//    window has no root controller; a destroyed widget has no subviews.
//  - The application has one window scene holding the shell's windows, in the
//    order they were made. A window is key while GTK reports it active.
//  - A window's root controller's view is the window's child widget; subviews
//    are a widget's children in GTK's order (drawn first = back first). A
//    WebKitWebView made by the WebEngine is a platform web view.
//  - `present` shows an AlertController as a modal GTK dialog over the
//    presenting controller's window, or a ModalDialogController's window as a
//    modal window. A controller that is already presenting refuses a second
//    presentation, as UIKit does. The presented controller is there until the
//    dialog closes.
//  - An alert's buttons are its actions in order; choosing one closes the dialog
//    first and then runs the action's handler. The cancel action is the dialog's
//    cancel response: Escape and the window's close button choose it; without a
//    cancel action the dialog can only be closed by choosing an action.
//    Right-to-left text lays the dialog out right to left.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace gtkp {

// Keeps a GObject pointer that turns null when the object is finalized.
template <typename T>
class WeakObject {
 public:
  explicit WeakObject(T* object = nullptr) { reset(object); }
  ~WeakObject() { reset(nullptr); }
  WeakObject(const WeakObject&) = delete;
  WeakObject& operator=(const WeakObject&) = delete;
  void reset(T* object) {
    if (object_) g_object_remove_weak_pointer(G_OBJECT(object_), reinterpret_cast<gpointer*>(&object_));
    object_ = object;
    if (object_) g_object_add_weak_pointer(G_OBJECT(object_), reinterpret_cast<gpointer*>(&object_));
  }
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

class WidgetView : public platform::View {
 public:
  // The web view adapter for a web-view widget, otherwise a plain widget view.
  static std::shared_ptr<platform::View> forWidget(GtkWidget* widget);
  explicit WidgetView(GtkWidget* widget) : widget_(widget) {}
  std::vector<std::shared_ptr<platform::View>> subviews() override;
  GtkWidget* widget() const { return widget_.get(); }

 private:
  WeakObject<GtkWidget> widget_;
};

// What a presented dialog of this host offers to automation and tests.
class PresentedDialog {
 public:
  virtual ~PresentedDialog() = default;
  virtual GtkWindow* window() = 0;
  // Clicks the button of the first action with that title; false when none.
  virtual bool chooseAction(const std::string& title) = 0;
  // Asks the dialog to close, as Escape or the window's close button do.
  virtual void requestClose() = 0;
};

// A controller that can present alerts and modal dialogs over a GTK window.
class PresentingController : public platform::ViewController {
 public:
  std::shared_ptr<platform::ViewController> presentedViewController() override { return presented_; }
  void present(std::shared_ptr<platform::ViewController> controller, bool animated) override;
  // The window that dialogs presented by this controller sit over.
  virtual GtkWindow* presentingWindow() = 0;

  // Called once a presented controller's dialog has closed.
  void presentedDidClose(const platform::ViewController* controller);

 private:
  std::shared_ptr<platform::ViewController> presented_;
};

class WindowRootController : public PresentingController {
 public:
  explicit WindowRootController(GtkWindow* window) : window_(window) {}
  std::shared_ptr<platform::View> view() override;
  GtkWindow* presentingWindow() override { return window_.get(); }

 private:
  WeakObject<GtkWindow> window_;
};

// A modal window of the host's own (a prompt of the platform, a sheet) as a
// presentable controller. `content` is its child widget.
class ModalDialogController : public PresentingController {
 public:
  ModalDialogController(std::string title, GtkWidget* content);
  ~ModalDialogController() override;
  std::shared_ptr<platform::View> view() override;
  GtkWindow* presentingWindow() override { return window_.get(); }
  // Closes the window; the presenter forgets it.
  void dismiss();

 private:
  friend class PresentingController;
  void show(GtkWindow* parent, std::weak_ptr<PresentingController> presenter);
  std::string title_;
  GtkWidget* content_;  // strong until shown
  WeakObject<GtkWindow> window_;
  std::weak_ptr<PresentingController> presenter_;
};

class ShellWindow : public platform::Window {
 public:
  explicit ShellWindow(GtkWindow* window) : window_(window), root_(std::make_shared<WindowRootController>(window)) {}
  std::shared_ptr<platform::ViewController> rootViewController() override { return window_.get() ? root_ : nullptr; }
  bool isKeyWindow() override { return window_.get() && gtk_window_is_active(window_.get()); }
  GtkWindow* window() const { return window_.get(); }

 private:
  WeakObject<GtkWindow> window_;
  std::shared_ptr<WindowRootController> root_;
};

class ShellScene : public platform::Scene {
 public:
  bool isWindowScene() override { return true; }
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  void addWindow(std::shared_ptr<ShellWindow> window) { windows_.push_back(std::move(window)); }

 private:
  std::vector<std::shared_ptr<ShellWindow>> windows_;
};

class ShellApplication : public platform::Application {
 public:
  // `opener` opens a URL outside the app.
  explicit ShellApplication(std::function<void(const platform::URL&)> opener) : opener_(std::move(opener)) {}
  std::vector<std::shared_ptr<platform::Scene>> connectedScenes() override { return {scene_}; }
  std::vector<std::shared_ptr<platform::Window>> windows() override { return scene_->windows(); }
  void openURL(const platform::URL& url, const platform::Json& options) override;
  ShellScene& scene() { return *scene_; }

 private:
  std::function<void(const platform::URL&)> opener_;
  std::shared_ptr<ShellScene> scene_ = std::make_shared<ShellScene>();
};

// Opens a URL with GIO's default handler for its scheme (no shell involved);
// failures are not reported.
void openWithDefaultHandler(const platform::URL& url);

// A dialog outside the app's controllers (the platform's own prompts): shown
// over `parent`, modal; the alert's actions answer it as in a presented alert.
void showAlertDialog(std::shared_ptr<platform::AlertController> alert, GtkWindow* parent);

// Observes every dialog this host presents (automation, tests). One observer.
void setDialogObserver(std::function<void(PresentedDialog&, const platform::AlertController*)> observer);
// The dialogs on screen now, oldest first.
std::vector<PresentedDialog*> presentedDialogs();

}  // namespace gtkp
