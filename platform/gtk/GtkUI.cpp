#include "GtkUI.h"

#include <gio/gio.h>

#include <algorithm>

#include "GtkWebView.h"

namespace gtkp {

// ---- views ----

std::shared_ptr<platform::View> WidgetView::forWidget(GtkWidget* widget) {
  if (!widget) return nullptr;
  if (auto webView = GtkWebView::fromWidget(widget)) return webView;
  return std::make_shared<WidgetView>(widget);
}

std::vector<std::shared_ptr<platform::View>> WidgetView::subviews() {
  std::vector<std::shared_ptr<platform::View>> views;
  GtkWidget* widget = widget_.get();
  if (!widget) return views;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    views.push_back(forWidget(child));
  return views;
}

std::shared_ptr<platform::View> WindowRootController::view() {
  GtkWindow* window = window_.get();
  GtkWidget* child = window ? gtk_window_get_child(window) : nullptr;
  return child ? WidgetView::forWidget(child) : nullptr;
}

// ---- alert dialogs ----

namespace {

class AlertDialog;
std::vector<std::shared_ptr<AlertDialog>>& openDialogs() {
  static std::vector<std::shared_ptr<AlertDialog>> dialogs;
  return dialogs;
}
std::function<void(PresentedDialog&, const platform::AlertController*)>& dialogObserver() {
  static std::function<void(PresentedDialog&, const platform::AlertController*)> observer;
  return observer;
}

GtkTextDirection directionOf(const std::string& title, const std::string& message) {
  for (const std::string* text : {&title, &message}) {
    // The first strong character decides, as for a paragraph (Pango keeps this
    // rule under a deprecated name; GTK has no other public one).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    PangoDirection d = pango_find_base_dir(text->c_str(), -1);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (d == PANGO_DIRECTION_RTL) return GTK_TEXT_DIR_RTL;
    if (d == PANGO_DIRECTION_LTR) return GTK_TEXT_DIR_LTR;
  }
  return gtk_widget_get_default_direction();
}

class AlertDialog : public PresentedDialog, public std::enable_shared_from_this<AlertDialog> {
 public:
  AlertDialog(std::shared_ptr<platform::AlertController> alert, std::weak_ptr<PresentingController> presenter)
      : alert_(std::move(alert)), presenter_(std::move(presenter)) {}
  // The window's handlers and shortcut hold this dialog: they go with it.
  ~AlertDialog() override {
    if (GtkWindow* w = window_.get()) gtk_window_destroy(w);
  }

  void show(GtkWindow* parent) {
    const auto& actions = alert_->actions();
    for (std::size_t i = 0; i < actions.size(); ++i)
      if (actions[i].style == platform::AlertActionStyle::Cancel && !cancelIndex_) cancelIndex_ = i;
    const GtkTextDirection direction = directionOf(alert_->title(), alert_->message());

    GtkWidget* window = gtk_window_new();
    window_.reset(GTK_WINDOW(window));
    gtk_widget_add_css_class(window, "kestrane-alert");
    gtk_window_set_title(GTK_WINDOW(window), alert_->title().c_str());
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window), cancelIndex_.has_value());
    gtk_window_set_default_size(GTK_WINDOW(window), 340, -1);
    gtk_widget_set_direction(window, direction);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_direction(box, direction);
    for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                        gtk_widget_set_margin_end})
      margin(box, 20);

    if (!alert_->title().empty()) {
      GtkWidget* title = gtk_label_new(nullptr);
      g_autofree char* markup = g_markup_printf_escaped("<b><big>%s</big></b>", alert_->title().c_str());
      gtk_label_set_markup(GTK_LABEL(title), markup);
      gtk_label_set_wrap(GTK_LABEL(title), TRUE);
      gtk_label_set_justify(GTK_LABEL(title), GTK_JUSTIFY_CENTER);
      gtk_widget_set_direction(title, direction);
      gtk_box_append(GTK_BOX(box), title);
    }
    if (!alert_->message().empty()) {
      GtkWidget* message = gtk_label_new(alert_->message().c_str());
      gtk_label_set_wrap(GTK_LABEL(message), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(message), 42);
      gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
      gtk_widget_set_direction(message, direction);
      gtk_box_append(GTK_BOX(box), message);
    }

    // Two actions side by side, more stacked, as alerts lay them out.
    GtkWidget* buttons = gtk_box_new(actions.size() == 2 ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    gtk_widget_set_direction(buttons, direction);
    gtk_widget_set_margin_top(buttons, 8);
    for (std::size_t i = 0; i < actions.size(); ++i) {
      GtkWidget* button = gtk_button_new_with_label(actions[i].title.c_str());
      gtk_widget_set_direction(button, direction);
      gtk_widget_set_hexpand(button, TRUE);
      switch (actions[i].style) {
        case platform::AlertActionStyle::Cancel:
          gtk_widget_add_css_class(button, "kestrane-action-cancel");
          break;
        case platform::AlertActionStyle::Destructive:
          gtk_widget_add_css_class(button, "destructive-action");
          break;
        default:
          gtk_widget_add_css_class(button, "kestrane-action-default");
          break;
      }
      g_object_set_data(G_OBJECT(button), "kestrane-action-index", GSIZE_TO_POINTER(i));
      g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                         static_cast<AlertDialog*>(self)->choose(
                             GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "kestrane-action-index")));
                       }),
                       this);
      buttons_.push_back(button);
      gtk_box_append(GTK_BOX(buttons), button);
    }
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(GTK_WINDOW(window), box);

    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_callback_action_new(
                                                              +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                                                                static_cast<AlertDialog*>(self)->requestClose();
                                                                return TRUE;
                                                              },
                                                              this, nullptr)));
    gtk_widget_add_controller(window, shortcuts);
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                       auto* dialog = static_cast<AlertDialog*>(self);
                       if (dialog->cancelIndex_) dialog->choose(*dialog->cancelIndex_);
                       return TRUE;  // closing happens in choose(), or not at all
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(window));
  }

  GtkWindow* window() override { return window_.get(); }

  bool chooseAction(const std::string& title) override {
    const auto& actions = alert_->actions();
    for (std::size_t i = 0; i < actions.size() && i < buttons_.size(); ++i) {
      if (actions[i].title == title) {
        g_signal_emit_by_name(buttons_[i], "clicked");  // as a click does, at once
        return true;
      }
    }
    return false;
  }

  void requestClose() override {
    if (window_.get()) gtk_window_close(window_.get());
  }

  const platform::AlertController* alert() const { return alert_.get(); }

 private:
  void choose(std::size_t index) {
    if (closed_ || index >= alert_->actions().size()) return;
    closed_ = true;
    auto self = shared_from_this();  // alive to the end of this call
    std::function<void()> handler = alert_->actions()[index].handler;
    if (GtkWindow* w = window_.get()) gtk_window_destroy(w);
    auto& dialogs = openDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), self), dialogs.end());
    if (auto presenter = presenter_.lock()) presenter->presentedDidClose(alert_.get());
    if (handler) handler();
  }

  std::shared_ptr<platform::AlertController> alert_;
  std::weak_ptr<PresentingController> presenter_;
  WeakObject<GtkWindow> window_;
  std::vector<GtkWidget*> buttons_;
  std::optional<std::size_t> cancelIndex_;
  bool closed_ = false;
};

}  // namespace

void setDialogObserver(std::function<void(PresentedDialog&, const platform::AlertController*)> observer) {
  dialogObserver() = std::move(observer);
}

std::vector<PresentedDialog*> presentedDialogs() {
  std::vector<PresentedDialog*> result;
  for (auto& d : openDialogs()) result.push_back(d.get());
  return result;
}

void showAlertDialog(std::shared_ptr<platform::AlertController> alert, GtkWindow* parent) {
  if (!alert) return;
  auto dialog = std::make_shared<AlertDialog>(alert, std::weak_ptr<PresentingController>());
  openDialogs().push_back(dialog);
  dialog->show(parent);
  if (dialogObserver()) dialogObserver()(*dialog, alert.get());
}

// ---- presentation ----

void PresentingController::present(std::shared_ptr<platform::ViewController> controller, bool) {
  if (!controller) return;
  GtkWindow* parent = presentingWindow();
  if (presented_ || !parent) {
    g_warning("cannot present: %s", presented_ ? "already presenting" : "no window");
    return;
  }
  auto self = std::static_pointer_cast<PresentingController>(shared_from_this());
  if (controller->asAlertController()) {
    auto alert = std::static_pointer_cast<platform::AlertController>(controller);
    auto dialog = std::make_shared<AlertDialog>(alert, self);
    presented_ = controller;
    openDialogs().push_back(dialog);
    dialog->show(parent);
    if (dialogObserver()) dialogObserver()(*dialog, alert.get());
    return;
  }
  if (auto* modal = dynamic_cast<ModalDialogController*>(controller.get())) {
    presented_ = controller;
    modal->show(parent, self);
    return;
  }
  g_warning("cannot present a controller of this kind");
}

void PresentingController::presentedDidClose(const platform::ViewController* controller) {
  if (presented_.get() == controller) presented_.reset();
}

ModalDialogController::ModalDialogController(std::string title, GtkWidget* content)
    : title_(std::move(title)), content_(content ? GTK_WIDGET(g_object_ref_sink(content)) : nullptr) {}

ModalDialogController::~ModalDialogController() {
  if (content_) g_object_unref(content_);
  if (GtkWindow* w = window_.get()) gtk_window_destroy(w);
}

std::shared_ptr<platform::View> ModalDialogController::view() {
  GtkWindow* window = window_.get();
  GtkWidget* child = window ? gtk_window_get_child(window) : content_;
  return child ? WidgetView::forWidget(child) : nullptr;
}

void ModalDialogController::show(GtkWindow* parent, std::weak_ptr<PresentingController> presenter) {
  presenter_ = std::move(presenter);
  GtkWidget* window = gtk_window_new();
  window_.reset(GTK_WINDOW(window));
  gtk_window_set_title(GTK_WINDOW(window), title_.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  if (content_) {
    gtk_window_set_child(GTK_WINDOW(window), content_);
    g_object_unref(content_);
    content_ = nullptr;
  }
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     auto* controller = static_cast<ModalDialogController*>(self);
                     if (auto presenter = controller->presenter_.lock()) presenter->presentedDidClose(controller);
                     return FALSE;
                   }),
                   this);
  gtk_window_present(GTK_WINDOW(window));
}

void ModalDialogController::dismiss() {
  if (auto presenter = presenter_.lock()) presenter->presentedDidClose(this);
  if (GtkWindow* w = window_.get()) gtk_window_destroy(w);
}

// ---- windows and the application ----

std::vector<std::shared_ptr<platform::Window>> ShellScene::windows() {
  std::vector<std::shared_ptr<platform::Window>> result;
  for (auto& w : windows_)
    if (w->window()) result.push_back(w);
  return result;
}

void ShellApplication::openURL(const platform::URL& url, const platform::Json&) {
  if (opener_) opener_(url);
}

void openWithDefaultHandler(const platform::URL& url) {
  g_app_info_launch_default_for_uri_async(
      url.absoluteString().c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          g_message("no application opened the URL: %s", error ? error->message : "unknown error");
          g_clear_error(&error);
        }
      },
      nullptr);
}

}  // namespace gtkp
