#include "FreedesktopNotifier.h"

namespace gtkp {

FreedesktopNotifier::FreedesktopNotifier(std::string appName, std::string desktopEntry)
    : appName_(std::move(appName)), desktopEntry_(std::move(desktopEntry)) {}

FreedesktopNotifier::~FreedesktopNotifier() {
  if (bus_) g_object_unref(bus_);
}

bool FreedesktopNotifier::show(const platform::NotificationRequest& request) {
  std::lock_guard lock(mutex_);
  if (!bus_) {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;  // no bus to autolaunch into
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return false;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopEntry_.c_str()));
  if (request.content.defaultSound)
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  auto previous = shown_.find(request.identifier);
  // Services that take markup in the body would read '<' and '&' as markup.
  char* body = g_markup_escape_text(request.content.body.c_str(), -1);
  const gchar* noActions[] = {nullptr};
  GVariant* args = g_variant_new("(susss^asa{sv}i)", appName_.c_str(), previous == shown_.end() ? 0u : previous->second,
                                 "", request.content.title.c_str(), body, noActions, &hints, -1);
  g_free(body);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_message("notification not shown: %s", error ? error->message : "no answer");
    g_clear_error(&error);
    return false;
  }
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  shown_[request.identifier] = id;
  return true;
}

}  // namespace gtkp
