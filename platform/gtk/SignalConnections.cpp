#include "SignalConnections.h"

namespace gtkp {

gulong SignalConnections::connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                                  GConnectFlags flags) {
  gulong id = g_signal_connect_data(instance, signal, callback, data, nullptr, flags);
  if (id == 0) return 0;
  auto entry = std::make_unique<Entry>();
  g_weak_ref_init(&entry->instance, instance);
  entry->id = id;
  entries_.push_back(std::move(entry));
  return id;
}

void SignalConnections::disconnectAll() {
  for (auto& entry : entries_) {
    if (GObject* instance = static_cast<GObject*>(g_weak_ref_get(&entry->instance))) {
      if (g_signal_handler_is_connected(instance, entry->id)) g_signal_handler_disconnect(instance, entry->id);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&entry->instance);
  }
  entries_.clear();
}

}  // namespace gtkp
