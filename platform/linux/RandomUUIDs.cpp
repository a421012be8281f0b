/*
 * Upper-cases GLib's random UUID text, freeing both C strings once the result is copied.
 */
#include "RandomUUIDs.h"

#include <glib.h>

namespace linuxp {

std::string RandomUUIDs::randomUUIDString() {
  gchar* text = g_uuid_string_random();
  gchar* upper = g_ascii_strup(text, -1);
  std::string result(upper);
  g_free(upper);
  g_free(text);
  return result;
}

}  // namespace linuxp
