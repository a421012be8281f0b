// The GTK adapters: the main queue on the GLib main loop,
// widget trees as views, and alerts as GTK dialogs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "GtkTestSupport.h"
#include "platform/gtk/GtkQueues.h"
#include "platform/gtk/GtkUI.h"

namespace desktoptest {
namespace {

TEST(MainLoopQueue, NeverRunsInsideTheCallAndKeepsPostingOrderForEqualDueTimes) {
  auto queue = gtkp::MainLoopQueue::create();
  std::vector<int> order;
  queue->async([&] { order.push_back(1); });
  queue->after(0.05, [&] { order.push_back(4); });
  queue->async([&] {
    order.push_back(2);
    queue->async([&] { order.push_back(3); });  // posted from inside a work item: still later
    EXPECT_EQ(order.size(), 2u);
  });
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 4; }, 2));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// Current on the main thread, in its items, in other sources' callbacks and
// between iterations; never on another thread, nor while another thread holds
// the loop's context.
TEST(MainLoopQueue, IsCurrentOnTheThreadThatRunsItsContextOnly) {
  auto queue = gtkp::MainLoopQueue::create();
  EXPECT_TRUE(queue->isCurrent()) << "the main thread between iterations";
  std::atomic<int> inItem{-1}, inTimeout{-1}, onWorker{-1};
  queue->async([&] { inItem = queue->isCurrent(); });
  struct Probe {
    gtkp::MainLoopQueue* queue;
    std::atomic<int>* seen;
  } probe{queue.get(), &inTimeout};
  g_timeout_add(
      0,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        *p->seen = p->queue->isCurrent();
        return G_SOURCE_REMOVE;
      },
      &probe);
  std::thread([&] { onWorker = queue->isCurrent(); }).join();
  ASSERT_TRUE(pumpUntil([&] { return inItem >= 0 && inTimeout >= 0; }, 2));
  EXPECT_EQ(inItem, 1);
  EXPECT_EQ(inTimeout, 1) << "another source's callback on the main thread";
  EXPECT_EQ(onWorker, 0);

  // A queue on a context of its own that a worker thread iterates: current on
  // that thread inside its items, not on the thread that made it meanwhile.
  GMainContext* context = g_main_context_new();
  auto own = gtkp::MainLoopQueue::create(context);
  std::atomic<bool> stop{false}, held{false};
  std::atomic<int> inWorkerItem{-1};
  own->async([&] { inWorkerItem = own->isCurrent(); });
  std::thread runner([&] {
    g_main_context_acquire(context);
    held = true;
    while (!stop) g_main_context_iteration(context, FALSE);
    g_main_context_release(context);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((!held || inWorkerItem < 0) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(inWorkerItem, 1);
  EXPECT_FALSE(own->isCurrent()) << "its maker's thread while another thread holds its context";
  stop = true;
  g_main_context_wakeup(context);
  runner.join();
  EXPECT_TRUE(own->isCurrent()) << "its maker's thread once the context is free";
  own.reset();
  g_main_context_unref(context);
}

// A loop that blocks runs work posted on its own thread (from its items and
// from another source's callback) and work posted from another thread while it
// waits; a missed wake-up would leave it asleep until the watchdog.
TEST(MainLoopQueue, WorkReachesALoopThatBlocksFromItsOwnThreadAndFromOthers) {
  auto queue = gtkp::MainLoopQueue::create();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int ran = 0;
  bool watchdog = false;
  std::thread late;
  std::function<void()> next = [&] {
    if (++ran < 50) return queue->async(next);
    late = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      queue->async([&] { g_main_loop_quit(loop); });
    });
  };
  struct Post {
    gtkp::MainLoopQueue* queue;
    std::function<void()>* next;
  } post{queue.get(), &next};
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Post*>(data);
        p->queue->async(*p->next);
        return G_SOURCE_REMOVE;
      },
      &post);
  struct Watch {
    GMainLoop* loop;
    bool* fired;
  } watch{loop, &watchdog};
  guint watchId = g_timeout_add(
      3000,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        *w->fired = true;
        g_main_loop_quit(w->loop);
        return G_SOURCE_REMOVE;
      },
      &watch);
  g_main_loop_run(loop);
  if (late.joinable()) late.join();
  if (!watchdog) g_source_remove(watchId);
  pumpFor(0.01);
  g_main_loop_unref(loop);
  EXPECT_FALSE(watchdog);
  EXPECT_EQ(ran, 50);
}

TEST(MainLoopQueue, DelayedWorkRunsByDueTimeNotPostingOrder) {
  auto queue = gtkp::MainLoopQueue::create();
  std::vector<int> order;
  auto start = std::chrono::steady_clock::now();
  double lateRanAfter = 0;
  queue->after(0.3, [&] {
    order.push_back(2);
    lateRanAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  queue->after(0.1, [&] { order.push_back(1); });
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }, 3));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_GE(lateRanAfter, 0.3);
}

TEST(MainLoopQueue, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
  auto queue = gtkp::MainLoopQueue::create();
  const auto mainThread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      queue->async([&, i] {
        if (std::this_thread::get_id() != mainThread) offMain = true;
        order.push_back(i);
      });
  });
  poster.join();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 100; }, 3));
  EXPECT_FALSE(offMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(WidgetViews, SubviewsFollowGtkChildOrderAndTheWebViewIsFoundWithoutItsInsides) {
  TestWindow w;
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* label = gtk_label_new("first");
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_object_ref(w.view->widget());
  gtk_window_set_child(w.window, nullptr);
  gtk_box_append(GTK_BOX(inner), GTK_WIDGET(w.view->widget()));
  g_object_unref(w.view->widget());
  gtk_box_append(GTK_BOX(outer), label);
  gtk_box_append(GTK_BOX(outer), inner);
  gtk_window_set_child(w.window, outer);

  auto root = std::make_shared<gtkp::WindowRootController>(w.window);
  auto view = root->view();
  ASSERT_NE(view, nullptr);
  auto children = view->subviews();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->asWebView(), nullptr);
  auto grandchildren = children[1]->subviews();
  ASSERT_EQ(grandchildren.size(), 1u);
  EXPECT_EQ(grandchildren[0], w.view);
  EXPECT_TRUE(grandchildren[0]->subviews().empty());
}

TEST(WidgetViews, AWebViewReferenceExpiresWhenItsWidgetIsDestroyed) {
  std::weak_ptr<platform::WebView> weak;
  {
    TestWindow w;
    weak = w.view;
    w.view.reset();
    EXPECT_FALSE(weak.expired());  // the widget keeps it
  }
  EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }, 2));
}

// A web view keeps its engine's context after the engine has gone: the app's
// scheme still serves it from the context's own copy, and the context calls
// nothing back in the engine.
TEST(WebEngine, AViewOutlivingItsEngineIsStillServedAndNothingCallsBackIntoTheEngine) {
  auto probe = std::make_shared<int>(0);
  gtkp::WebEngineOptions options;
  options.notificationPermissions = [](std::vector<std::string>&, std::vector<std::string>&) {};
  gtkp::WebEngineOptions::Scheme scheme;
  scheme.name = "kestrane-engine-test";
  scheme.resource = [probe](const std::string&,
                            const std::string& path) -> std::optional<gtkp::WebEngineOptions::Resource> {
    if (path != "/index.html") return std::nullopt;
    return gtkp::WebEngineOptions::Resource{"<title>served</title>", "text/html", nullptr};
  };
  options.schemes.push_back(std::move(scheme));
  auto made = std::make_unique<gtkp::WebEngine>(std::move(options));
  // Only its address is looked for once it has gone.
  const volatile std::uintptr_t engineAddress = reinterpret_cast<std::uintptr_t>(made.get());
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_ref(made->context()));
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  auto view = made->makeWebView();
  gtk_window_set_child(window, GTK_WIDGET(view->widget()));
  gtk_window_present(window);
  ASSERT_NE(g_signal_handler_find(context, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  reinterpret_cast<gpointer>(engineAddress)),
            0u);

  made.reset();
  EXPECT_EQ(g_signal_handler_find(context, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  reinterpret_cast<gpointer>(engineAddress)),
            0u);
  EXPECT_EQ(probe.use_count(), 2) << "the scheme's handler went with the engine";
  view->load("kestrane-engine-test://app/index.html");
  auto title = [&]() -> std::string {
    const char* t = webkit_web_view_get_title(view->widget());
    return t ? t : "";
  };
  EXPECT_TRUE(pumpUntil([&] { return title() == "served"; }, 15)) << title();
  gtk_window_destroy(window);
  view.reset();
  pumpFor(0.05);
  g_object_unref(context);
}

struct AlertTest : ::testing::Test {
  GtkWindow* window = nullptr;
  std::shared_ptr<gtkp::WindowRootController> root;
  void SetUp() override {
    window = GTK_WINDOW(gtk_window_new());
    g_object_ref_sink(window);
    gtk_window_set_child(window, gtk_label_new("host"));
    gtk_window_present(window);
    root = std::make_shared<gtkp::WindowRootController>(window);
  }
  void TearDown() override {
    for (auto* d : gtkp::presentedDialogs()) {
      d->chooseAction("Go");
      d->requestClose();
    }
    pumpFor(0.4);
    gtk_window_destroy(window);
    g_object_unref(window);
    pumpFor(0.05);
  }
  static std::vector<std::string> buttonLabels(GtkWidget* widget) {
    std::vector<std::string> labels;
    if (GTK_IS_BUTTON(widget)) labels.push_back(gtk_button_get_label(GTK_BUTTON(widget)));
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
      for (auto& l : buttonLabels(c)) labels.push_back(l);
    return labels;
  }
};

TEST_F(AlertTest, ActionsAppearInOrderAndChoosingOneClosesTheDialogBeforeItsHandler) {
  std::vector<std::string> ran;
  bool presentedDuringHandler = true;
  auto alert = platform::AlertController::make("Title", "Message", platform::AlertControllerStyle::Alert);
  alert->addAction({"Update", platform::AlertActionStyle::Default, [&] {
                      ran.push_back("Update");
                      presentedDuringHandler = root->presentedViewController() != nullptr;
                    }});
  alert->addAction({"Later", platform::AlertActionStyle::Cancel, [&] { ran.push_back("Later"); }});
  root->present(alert, true);
  EXPECT_EQ(root->presentedViewController(), alert);
  auto dialogs = gtkp::presentedDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(gtk_window_get_transient_for(dialogs[0]->window()), window);
  EXPECT_TRUE(gtk_window_get_modal(dialogs[0]->window()));
  EXPECT_EQ(buttonLabels(GTK_WIDGET(dialogs[0]->window())), (std::vector<std::string>{"Update", "Later"}));

  // Presenting again while presenting is refused.
  auto second = platform::AlertController::make("Second", "", platform::AlertControllerStyle::Alert);
  root->present(second, true);
  EXPECT_EQ(root->presentedViewController(), alert);
  EXPECT_EQ(gtkp::presentedDialogs().size(), 1u);

  EXPECT_TRUE(dialogs[0]->chooseAction("Update"));
  EXPECT_EQ(ran, (std::vector<std::string>{"Update"}));
  EXPECT_FALSE(presentedDuringHandler);
  EXPECT_TRUE(gtkp::presentedDialogs().empty());
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(AlertTest, TheCancelResponseChoosesTheCancelActionAndWithoutOneTheDialogStays) {
  struct Case {
    bool withCancel;
  };
  for (Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.withCancel ? "with a cancel action" : "without one");
    std::vector<std::string> ran;
    auto alert = platform::AlertController::make("Title", "", platform::AlertControllerStyle::Alert);
    alert->addAction({"Go", platform::AlertActionStyle::Default, [&] { ran.push_back("Go"); }});
    alert->addAction({"Stop",
                      c.withCancel ? platform::AlertActionStyle::Cancel : platform::AlertActionStyle::Destructive,
                      [&] { ran.push_back("Stop"); }});
    root->present(alert, true);
    ASSERT_EQ(gtkp::presentedDialogs().size(), 1u);
    gtkp::presentedDialogs()[0]->requestClose();
    pumpFor(0.1);
    if (c.withCancel) {
      EXPECT_EQ(ran, (std::vector<std::string>{"Stop"}));
      EXPECT_EQ(root->presentedViewController(), nullptr);
    } else {
      EXPECT_TRUE(ran.empty());
      EXPECT_EQ(gtkp::presentedDialogs().size(), 1u);
      gtkp::presentedDialogs()[0]->chooseAction("Go");
      ASSERT_TRUE(pumpUntil([&] { return !ran.empty(); }, 2));
      EXPECT_EQ(ran, (std::vector<std::string>{"Go"}));
    }
  }
}

TEST_F(AlertTest, AModalDialogIsThePresentedControllerAndAlertsStackOverIt) {
  auto modal = std::make_shared<gtkp::ModalDialogController>("Sheet", gtk_label_new("sheet"));
  root->present(modal, true);
  EXPECT_EQ(root->presentedViewController(), modal);
  GtkWindow* sheet = modal->presentingWindow();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(sheet), window);
  EXPECT_TRUE(gtk_window_get_modal(sheet));

  auto alert = platform::AlertController::make("Over the sheet", "", platform::AlertControllerStyle::Alert);
  alert->addAction({"Go", platform::AlertActionStyle::Default, nullptr});
  modal->present(alert, true);
  EXPECT_EQ(modal->presentedViewController(), alert);
  ASSERT_EQ(gtkp::presentedDialogs().size(), 1u);
  EXPECT_EQ(gtk_window_get_transient_for(gtkp::presentedDialogs()[0]->window()), sheet);
  gtkp::presentedDialogs()[0]->chooseAction("Go");
  ASSERT_TRUE(pumpUntil([&] { return modal->presentedViewController() == nullptr; }, 2));

  gtk_window_close(sheet);  // the window's close button
  pumpFor(0.1);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(AlertTest, ArabicTextLaysTheDialogOutRightToLeft) {
  struct Case {
    const char* title;
    GtkTextDirection direction;
  };
  for (Case c : {Case{"فيه نسخة أحدث", GTK_TEXT_DIR_RTL}, Case{"A newer version", GTK_TEXT_DIR_LTR}}) {
    auto alert = platform::AlertController::make(c.title, "", platform::AlertControllerStyle::Alert);
    alert->addAction({"تحديث", platform::AlertActionStyle::Default, nullptr});
    alert->addAction({"لاحقاً", platform::AlertActionStyle::Cancel, nullptr});
    root->present(alert, true);
    ASSERT_EQ(gtkp::presentedDialogs().size(), 1u);
    GtkWindow* dialog = gtkp::presentedDialogs()[0]->window();
    EXPECT_EQ(gtk_widget_get_direction(GTK_WIDGET(dialog)), c.direction) << c.title;
    GtkWidget* box = gtk_window_get_child(dialog);
    EXPECT_EQ(gtk_widget_get_direction(box), c.direction) << c.title;
    // The first action sits at the reading start: the right edge in right-to-left.
    pumpFor(0.3);
    GtkWidget* buttons = gtk_widget_get_last_child(box);
    GtkWidget* first = gtk_widget_get_first_child(buttons);
    GtkWidget* second = gtk_widget_get_next_sibling(first);
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), p1, p2;
    ASSERT_TRUE(gtk_widget_compute_point(first, GTK_WIDGET(dialog), &origin, &p1));
    ASSERT_TRUE(gtk_widget_compute_point(second, GTK_WIDGET(dialog), &origin, &p2));
    if (c.direction == GTK_TEXT_DIR_RTL)
      EXPECT_GT(p1.x, p2.x);
    else
      EXPECT_LT(p1.x, p2.x);
    gtkp::presentedDialogs()[0]->requestClose();
    pumpFor(0.05);
  }
}

}  // namespace
}  // namespace desktoptest
