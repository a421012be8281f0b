// The notification centre's persistent state in <dataDir>/notifications.sqlite3:
// the authorization status and the pending reminders.
//
// Contract: not thread-safe by itself (the centre serialises its use). A store
// that cannot be opened keeps nothing: reads give nothing, writes are dropped,
// and the centre goes on in memory for that run.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserNotifications.h"

namespace gtkp {

class NotificationStore {
 public:
  // Empty `dataDir`: nothing is kept.
  explicit NotificationStore(const std::string& dataDir);
  ~NotificationStore();
  NotificationStore(const NotificationStore&) = delete;
  NotificationStore& operator=(const NotificationStore&) = delete;

  std::optional<std::int64_t> authorizationStatus();
  void setAuthorizationStatus(std::int64_t status);

  std::vector<platform::NotificationRequest> pending();
  // Replaces a pending request under the same identifier.
  void putPending(const platform::NotificationRequest& request);
  void removePending(const std::string& identifier);

 private:
  bool exec(const char* sql);
  sqlite3* db_ = nullptr;
};

}  // namespace gtkp
