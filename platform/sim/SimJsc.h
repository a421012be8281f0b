// JavaScriptCore (GLib API) helpers shared by the pages of the simulated web
// view and the driver host: the thread's virtual machine, and text across the
// boundary kept byte-exact (strings may hold NUL and any UTF-8).
#pragma once

#include <jsc/jsc.h>

#include <string>

namespace sim::jsc {

// The calling thread's virtual machine for pages, made on first use and kept
// for the life of the process; every frame of that thread lives in it. Contexts
// are single-threaded and never leave their thread. Script that calls into a
// page must not run in this machine: a page's microtasks run when the machine's
// lock is released, which an outer script of the same machine would delay.
JSCVirtualMachine* threadMachine();

// Takes ownership of a g_malloc'd string (null is empty).
inline std::string takeString(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// The value converted to a string as the engine does (String(v)).
inline std::string valueText(JSCValue* v) {
  GBytes* bytes = v ? jsc_value_to_string_as_bytes(v) : nullptr;
  if (!bytes) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

inline JSCValue* newString(JSCContext* ctx, const std::string& s) {
  GBytes* bytes = g_bytes_new(s.data(), s.size());
  JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  return v;
}

}  // namespace sim::jsc
