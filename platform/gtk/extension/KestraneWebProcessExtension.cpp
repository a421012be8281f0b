// The web-process side of script messages.
//
// WebKitGTK's own script-message handlers do not say which frame posted a
// message, and the bridge decides what to do with a message by its sender. So
// this extension, loaded into every web process, defines `window.webkit` itself
// in every frame of the page's script world, before any of the page's scripts:
//
//   window.webkit                          non-writable, non-configurable
//   window.webkit.messageHandlers          non-writable, non-configurable
//   window.webkit.messageHandlers.<name>   present for the names the view has
//                                          registered at the moment of the lookup
//   ....<name>.postMessage(payload)        native; sends the payload (JSON values)
//                                          to the view with the sender frame
//
// The JavaScript it runs in each window is in resources/ (embedded at build
// time): the sender of the isolated world and the console wrapper.
//
// The sender is described natively: the main-frame flag from the engine's frame,
// the origin as `self.origin` read in an isolated script world, where page code
// cannot redefine anything. A postMessage function is bound to the one window it
// was made for (a token kept in that isolated world): once its frame shows
// another document, a copy of the old function kept by some other window is
// dead, so it cannot post under the new document's origin.
//
// The payload travels as JSON text with its long strings taken out: JSON.stringify
// of the isolated world (which page code cannot redefine) runs with a replacer
// that puts a placeholder, `<marker><index>`, where a string of kLongString
// characters or more stands, and the strings go beside the text as their UTF-8
// bytes, from the isolated world's TextEncoder (the JSC string API would widen a
// one-byte string to UTF-16 and convert it into a buffer of three times its
// length, which the web process was slow to give back). So the
// payload's structure keeps exactly the JSON.stringify meaning (toJSON, what is
// left out, what becomes null, a cycle or a throw making the whole payload
// null), while the bulk of a large message, a long base64 text, is never quoted,
// escaped or parsed character by character. The marker holds a random nonce of
// this web process, so no string of the page can pass for a placeholder.
//
// A long string that is canonical base64 (the standard alphabet, padded, no
// whitespace, zero bits after the last byte), as the secure box's texts are,
// travels as the bytes it encodes, with the placeholder `<marker>b<index>`, and
// the view encodes them again: canonical base64 has exactly one text for its
// bytes, so the string arrives unchanged. The engine's Uint8Array.fromBase64 is
// much faster than TextEncoder on such a text (bench/profile.md), and the bytes
// are a quarter smaller. The check that makes the round trip exact: fromBase64
// in its strict mode refuses non-zero trailing bits and missing padding but
// skips whitespace, so the decoded length must be exactly what a text of this
// length and padding encodes. An engine
// whose fromBase64 takes "QR==" (no strict mode) sends every string as text.
//
// A post goes to the view only when the bridge could act on it: once the view
// has told the page the web application's origins, a post from a frame of
// another origin, or from any frame under a main frame of another origin, is
// dropped here, before its payload is read, so that a foreign frame's post of
// any size never costs the app's process anything. The view's own check of
// the sender stays as it is.
//
// The messages to and from the view, their names and types, are in
// platform/gtk/WebProcessMessages.h. The view checks the name again on arrival;
// the names here only shape what the page can see.
#include <jsc/jsc.h>
#include <malloc.h>
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PageSurface.h"
#include "platform/URL.h"
#include "platform/gtk/WebProcessMessages.h"
#include "platform/jsc/EngineHandles.h"

// What the post's hot path calls of JavaScriptCore's C API (see EngineHandles.h).
extern "C" {
const OpaqueJSValue* JSObjectCallAsFunction(const OpaqueJSContext* context, OpaqueJSValue* function,
                                            OpaqueJSValue* thisObject, size_t count,
                                            const OpaqueJSValue* const arguments[], const OpaqueJSValue** exception);
const OpaqueJSValue* JSValueMakeNumber(const OpaqueJSContext* context, double number);
bool JSValueIsArray(const OpaqueJSContext* context, const OpaqueJSValue* value);
bool JSValueIsString(const OpaqueJSContext* context, const OpaqueJSValue* value);
bool JSValueIsObject(const OpaqueJSContext* context, const OpaqueJSValue* value);
bool JSValueIsNull(const OpaqueJSContext* context, const OpaqueJSValue* value);
double JSValueToNumber(const OpaqueJSContext* context, const OpaqueJSValue* value, const OpaqueJSValue** exception);
OpaqueJSValue* JSValueToObject(const OpaqueJSContext* context, const OpaqueJSValue* value,
                               const OpaqueJSValue** exception);
OpaqueJSString* JSValueToStringCopy(const OpaqueJSContext* context, const OpaqueJSValue* value,
                                    const OpaqueJSValue** exception);
const OpaqueJSValue* JSObjectGetProperty(const OpaqueJSContext* context, OpaqueJSValue* object, OpaqueJSString* name,
                                         const OpaqueJSValue** exception);
const OpaqueJSValue* JSObjectGetPropertyAtIndex(const OpaqueJSContext* context, OpaqueJSValue* object, unsigned index,
                                                const OpaqueJSValue** exception);
void* JSObjectGetTypedArrayBytesPtr(const OpaqueJSContext* context, OpaqueJSValue* object,
                                    const OpaqueJSValue** exception);
size_t JSObjectGetTypedArrayByteLength(const OpaqueJSContext* context, OpaqueJSValue* object,
                                       const OpaqueJSValue** exception);
OpaqueJSString* JSStringCreateWithUTF8CString(const char* text);
size_t JSStringGetMaximumUTF8CStringSize(OpaqueJSString* string);
size_t JSStringGetUTF8CString(OpaqueJSString* string, char* buffer, size_t size);
void JSStringRelease(OpaqueJSString* string);
}

namespace gtkp {

// resources/sender.js, embedded: the factory of each window's sender function.
extern const std::string_view senderFactoryJs;
// resources/activation.js, embedded: the watch on the user's input in a window.
extern const std::string_view activationWatchJs;

namespace {

constexpr const char* kTokenProperty = "__kestraneWindowToken";
constexpr const char* kSenderProperty = "__kestraneSender";
constexpr const char* kOriginProperty = "__kestraneOrigin";
// Strings this long or longer travel beside the JSON text; shorter ones cost
// less inline than a bytes entry of their own.
constexpr int kLongString = 512;
// Allocations this large get mappings of their own (see the initializer).
constexpr int kOwnMappingFrom = 4 << 20;

// What the view has told a page (kPageSettings); nothing is offered or sent
// before it has.
struct PageSettings {
  std::set<std::string> names;
  // Once known, only frames of these origins under a main frame of these
  // origins send anything.
  bool originsKnown = false;
  platform::ApplicationOrigins origins;
};

struct ExtensionState {
  WebKitScriptWorld* isolatedWorld = nullptr;
  bool forwardConsole = false;
  bool fallbackNotification = false;
  std::string marker;              // the placeholder prefix, with this process's nonce
  GVariant* markerText = nullptr;  // the marker as a message carries it, sunk
  std::uint64_t nextToken = 1;
  std::map<std::uint64_t, PageSettings> settingsByPage;
  // What a new page starts with until its view tells it (the initialization
  // data's page settings), or null.
  GVariant* newPageSettings = nullptr;
  // The window the last user activation was reported for (compared, never used).
  const void* lastActivatedFrame = nullptr;
  double lastActivatedToken = 0;
};

ExtensionState& state() {
  static ExtensionState s;
  return s;
}

// What one window's namespace object and its postMessage functions know.
struct WindowBinding {
  GWeakRef page;
  WebKitFrame* frame = nullptr;  // strong
  double token = 0;
  std::map<std::string, JSCWeakValue*> handlers;  // cached handler objects

  WindowBinding(WebKitWebPage* p, WebKitFrame* f, double t) : frame(WEBKIT_FRAME(g_object_ref(f))), token(t) {
    g_weak_ref_init(&page, p);
  }
  ~WindowBinding() {
    for (auto& [name, weak] : handlers) g_object_unref(weak);
    g_weak_ref_clear(&page);
    g_object_unref(frame);
  }
};

struct PostBinding {
  GWeakRef page;
  WebKitFrame* frame = nullptr;  // strong
  double token = 0;
  std::string name;

  PostBinding(const WindowBinding& w, std::string n)
      : frame(WEBKIT_FRAME(g_object_ref(w.frame))), token(w.token), name(std::move(n)) {
    WebKitWebPage* p = WEBKIT_WEB_PAGE(g_weak_ref_get(const_cast<GWeakRef*>(&w.page)));
    g_weak_ref_init(&page, p);
    if (p) g_object_unref(p);
  }
  ~PostBinding() {
    g_weak_ref_clear(&page);
    g_object_unref(frame);
  }
};

const PageSettings* settingsOf(WebKitWebPage* page) {
  if (!page) return nullptr;
  auto it = state().settingsByPage.find(webkit_web_page_get_id(page));
  return it == state().settingsByPage.end() ? nullptr : &it->second;
}

bool nameOffered(WebKitWebPage* page, const std::string& name) {
  const PageSettings* settings = settingsOf(page);
  return settings && settings->names.count(name) != 0;
}

// What a post needs of one window of the isolated world: its sender function
// and its document's origin (which a document keeps for its whole life).
struct WindowEntry {
  JSCValue* sender = nullptr;  // the window's sender, or null
  bool originIsText = false;   // false: the window's origin could not be read
  platform::SecurityOrigin origin{"", "", 0, true};
  GVariant* originText = nullptr;  // the origin as the view is told it, sunk
};

// JavaScriptCore's GLib API makes a JSCContext wrapper for a global whenever
// none is alive and frees it with its last reference, and so does it for a
// value: left alone, every post made and freed four contexts (the callback's,
// the namespace's lookups, the origin's and the sender's) and looked its sender
// up afresh. While posts come in, the contexts they touch and what was read
// from them are kept here, each context referenced (so a pointer names one
// global as long as it is a key); a second after the first of them, at the
// next cleared window object or past a few dozen contexts all are let go, so
// no document is kept alive by this for more than a second after it posted.
// (Letting go at the main loop's next idle turn was too soon: a page making
// one call at a time leaves the loop idle between them, and each post paid
// for all of it again.)
class WindowCache {
 public:
  // Keeps `context` (a new reference, which this takes) until the next flush.
  // Called where a post or a lookup of the page starts, and only there does a
  // full cache let everything go: an entry handed out stays while the work
  // that asked for it runs (unless page code it runs clears a window object).
  void keep(JSCContext* context) {
    if (entries_.size() >= kMostContexts && !entries_.count(context)) flush();
    entryOf(context);
  }

  // The entry of `context` (a new reference, which this takes), empty when new.
  WindowEntry& entryOf(JSCContext* context) {
    auto [it, added] = entries_.try_emplace(context);
    if (!added) g_object_unref(context);
    if (!timer_) timer_ = g_timeout_add_seconds(1, flushLater, this);
    return it->second;
  }

  void flush() {
    for (auto& [context, entry] : entries_) {
      if (entry.sender) g_object_unref(entry.sender);
      if (entry.originText) g_variant_unref(entry.originText);
      g_object_unref(context);
    }
    entries_.clear();
  }

 private:
  static constexpr std::size_t kMostContexts = 32;
  static gboolean flushLater(gpointer self) {
    auto* cache = static_cast<WindowCache*>(self);
    cache->timer_ = 0;
    cache->flush();
    return G_SOURCE_REMOVE;
  }
  std::map<JSCContext*, WindowEntry> entries_;
  guint timer_ = 0;
};

WindowCache& windowCache() {
  static WindowCache cache;
  return cache;
}

// The isolated world's window of the document `frame` shows now, with its
// sender and its origin (`self.origin` there, where page code cannot redefine
// anything), or null when that world cannot be reached.
WindowEntry* currentWindow(WebKitFrame* frame) {
  JSCContext* isolated = frame ? webkit_frame_get_js_context_for_script_world(frame, state().isolatedWorld) : nullptr;
  if (!isolated) return nullptr;
  WindowEntry& entry = windowCache().entryOf(isolated);
  if (entry.originText) return &entry;
  std::string text = "null";
  JSCValue* read = jsc_context_get_value(isolated, kOriginProperty);
  JSCValue* origin = read && jsc_value_is_function(read) ? jsc_value_function_call(read, G_TYPE_NONE) : nullptr;
  entry.originIsText = origin && jsc_value_is_string(origin);
  if (entry.originIsText) {
    char* chars = jsc_value_to_string(origin);
    text = chars;
    g_free(chars);
  }
  if (origin) g_object_unref(origin);
  if (read) g_object_unref(read);
  JSCValue* sender = jsc_context_get_value(isolated, kSenderProperty);
  if (sender && jsc_value_is_function(sender)) {
    entry.sender = sender;
  } else if (sender) {
    g_object_unref(sender);
  }
  jsc_context_clear_exception(isolated);
  entry.origin = platform::SecurityOrigin::fromString(text);
  entry.originText = g_variant_ref_sink(g_variant_new_string(text.c_str()));
  return &entry;
}

// The origin of the document `frame` shows now (opaque when it cannot be read).
platform::SecurityOrigin frameOrigin(WebKitFrame* frame) {
  WindowEntry* window = currentWindow(frame);
  return window ? window->origin : platform::SecurityOrigin::fromString("null");
}

// Whether a post of `frame` goes to the view at all. It is decided before the
// payload is read: the view would ignore a message from outside the web
// application, so a foreign frame's post, however large, is never serialized
// or sent. A sub-frame's main frame is judged by the document it shows, as the
// view judges it by the one it committed: the page's URI would already name a
// navigation still in progress. (The main frame is out of this process's reach
// only where frames of other sites live in other processes, for which its
// accessor is deprecated; the page's URI stands in there.)
bool senderAdmitted(const PageSettings& settings, WebKitWebPage* page, WebKitFrame* frame,
                    const platform::SecurityOrigin& origin) {
  if (!settings.originsKnown) return true;
  if (!settings.origins.contains(origin)) return false;
  if (webkit_frame_is_main_frame(frame)) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* mainFrame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (mainFrame) return settings.origins.contains(frameOrigin(mainFrame));
  const char* uri = webkit_web_page_get_uri(page);
  return uri && settings.origins.contains(platform::SecurityOrigin::fromString(uri));
}

// Posts go to the view in batches: the posts of one turn of the main loop
// travel as one message. Under load a turn of the web process handles many of
// the view's answers at once (WebKit dispatches the IPC messages that queued
// up in one go), and each answer's callbacks post the page's next request: a
// message of its own for each post cost the web process a user message and a
// wake-up of WebKit's IPC thread per post, and the app's process one message to
// receive. A batch is sent at the end of the turn (a source of the highest
// priority, ahead of WebKit's own), at once when its bytes grow large, and
// before any other message of this extension, so that what the view hears keeps
// the order the page made it in. A post alone in its turn goes as before.
class PostBatch {
 public:
  // Takes `params` (floating), a post of `page` of about `bytes` bytes.
  void add(WebKitWebPage* page, GVariant* params, gsize bytes) {
    if (page_ != page) {
      flush();
      page_ = page;
      g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
    }
    posts_.push_back(g_variant_ref_sink(params));
    bytes_ += bytes;
    if (bytes_ >= kSendAtOnce || leaving_) {
      flush();
    } else if (!source_) {
      source_ = g_idle_add_full(G_PRIORITY_HIGH, flushLater, this, nullptr);
    }
  }

  // A document is leaving its frame (its pagehide has come): what is pending
  // goes now, and so does every post until the next document's window, for the
  // commit that replaces it may come in this very turn, and the view must hear
  // the leaving document's posts before it hears of that commit.
  void leaving() {
    flush();
    leaving_ = true;
  }
  // A document's window is there: posts are batched again.
  void windowCleared() { leaving_ = false; }

  // Sends what is pending, now.
  void flush() {
    if (source_) g_source_remove(source_);
    source_ = 0;
    std::vector<GVariant*> posts = std::move(posts_);
    posts_.clear();
    bytes_ = 0;
    WebKitWebPage* page = page_;
    if (page_) g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
    page_ = nullptr;
    if (page && !posts.empty()) {
      GVariant* params = posts.size() == 1
                             ? posts[0]
                             : g_variant_new_array(G_VARIANT_TYPE(kScriptMessageType), posts.data(), posts.size());
      webkit_web_page_send_message_to_view(
          page, webkit_user_message_new(posts.size() == 1 ? kScriptMessage : kScriptMessages, params), nullptr, nullptr,
          nullptr);
    }
    for (GVariant* post : posts) g_variant_unref(post);
  }

 private:
  // A batch this large goes at once: a large post gains nothing by waiting.
  static constexpr gsize kSendAtOnce = 64 * 1024;
  static gboolean flushLater(gpointer self) {
    auto* batch = static_cast<PostBatch*>(self);
    batch->source_ = 0;
    batch->flush();
    return G_SOURCE_REMOVE;
  }
  WebKitWebPage* page_ = nullptr;  // weak: null once the page is gone
  std::vector<GVariant*> posts_;   // sunk
  gsize bytes_ = 0;
  guint source_ = 0;
  bool leaving_ = false;
};

PostBatch& postBatch() {
  static PostBatch batch;
  return batch;
}

}  // namespace

void sendToView(WebKitWebPage* page, const char* name, GVariant* params) {
  postBatch().flush();
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, params), nullptr, nullptr, nullptr);
}

namespace {

// Runs the sender of `window` (the one the frame shows now) and builds the
// message's parameters (floating), or null when that window is not the bound
// one. The sender answers null for another window, else the payload's JSON
// text (undefined when it has none) alone or, when long strings were taken out,
// followed by their bytes.
GVariant* serialize(const PostBinding& binding, const WindowEntry& window, JSCValue* payload, gsize& bytes) {
  if (!window.sender || !window.originIsText) return nullptr;
  // Page code runs inside the sender (getters, toJSON), and what it does may
  // empty the cache (a window object cleared, a nested main loop's turn):
  // what is used after the call is held here.
  JSCValue* sender = JSC_VALUE(g_object_ref(window.sender));
  GVariant* origin = g_variant_ref(window.originText);
  // Through the C API: no GLib wrapper is made for the token, the result, its
  // length or its items. The values live on this stack while they are used,
  // which keeps them from the collector.
  const OpaqueJSContext* context = jscContextGetJSContext(jsc_value_get_context(sender));
  const OpaqueJSValue* arguments[] = {JSValueMakeNumber(context, binding.token), jscValueGetJSValue(payload)};
  const OpaqueJSValue* exception = nullptr;
  const OpaqueJSValue* result = JSObjectCallAsFunction(context, const_cast<OpaqueJSValue*>(jscValueGetJSValue(sender)),
                                                       nullptr, 2, arguments, &exception);
  GVariant* json = nullptr;
  std::vector<GVariant*> strings;
  auto text = [&](const OpaqueJSValue* value) {
    if (!value || !JSValueIsString(context, value)) return g_variant_new_string("null");
    OpaqueJSString* string = JSValueToStringCopy(context, value, nullptr);
    const std::size_t most = JSStringGetMaximumUTF8CStringSize(string);
    auto* chars = static_cast<char*>(g_malloc(most));
    JSStringGetUTF8CString(string, chars, most);
    JSStringRelease(string);
    return g_variant_new_take_string(chars);
  };
  if (result && JSValueIsArray(context, result)) {
    static OpaqueJSString* const lengthName = JSStringCreateWithUTF8CString("length");
    OpaqueJSValue* array = JSValueToObject(context, result, nullptr);
    const double length = JSValueToNumber(context, JSObjectGetProperty(context, array, lengthName, nullptr), nullptr);
    const auto count = length >= 0 && length < 1e9 ? static_cast<unsigned>(length) : 0u;
    json = text(JSObjectGetPropertyAtIndex(context, array, 0, nullptr));
    for (unsigned i = 1; i < count; ++i) {
      const OpaqueJSValue* item = JSObjectGetPropertyAtIndex(context, array, i, nullptr);
      OpaqueJSValue* object =
          item && JSValueIsObject(context, item) ? JSValueToObject(context, item, nullptr) : nullptr;
      const void* data = object ? JSObjectGetTypedArrayBytesPtr(context, object, nullptr) : nullptr;
      const gsize size = data ? JSObjectGetTypedArrayByteLength(context, object, nullptr) : 0;
      strings.push_back(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data ? data : "", size, 1));
      bytes += size;
    }
  } else if (result && !JSValueIsNull(context, result)) {
    json = text(result);  // a string, or undefined: no JSON form
  }
  g_object_unref(sender);
  if (!json) {
    g_variant_unref(origin);
    return nullptr;
  }
  bytes += g_variant_get_size(json);
  GVariant* items[] = {
      g_variant_new_string(binding.name.c_str()),
      json,
      g_variant_ref(state().markerText),
      g_variant_new_array(G_VARIANT_TYPE_BYTESTRING, strings.data(), strings.size()),
      g_variant_new_boolean(webkit_frame_is_main_frame(binding.frame)),
      origin,
  };
  return g_variant_new_tuple(items, G_N_ELEMENTS(items));
}

// A main frame of no origin of its own (a file: or data: document) that posts
// is told to the view once a document: nothing of it is heard, and a developer
// who opened a file would otherwise see no reason.
void reportUnheardPost(WebKitWebPage* page, const PostBinding& binding) {
  static std::set<double> reported;  // the documents' tokens
  if (!webkit_frame_is_main_frame(binding.frame) || !frameOrigin(binding.frame).opaque) return;
  if (!reported.insert(binding.token).second) return;
  const char* uri = webkit_frame_get_uri(binding.frame);
  sendToView(page, kUnheardPost, g_variant_new(kUnheardPostType, uri ? uri : ""));
}

void postMessage(JSCValue* payload, gpointer userData) {
  auto* binding = static_cast<PostBinding*>(userData);
  WebKitWebPage* page = WEBKIT_WEB_PAGE(g_weak_ref_get(&binding->page));
  if (!page) return;
  windowCache().keep(JSC_CONTEXT(g_object_ref(jsc_value_get_context(payload))));
  const PageSettings* settings = settingsOf(page);
  const bool handled = settings && settings->names.count(binding->name);
  const WindowEntry* window = handled ? currentWindow(binding->frame) : nullptr;
  static const platform::SecurityOrigin unreadable = platform::SecurityOrigin::fromString("null");
  const bool admitted =
      handled && senderAdmitted(*settings, page, binding->frame, window ? window->origin : unreadable);
  if (handled && !admitted) reportUnheardPost(page, *binding);
  gsize bytes = 0;
  if (GVariant* params = admitted && window ? serialize(*binding, *window, payload, bytes) : nullptr)
    postBatch().add(page, params, bytes);
  g_object_unref(page);
}

JSCValue* makeHandler(JSCContext* context, WindowBinding* window, const std::string& name) {
  JSCValue* handler = jsc_value_new_object(context, nullptr, nullptr);
  auto* post = new PostBinding(*window, name);
  JSCValue* function = jsc_value_new_function(
      context, "postMessage", G_CALLBACK(postMessage), post, [](gpointer p) { delete static_cast<PostBinding*>(p); },
      G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(handler, "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, function);
  g_object_unref(function);
  return handler;
}

JSCValue* namespaceGetProperty(JSCClass*, JSCContext* context, gpointer instance, const char* name) {
  windowCache().keep(JSC_CONTEXT(g_object_ref(context)));
  auto* window = static_cast<WindowBinding*>(instance);
  WebKitWebPage* page = WEBKIT_WEB_PAGE(g_weak_ref_get(&window->page));
  bool offered = nameOffered(page, name);
  if (page) g_object_unref(page);
  if (!offered) return nullptr;
  auto it = window->handlers.find(name);
  if (it != window->handlers.end()) {
    if (JSCValue* cached = jsc_weak_value_get_value(it->second)) return cached;
    g_object_unref(it->second);
    window->handlers.erase(it);
  }
  JSCValue* handler = makeHandler(context, window, name);
  window->handlers[name] = jsc_weak_value_new(handler);
  return handler;
}

gboolean namespaceHasProperty(JSCClass*, JSCContext* context, gpointer instance, const char* name) {
  windowCache().keep(JSC_CONTEXT(g_object_ref(context)));
  auto* window = static_cast<WindowBinding*>(instance);
  WebKitWebPage* page = WEBKIT_WEB_PAGE(g_weak_ref_get(&window->page));
  bool offered = nameOffered(page, name);
  if (page) g_object_unref(page);
  return offered;
}

gboolean namespaceSetProperty(JSCClass*, JSCContext*, gpointer, const char*, JSCValue*) {
  return TRUE;  // the namespace cannot be written to
}

gboolean namespaceDeleteProperty(JSCClass*, JSCContext*, gpointer, const char*) { return FALSE; }

gchar** namespaceEnumerate(JSCClass*, JSCContext*, gpointer instance) {
  auto* window = static_cast<WindowBinding*>(instance);
  WebKitWebPage* page = WEBKIT_WEB_PAGE(g_weak_ref_get(&window->page));
  if (!page) return nullptr;
  auto it = state().settingsByPage.find(webkit_web_page_get_id(page));
  g_object_unref(page);
  if (it == state().settingsByPage.end() || it->second.names.empty()) return nullptr;
  auto** names = g_new0(gchar*, it->second.names.size() + 1);
  std::size_t i = 0;
  for (const auto& name : it->second.names) names[i++] = g_strdup(name.c_str());
  return names;
}

// The vtable's reserved slots stay null (value-initialised).
JSCClassVTable makeNamespaceVTable() {
  JSCClassVTable v{};
  v.get_property = namespaceGetProperty;
  v.set_property = namespaceSetProperty;
  v.has_property = namespaceHasProperty;
  v.delete_property = namespaceDeleteProperty;
  v.enumerate_properties = namespaceEnumerate;
  return v;
}
JSCClassVTable namespaceVTable = makeNamespaceVTable();

// The user's input (a press, a key, a touch) as one window of the page saw it.
struct ActivationBinding {
  GWeakRef page;
  WebKitFrame* frame;  // strong
  double token;
  ActivationBinding(WebKitWebPage* p, WebKitFrame* f, double t) : frame(WEBKIT_FRAME(g_object_ref(f))), token(t) {
    g_weak_ref_init(&page, p);
  }
  ~ActivationBinding() {
    g_weak_ref_clear(&page);
    g_object_unref(frame);
  }
};

// Tells the view which frame the user acts in, when it is another window than
// the one last reported: the view attributes a user's navigation (a link
// followed, a window opened, a scheme handed to the system) to that frame.
void activated(gpointer userData) {
  auto* binding = static_cast<ActivationBinding*>(userData);
  if (state().lastActivatedFrame == binding->frame && state().lastActivatedToken == binding->token) return;
  WebKitWebPage* page = WEBKIT_WEB_PAGE(g_weak_ref_get(&binding->page));
  if (!page) return;
  state().lastActivatedFrame = binding->frame;
  state().lastActivatedToken = binding->token;
  const std::string origin = frameOrigin(binding->frame).toString();
  GVariant* params = g_variant_new(kUserActivationType,
                                   static_cast<gboolean>(webkit_frame_is_main_frame(binding->frame)), origin.c_str());
  sendToView(page, kUserActivation, params);
  g_object_unref(page);
}

// Runs `setup`, a script of the isolated world that evaluates to a function,
// with `native` (which this takes) as its one argument.
void setUpWatch(JSCContext* isolated, std::string_view setup, JSCValue* native) {
  JSCValue* function = jsc_context_evaluate(isolated, setup.data(), static_cast<gssize>(setup.size()));
  if (function && jsc_value_is_function(function))
    if (JSCValue* done = jsc_value_function_call(function, JSC_TYPE_VALUE, native, G_TYPE_NONE)) g_object_unref(done);
  if (function) g_object_unref(function);
  g_object_unref(native);
}

void watchActivation(JSCContext* isolated, WebKitWebPage* page, WebKitFrame* frame, double token) {
  setUpWatch(isolated, activationWatchJs,
             jsc_value_new_function(
                 isolated, "report", G_CALLBACK(activated), new ActivationBinding(page, frame, token),
                 [](gpointer p) { delete static_cast<ActivationBinding*>(p); }, G_TYPE_NONE, 0));
}

// Tells the post batch when the window's document leaves: a listener of the
// isolated world for pagehide, added before any of the page's scripts, so that
// it runs before the page's own pagehide and unload listeners.
void watchLeaving(JSCContext* isolated) {
  setUpWatch(isolated,
             "(leaving) => EventTarget.prototype.addEventListener.call(self, 'pagehide', () => leaving(), true)",
             jsc_value_new_function(isolated, "leaving", G_CALLBACK(+[](gpointer) { postBatch().leaving(); }), nullptr,
                                    nullptr, G_TYPE_NONE, 0));
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // A document leaves or comes: nothing read of the windows before is kept.
  windowCache().flush();
  postBatch().windowCleared();
  const double token = static_cast<double>(state().nextToken++);
  JSCContext* isolated = webkit_frame_get_js_context_for_script_world(frame, state().isolatedWorld);
  if (!isolated) return;
  JSCValue* tokenValue = jsc_value_new_number(isolated, token);
  jsc_context_set_value(isolated, kTokenProperty, tokenValue);
  g_object_unref(tokenValue);
  // The factory runs in the isolated world, where page code cannot redefine
  // the builtins its sender keeps.
  JSCValue* factory =
      jsc_context_evaluate(isolated, senderFactoryJs.data(), static_cast<gssize>(senderFactoryJs.size()));
  if (factory && jsc_value_is_function(factory)) {
    if (JSCValue* sender = jsc_value_function_call(factory, G_TYPE_STRING, state().marker.c_str(), G_TYPE_STRING,
                                                   kTokenProperty, G_TYPE_INT, kLongString, G_TYPE_NONE)) {
      jsc_context_set_value(isolated, kSenderProperty, sender);
      g_object_unref(sender);
    }
  }
  if (factory) g_object_unref(factory);
  if (JSCValue* origin =
          jsc_context_evaluate(isolated, "(() => { const window = self; return () => window.origin; })()", -1)) {
    jsc_context_set_value(isolated, kOriginProperty, origin);
    g_object_unref(origin);
  }
  watchActivation(isolated, page, frame, token);
  watchLeaving(isolated);
  jsc_context_clear_exception(isolated);
  g_object_unref(isolated);

  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  JSCClass* klass = jsc_context_register_class(context, "UserMessageHandlersNamespace", nullptr, &namespaceVTable,
                                               [](gpointer p) { delete static_cast<WindowBinding*>(p); });
  JSCValue* handlers = jsc_value_new_object(context, new WindowBinding(page, frame, token), klass);
  JSCValue* webkitObject = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_define_property_data(webkitObject, "messageHandlers", JSC_VALUE_PROPERTY_ENUMERABLE, handlers);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "webkit", JSC_VALUE_PROPERTY_ENUMERABLE, webkitObject);
  jsc_context_clear_exception(context);
  g_object_unref(global);
  g_object_unref(webkitObject);
  g_object_unref(handlers);
  g_object_unref(context);
  if (state().fallbackNotification) removeEngineNotification(frame);
  if (state().forwardConsole) wrapConsole(page, frame);
}

// The strings of an "as" value, which is unreferenced.
std::vector<std::string> takeStrings(GVariant* array) {
  std::vector<std::string> strings;
  gsize count = 0;
  const gchar** items = g_variant_get_strv(array, &count);
  for (gsize i = 0; i < count; ++i) strings.emplace_back(items[i]);
  g_free(items);
  g_variant_unref(array);
  return strings;
}

void setSettings(WebKitWebPage* page, GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kPageSettingsType))) return;
  GVariant *names = nullptr, *origins = nullptr, *schemes = nullptr;
  gboolean originsKnown = FALSE;
  g_variant_get(params, kPageSettingsFormat, &names, &originsKnown, &origins, &schemes);
  PageSettings settings;
  for (auto& name : takeStrings(names)) settings.names.insert(std::move(name));
  settings.originsKnown = originsKnown;
  for (const auto& origin : takeStrings(origins)) {
    platform::SecurityOrigin parsed = platform::SecurityOrigin::fromString(origin);
    if (!parsed.opaque) settings.origins.origins.push_back(std::move(parsed));
  }
  settings.origins.schemes = takeStrings(schemes);
  state().settingsByPage[webkit_web_page_get_id(page)] = std::move(settings);
}

gboolean pageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kPageSettings) != 0) return FALSE;
  setSettings(page, webkit_user_message_get_parameters(message));
  return TRUE;
}

void helloAnswered(GObject* source, GAsyncResult* result, gpointer) {
  WebKitWebPage* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  if (!reply) return;
  if (g_strcmp0(webkit_user_message_get_name(reply), kPageSettings) == 0)
    setSettings(page, webkit_user_message_get_parameters(reply));
  g_object_unref(reply);
}

void consoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  if (isWrappedConsoleCall(message)) return;
  const char* text = webkit_console_message_get_text(message);
  const char* source = webkit_console_message_get_source_id(message);
  GVariant* params = g_variant_new(kConsoleMessageType, static_cast<guint32>(webkit_console_message_get_level(message)),
                                   static_cast<guint32>(webkit_console_message_get_source(message)), text ? text : "",
                                   source ? source : "", webkit_console_message_get_line(message));
  sendToView(page, kConsoleMessage, params);
}

void pageDestroyed(gpointer pageId, GObject*) { state().settingsByPage.erase(GPOINTER_TO_SIZE(pageId)); }

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  const std::uint64_t id = webkit_web_page_get_id(page);
  state().settingsByPage[id];
  if (state().newPageSettings) setSettings(page, state().newPageSettings);
  g_object_weak_ref(G_OBJECT(page), pageDestroyed, GSIZE_TO_POINTER(static_cast<gsize>(id)));
  g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), nullptr);
  if (state().forwardConsole) g_signal_connect(page, "console-message-sent", G_CALLBACK(consoleMessage), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kHello, nullptr), nullptr, helloAnswered, nullptr);
}

// Called once, before any page, with the web context's initialization data.
void initialize(WebKitWebProcessExtension* extension, GVariant* userData) {
  // A large message's buffers (the bytes of its long strings, the serialized
  // message) are mapped for it and unmapped when freed: left to glibc's sliding
  // threshold they would come from the heap after the first one and stay
  // resident.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE(kInitDataType))) {
    gboolean console = FALSE;
    if (g_variant_lookup(userData, kInitForwardConsole, kInitFlagType, &console)) state().forwardConsole = console;
    gboolean fallback = FALSE;
    if (g_variant_lookup(userData, kInitFallbackNotification, kInitFlagType, &fallback))
      state().fallbackNotification = fallback;
    state().newPageSettings = g_variant_lookup_value(userData, kInitPageSettings, G_VARIANT_TYPE(kPageSettingsType));
  }
  // A nonce of 128 random bits (GLib seeds from /dev/urandom); the marker starts
  // with a private-use character no ordinary text begins with.
  state().marker = "\uE000kestrane-";
  for (int i = 0; i < 4; ++i) state().marker += std::to_string(g_random_int()) + "-";
  state().markerText = g_variant_ref_sink(g_variant_new_string(state().marker.c_str()));
  state().isolatedWorld = webkit_script_world_new_with_name("kestrane-sender");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

}  // namespace
}  // namespace gtkp

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* userData) {
  gtkp::initialize(extension, userData);
}
