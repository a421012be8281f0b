// Signal handlers tied to the life of the object that owns them: each one is
// disconnected when the owner goes, unless its instance went first (a weak
// reference tells which). An owner whose handlers get `this` as user data keeps
// one of these as a member, so no handler runs on a freed owner.
//
// Main thread only (the thread that runs the instances' signals).
#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace gtkp {

class SignalConnections {
 public:
  SignalConnections() = default;
  ~SignalConnections() { disconnectAll(); }
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;

  // g_signal_connect_data with no destroy notify; the handler's id.
  gulong connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                 GConnectFlags flags = static_cast<GConnectFlags>(0));
  // Disconnects every handler whose instance is still alive.
  void disconnectAll();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    GWeakRef instance;
    gulong id = 0;
  };
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace gtkp
