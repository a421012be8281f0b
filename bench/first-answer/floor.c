/* The floor of the first answer: a plain WebKitGTK program with nothing but a
 * window, a web view and one script-message handler. Its page (the URL given)
 * posts once at parse time; the answer is one evaluated line, and the page
 * posts again when that line has run, whereupon the program prints
 * "first-answer" and quits. run.mjs times it from the process's start. */
#include <stdio.h>
#include <webkit/webkit.h>

static GMainLoop *loop;
static WebKitWebView *view;

static void on_message(WebKitUserContentManager *manager, JSCValue *value, gpointer data) {
  (void)manager;
  (void)data;
  if (jsc_value_is_string(value)) { /* the page says the answer has run */
    printf("first-answer\n");
    fflush(stdout);
    g_main_loop_quit(loop);
    return;
  }
  static const char line[] = "window.__answer && window.__answer('sealed')";
  webkit_web_view_evaluate_javascript(view, line, -1, NULL, NULL, NULL, NULL, NULL);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init();
  loop = g_main_loop_new(NULL, FALSE);
  GtkWidget *window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 820);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-received::floor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "floor", NULL);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, argv[1]);
  g_main_loop_run(loop);
  return 0;
}
