#include "PageSurface.h"

#include <jsc/jsc.h>

#include <string>

#include "platform/gtk/WebProcessMessages.h"

namespace gtkp {

void removeEngineNotification(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  JSCValue* result = jsc_context_evaluate(context, "delete window.Notification;", -1);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

namespace {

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
  auto* page = WEBKIT_WEB_PAGE(g_weak_ref_get(&binding->page));
  if (!page) return;
  auto* frame = WEBKIT_FRAME(g_weak_ref_get(&binding->frame));
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  GVariant* params = g_variant_new(kConsoleMessageType, static_cast<guint32>(level > 4 ? 1 : level),
                                   static_cast<guint32>(WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API), text ? text : "",
                                   uri ? uri : "", 0u);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kConsoleMessage, params), nullptr, nullptr,
                                       nullptr);
  if (frame) g_object_unref(frame);
  g_object_unref(page);
}

// Browsers' format: a first string argument takes %s %d %i %f %o %O %c from the
// ones after it; then every argument, strings as they are, others as JSON when
// that gives text, else as String() does.
constexpr const char* kWrapper = R"JS((function (send) {
  var show = function (v) {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return String(v);
    if (typeof v === 'object' && v !== null) {
      try {
        var json = JSON.stringify(v);
        if (json !== undefined) return json;
      } catch (e) {}
    }
    try { return String(v); } catch (e) { return Object.prototype.toString.call(v); }
  };
  var format = function (args) {
    var rest = Array.prototype.slice.call(args);
    var out = [];
    if (typeof rest[0] === 'string' && rest.length > 1) {
      var first = rest.shift();
      out.push(first.replace(/%([sdifoOc%])/g, function (all, kind) {
        if (kind === '%') return '%';
        if (!rest.length) return all;
        var v = rest.shift();
        if (kind === 'c') return '';
        if (kind === 'd' || kind === 'i') return String(parseInt(v, 10));
        if (kind === 'f') return String(parseFloat(v));
        return show(v);
      }));
    }
    return out.concat(rest.map(show)).join(' ');
  };
  var methods = { log: 1, info: 0, warn: 2, error: 3, debug: 4, trace: 1, dir: 1 };
  Object.keys(methods).forEach(function (name) {
    var original = console[name];
    if (typeof original !== 'function') return;
    var wrapped = function () {
      try { send(methods[name], format(arguments)); } catch (e) {}
      return original.apply(this, arguments);
    };
    Object.defineProperty(console, name, { value: wrapped, writable: true, configurable: true, enumerable: true });
  });
  var assert = console.assert;
  if (typeof assert === 'function') {
    Object.defineProperty(console, 'assert', {
      value: function (condition) {
        if (!condition) {
          try { send(3, 'Assertion failed' + (arguments.length > 1 ? ': ' + format(Array.prototype.slice.call(arguments, 1)) : '')); } catch (e) {}
        }
        return assert.apply(this, arguments);
      },
      writable: true, configurable: true, enumerable: true
    });
  }
}))JS";

}  // namespace

void wrapConsole(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  JSCValue* installer = jsc_context_evaluate(context, kWrapper, -1);
  if (installer && jsc_value_is_function(installer)) {
    JSCValue* send = jsc_value_new_function(
        context, nullptr, G_CALLBACK(sendConsole), new ConsoleBinding(page, frame),
        [](gpointer p) { delete static_cast<ConsoleBinding*>(p); }, G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_STRING);
    JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(send);
  }
  if (installer) g_object_unref(installer);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

bool isWrappedConsoleCall(WebKitConsoleMessage* message) {
  return webkit_console_message_get_source(message) == WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API;
}

}  // namespace gtkp
