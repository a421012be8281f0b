// What the two halves of the GTK web view say to each other: the view in the
// app's process (GtkWebView.cpp, which reads and builds them with
// WebProcessCodec.h) and its extension in every web process
// (extension/). Both sides take the message names and GVariant types from here
// and nowhere else, so a change to one side's message is a change to both.
//
// Messages (WebKitUserMessage), each with its parameters' type:
//   to the view:  kScriptMessage   (s name, s json, s marker, aay strings, b isMainFrame, s origin);
//                                  each of strings is a long string's UTF-8, or the
//                                  bytes of a canonical base64 text (by its placeholder)
//                 kScriptMessages  (a(sssaaybs)): several posts of one turn of the
//                                  web process's main loop, each as kScriptMessage
//                                  carries one, in the order they were made
//                 kConsoleMessage  (u level, u source, s text, s sourceId, u line)
//                 kHello           no parameters; answered with kPageSettings
//                 kUnheardPost     (s uri): a document of no origin of its own
//                                  (file:, data:) in the main frame posted, and
//                                  was not heard; once a document
//                 kUserActivation  (b isMainFrame, s origin): the frame the user
//                                  acts in now (a press, a key, a touch), when it
//                                  is another window than the last one reported
//   to the page:  kPageSettings    (as names, b originsKnown, as origins, as schemes):
//                                  the registered handler names; the web
//                                  application's origins (their origin strings)
//                                  and schemes, when the view has them from its
//                                  shell (originsKnown)
// The extension's initialization data (the web context's user data for web
// process extensions) is an a{sv} with the booleans kInitForwardConsole and
// kInitFallbackNotification and, when the context's web views all have the
// same, kInitPageSettings (of kPageSettingsType): a page the process makes
// starts with them, until its view tells it otherwise.
//
// Each type comes with the format strings the two sides build and read it
// with (g_variant_new, g_variant_get); those differ from the type only by '@'
// (a GVariant* in place of its value) and '&' (a string borrowed, not copied),
// which the static_asserts below check.
//
// Only GLib's C types are named here (no WebKit header), so that the extension,
// built against the web-process library, and the view can both include it.
#pragma once

namespace gtkp {

inline constexpr const char* kScriptMessage = "kestrane.script-message";
inline constexpr const char* kScriptMessageType = "(sssaaybs)";
inline constexpr const char* kScriptMessageBuild = "(sss@aaybs)";
inline constexpr const char* kScriptMessageRead = "(&s&s&s@aayb&s)";

inline constexpr const char* kScriptMessages = "kestrane.script-messages";
inline constexpr const char* kScriptMessagesType = "a(sssaaybs)";
inline constexpr const char* kConsoleMessage = "kestrane.console";
inline constexpr const char* kConsoleMessageType = "(uussu)";
inline constexpr const char* kConsoleMessageRead = "(uu&s&su)";

inline constexpr const char* kHello = "kestrane.hello";

inline constexpr const char* kUnheardPost = "kestrane.unheard-post";
inline constexpr const char* kUnheardPostType = "(s)";
inline constexpr const char* kUnheardPostRead = "(&s)";

inline constexpr const char* kUserActivation = "kestrane.user-activation";
inline constexpr const char* kUserActivationType = "(bs)";
inline constexpr const char* kUserActivationRead = "(b&s)";

inline constexpr const char* kPageSettings = "kestrane.page-settings";
inline constexpr const char* kPageSettingsType = "(asbasas)";
inline constexpr const char* kPageSettingsFormat = "(@asb@as@as)";

inline constexpr const char* kInitDataType = "a{sv}";
inline constexpr const char* kInitForwardConsole = "console";
inline constexpr const char* kInitFallbackNotification = "fallbackNotification";
inline constexpr const char* kInitFlagType = "b";
inline constexpr const char* kInitPageSettings = "pageSettings";

namespace messages_detail {
// Whether `format` is `type` with only '@' and '&' added.
constexpr bool formatOfType(const char* format, const char* type) {
  for (;; ++format) {
    if (*format == '@' || *format == '&') continue;
    if (*format != *type) return false;
    if (*format == '\0') return true;
    ++type;
  }
}
}  // namespace messages_detail

static_assert(messages_detail::formatOfType(kScriptMessageBuild, kScriptMessageType));
static_assert(messages_detail::formatOfType(kScriptMessageRead, kScriptMessageType));
static_assert(messages_detail::formatOfType(kScriptMessagesType + 1, kScriptMessageType));
static_assert(messages_detail::formatOfType(kConsoleMessageRead, kConsoleMessageType));
static_assert(messages_detail::formatOfType(kPageSettingsFormat, kPageSettingsType));
static_assert(messages_detail::formatOfType(kUserActivationRead, kUserActivationType));
static_assert(messages_detail::formatOfType(kUnheardPostRead, kUnheardPostType));

}  // namespace gtkp
