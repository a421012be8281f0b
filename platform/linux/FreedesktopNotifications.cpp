/*
 * Turns a notification request into one blocking D-Bus call and remembers the id the service
 * answers with. A show first secures an open connection, then the service's capabilities, and only
 * then builds the call, because the body's form depends on them. The connection, the markup flag
 * and the remembered ids are shared between calls under the one mutex.
 */
#include "FreedesktopNotifications.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "SessionBus.h"

namespace linuxp {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 3000;
// Bounds shown_ and shownOrder_; an identifier pushed out of them is next sent as a new
// notification instead of a replacement.
constexpr std::size_t kRememberedIds = 256;

// The explicit length makes GLib treat an embedded NUL as invalid too, so it is replaced rather
// than cutting the text short.
std::string validUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(Options options) : options_(std::move(options)) {}

FreedesktopNotifications::~FreedesktopNotifications() {
  if (bus_) g_object_unref(bus_);
}

bool FreedesktopNotifications::connect() {
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return true;
  if (bus_) {
    g_object_unref(bus_);
    bus_ = nullptr;
    shown_.clear();  // ids of a service on a bus that is gone mean nothing now
    shownOrder_.clear();
  }
  const std::string address = options_.busAddress.empty() ? sessionBusAddress() : options_.busAddress;
  if (address.empty()) return false;
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus_) return false;
  // Losing the bus must not end the process; the next connect() finds the closed connection and
  // replaces it.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  // The new connection may reach a different service, so its capabilities are asked for again.
  capabilitiesKnown_ = false;
  return true;
}

void FreedesktopNotifications::readCapabilities() {
  if (capabilitiesKnown_) return;
  bodyMarkup_ = false;
  GVariant* caps =
      g_dbus_connection_call_sync(bus_, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // A failed call leaves capabilitiesKnown_ false, so the next show asks again.
  if (caps) {
    GVariantIter* iter = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(caps, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &cap))
      if (g_strcmp0(cap, "body-markup") == 0) bodyMarkup_ = true;
    g_variant_iter_free(iter);
    g_variant_unref(caps);
    capabilitiesKnown_ = true;
  }
}

bool FreedesktopNotifications::show(const platform::NotificationRequest& request) {
  platform::MutexLock lock(mutex_);
  if (!connect()) return false;
  readCapabilities();

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (request.content.defaultSound)
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  else
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (!options_.desktopEntry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(validUtf8(options_.desktopEntry).c_str()));

  auto previous = shown_.find(request.identifier);
  // Zero asks the service for a new notification.
  const std::uint32_t replaces = previous == shown_.end() ? 0 : previous->second;
  // D-Bus strings must be UTF-8; a page can hand over text that is not.
  const std::string title = validUtf8(request.content.title);
  std::string body = validUtf8(request.content.body);
  if (bodyMarkup_) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  const gchar* noActions[] = {nullptr};
  // The builder is used up by g_variant_new and the floating result by the call, so neither is
  // released here. The final -1 leaves the expiry time to the service.
  GVariant* args =
      g_variant_new("(susss^asa{sv}i)", validUtf8(options_.appName).c_str(), replaces,
                    validUtf8(options_.appIcon).c_str(), title.c_str(), body.c_str(), noActions, &hints, -1);
  GVariant* reply = g_dbus_connection_call_sync(bus_, kName, kPath, kName, "Notify", args, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);

  // The mutex has been held since the lookup, so `previous` is still valid. A repeated identifier
  // keeps its first place in the order; the 257th distinct one drops the oldest.
  if (previous == shown_.end()) {
    shownOrder_.push_back(request.identifier);
    if (shownOrder_.size() > kRememberedIds) {
      shown_.erase(shownOrder_.front());
      shownOrder_.pop_front();
    }
  }
  shown_[request.identifier] = id;
  return true;
}

}  // namespace linuxp
