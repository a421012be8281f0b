// The desktop's user-notification centre.
//
// Contract (platform/UserNotifications.h), and how this host keeps it:
//  - Completions and deliveries run on the centre's own queue (a worker queue).
//  - The authorization status is kept in the data folder. While it is not
//    determined, the first request asks the user through `prompt` (a dialog on
//    the main thread) and keeps the answer; later requests answer from the kept
//    status without asking. One prompt answers every request made while it is up.
//  - While notifications are not authorized an add is refused with
//    UNErrorDomain code 1, as the platform refuses it.
//  - A request without a trigger is delivered at once. One with a calendar
//    trigger is kept in the data folder and delivered when the wall clock in
//    the current time zone reaches its components (see ReminderTime.h): at
//    once when that time has come already, also when it came while the app was
//    closed (at the next start). The times are worked out again when the wall
//    clock is set and at least every 30 seconds, so a change of the time zone
//    is noticed too. A trigger without a full date never comes.
//  - Adding under a pending identifier replaces that request; removing pending
//    requests never touches delivered ones.
#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "NotificationStore.h"
#include "platform/Platform.h"

namespace gtkp {

class DesktopNotificationCenter : public platform::UserNotificationCenter,
                                  public std::enable_shared_from_this<DesktopNotificationCenter> {
 public:
  using Prompt = std::function<void(std::function<void(bool granted)> answer)>;
  using Deliver = std::function<void(const platform::NotificationRequest& request)>;

  struct Options {
    platform::QueueRef queue;      // the centre's own queue
    platform::QueueRef mainQueue;  // where `prompt` runs
    std::shared_ptr<platform::Clock> clock;
    std::string dataDirectory;  // empty: nothing is kept across runs
    Prompt prompt;
    Deliver deliver;
    // The current time zone, read again at each computation (default: the system's local zone).
    std::function<GTimeZone*()> zone;
    // Replaces the kept status at start (automation).
    std::optional<std::int64_t> presetStatus;
    double recheckInterval = 30;
  };

  // Loads the kept state and delivers what fell due while the app was closed.
  static std::shared_ptr<DesktopNotificationCenter> create(Options options);
  ~DesktopNotificationCenter() override;

  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override;
  void requestAuthorization(std::uint64_t options,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override;
  void addNotificationRequest(const platform::NotificationRequest& request,
                              std::function<void(std::optional<platform::Error>)> completion) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;

  std::int64_t authorizationStatus();
  std::vector<platform::NotificationRequest> pending();
  // Works the trigger times out again now (the wall clock or the zone changed).
  void timesChanged();

 private:
  explicit DesktopNotificationCenter(Options options);
  void start();
  void reschedule();  // on the queue
  void watchClock();

  Options options_;
  std::mutex mutex_;
  NotificationStore store_;
  std::int64_t status_ = platform::UNAuthorizationStatusNotDetermined;
  bool prompting_ = false;
  std::vector<std::function<void(bool, std::optional<platform::Error>)>> waiting_;
  std::vector<platform::NotificationRequest> pending_;  // in the order added
  std::uint64_t timerGeneration_ = 0;
  int clockFd_ = -1, stopFd_ = -1;
  std::thread clockWatcher_;
};

}  // namespace gtkp
