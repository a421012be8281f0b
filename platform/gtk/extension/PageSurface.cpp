/*
 * Edits a frame's script world through its JavaScriptCore context, and carries console calls from
 * there to the view. wrapConsole evaluates an embedded script that yields an installer function
 * and hands it a native callback, sendConsole. Each later call of that callback packs level, text
 * and frame address into one message. Both entry points do nothing when the frame has no context.
 */
#include "PageSurface.h"

#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include "platform/gtk/WebProcessMessages.h"

namespace gtkp {

// resources/console.js, embedded.
extern const std::string_view consoleWrapperJs;

void removeEngineNotification(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  JSCValue* result = jsc_context_evaluate(context, "delete window.Notification;", -1);
  if (result) g_object_unref(result);
  // An exception left pending would stay on the context the page's scripts share.
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

namespace {

// Owned by the script function, which can outlive page and frame; weak references avoid keeping
// either alive.
struct ConsoleBinding {
  GWeakRef page;
  GWeakRef frame;
  ConsoleBinding(WebKitWebPage* p, WebKitFrame* f) {
    g_weak_ref_init(&page, p);
    g_weak_ref_init(&frame, f);
  }
  ~ConsoleBinding() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
};

// The numbers of WebKitConsoleMessageLevel: info 0, log 1, warning 2, error 3, debug 4.
void sendConsole(guint level, const char* text, gpointer data) {
  auto* binding = static_cast<ConsoleBinding*>(data);
  // The weak reference yields a strong one or null, hence the unrefs at the end. A missing frame
  // only empties the address.
  auto* page = WEBKIT_WEB_PAGE(g_weak_ref_get(&binding->page));
  if (!page) return;
  auto* frame = WEBKIT_FRAME(g_weak_ref_get(&binding->frame));
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  // A level outside 0 to 4 is sent as log: 7 becomes 1. Null strings become empty, as a GVariant
  // string can't be null.
  GVariant* params = g_variant_new(kConsoleMessageType, static_cast<guint32>(level > 4 ? 1 : level),
                                   static_cast<guint32>(WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API), text ? text : "",
                                   uri ? uri : "", 0u);
  sendToView(page, kConsoleMessage, params);
  if (frame) g_object_unref(frame);
  g_object_unref(page);
}

}  // namespace

void wrapConsole(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  // The length is passed because a string_view need not end in a null byte.
  JSCValue* installer =
      jsc_context_evaluate(context, consoleWrapperJs.data(), static_cast<gssize>(consoleWrapperJs.size()));
  if (installer && jsc_value_is_function(installer)) {
    // The function takes over the binding, and its destroy notify deletes it.
    JSCValue* send = jsc_value_new_function(
        context, nullptr, G_CALLBACK(sendConsole), new ConsoleBinding(page, frame),
        [](gpointer p) { delete static_cast<ConsoleBinding*>(p); }, G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_STRING);
    JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (result) g_object_unref(result);
    // Drops only this reference; the function lives on while script holds it.
    g_object_unref(send);
  }
  if (installer) g_object_unref(installer);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

// Judges by source alone, so script errors and network messages don't match.
bool isWrappedConsoleCall(WebKitConsoleMessage* message) {
  return webkit_console_message_get_source(message) == WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API;
}

}  // namespace gtkp
