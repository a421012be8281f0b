// What the extension changes in the page's script world besides
// window.webkit (KestraneWebProcessExtension.cpp), each at window-object-cleared,
// before any script of the document, the page script included.
#pragma once

#include <webkit/webkit-web-process-extension.h>

namespace gtkp {

// Sends the message `name` with `params` (floating) to the page's view, after
// the posts made before it (which travel in batches), so that the view hears
// them in the order they were made. Every message of the extension about what
// a page did goes this way.
void sendToView(WebKitWebPage* page, const char* name, GVariant* params);

// Removes the engine's Notification from the frame's window, so that the page
// script installs its fallback, whose permission follows the native one at
// once. (WebKit's own follows a permission given only to web processes not yet
// started, so after a mid-session answer it would disagree.)
void removeEngineNotification(WebKitFrame* frame);

// Wraps the page's console methods so that each call reaches the view as one
// "kestrane.console" message with its level and every argument (objects as
// JSON where they can be). The calls still reach WebKit's console (and the
// inspector) as before; the engine's own report of a console call must then be
// skipped (isWrappedConsoleCall), or it would arrive twice.
void wrapConsole(WebKitWebPage* page, WebKitFrame* frame);
bool isWrappedConsoleCall(WebKitConsoleMessage* message);

}  // namespace gtkp
