// The engine handles behind JavaScriptCore's GLib wrappers. libjavascriptcoregtk
// exports its C API (the engine's public API elsewhere) and these two functions
// that reach a context's and a value's engine handle from their GLib wrappers,
// but installs no header for them; configuring checks that they link. What
// each user calls of the C API it declares beside its use.
#pragma once

#include <jsc/jsc.h>

struct OpaqueJSContext;
struct OpaqueJSString;
struct OpaqueJSValue;

OpaqueJSContext* jscContextGetJSContext(JSCContext* context);
const OpaqueJSValue* jscValueGetJSValue(JSCValue* value);
