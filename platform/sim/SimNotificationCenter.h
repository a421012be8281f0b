// The simulated notification center: authorization state and the user's answer
// to the next prompt, pending requests by identifier, delivery on the virtual
// wall clock in the device's time zone, and delivered notifications kept apart.
//
// Effects: "notification.settings" {authorizationStatus},
// "notification.requestAuthorization" {options, prompted, granted},
// "notification.add" {identifier, title, body, sound, trigger[, error]},
// "notification.remove" {identifiers}, "notification.deliver" {identifier, title, body}.
// Failures: "notification.requestAuthorization" (the completion gets the error and
// a false flag; the status stays), "notification.requestAuthorization.granted"
// (permission is given all the same: the status becomes authorized and the
// completion gets a true flag with the error), "notification.add" (the request is not added;
// a completion gets the error). While the status allows no notifications (not
// determined, denied, or an unknown raw value) an add is refused as the platform
// refuses it, with UNErrorDomain code 1.
//
// Delivery: a request without a trigger is delivered inside the add. A calendar
// trigger names a wall-clock minute in the device's zone (year, month, day, hour,
// minute, optionally second; unset smaller units count as zero); it is delivered
// at the first instant, from the moment it was added, at which the device's wall
// clock shows that time or a later one: at once when that time has already come
// (a minute that has begun, or a past date), at the first occurrence when a
// fall-back repeats it, at the jump when a spring-forward skips it. A trigger
// that names no full date stays pending (the system makes none). Delivered
// notifications are listed by identifier: delivering under an identifier already
// listed replaces that entry, as the platform's notification list does.
//
// As the phone: at most 64 requests stay pending, the 64 that fire soonest (by
// the wall-clock moment their trigger is reached; one never reached counts as
// last, and among equal moments the earlier added stays); an add beyond that
// succeeds and the request that would fire last is dropped ("notification.drop"
// {identifier}). By default, as the phone: the completions of separate calls run
// in no promised order (each after a delay of up to 50 ms drawn from the seed, so
// one seed gives one order), and an add takes effect (is pending, or is
// delivered) only as its completion runs, or when it would have for an add
// without one: never inside the call, and after calls made meanwhile (a remove
// made then finds nothing). `rules` turns either off for a test of another part.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "SimCore.h"

namespace sim {

class SimNotificationCenter : public platform::UserNotificationCenter,
                              public std::enable_shared_from_this<SimNotificationCenter> {
 public:
  // Completions run on `queue` (the center's own queue). Trigger components are
  // matched against `calendar` (the device's current calendar in its zone; a
  // SimCalendar's own kind, Buddhist included) on the wall clock `clock` (none:
  // the scheduler's virtual time is the wall clock).
  // `seed` draws the completions' delays.
  SimNotificationCenter(SimContext& context, platform::QueueRef queue, std::shared_ptr<platform::Calendar> calendar,
                        std::shared_ptr<platform::Clock> clock = nullptr, std::uint64_t seed = 1);

  // Scriptable state.
  std::int64_t authorizationStatus = platform::UNAuthorizationStatusNotDetermined;
  // What the user answers to the next prompt. A prompt is shown only while the
  // status is not determined; afterwards the request answers from the status.
  bool userGrantsNextPrompt = true;
  struct Rules {
    bool completionsInAnyOrder = true;
    bool addsLandAfterCompletion = true;
    std::size_t pendingLimit = 64;
  };
  Rules rules;

  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override;
  void requestAuthorization(std::uint64_t options,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override;
  void addNotificationRequest(const platform::NotificationRequest& request,
                              std::function<void(std::optional<platform::Error>)> completion) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;

  std::vector<platform::NotificationRequest> pending() const;
  std::vector<platform::NotificationRequest> delivered() const;
  // Re-checks the pending calendar triggers against the wall clock and re-arms
  // their timers (call it when the wall clock was set; the timers themselves run
  // as virtual time passes).
  void deliverDue();

 private:
  struct Pending {
    platform::NotificationRequest request;
    std::uint64_t timer = 0;  // the armed timer; older timers find a newer number and do nothing
  };
  double wallNow() const;
  // Runs `work` on the center's queue: next, or after a seeded delay when
  // completions keep no order.
  void complete(platform::Work work);
  void land(const platform::NotificationRequest& request);
  // Drops the pending requests beyond the limit, those that fire last.
  void keepSoonest();
  void deliver(const platform::NotificationRequest& request);
  // Delivers the pending request `identifier` when its time has come, else arms
  // its timer for the moment it comes.
  void check(const std::string& identifier);

  SimContext& context_;
  platform::QueueRef queue_;
  std::shared_ptr<platform::Calendar> calendar_;
  std::shared_ptr<platform::Clock> clock_;
  std::map<std::string, Pending> pending_;
  std::vector<platform::NotificationRequest> delivered_;
  std::uint64_t nextTimer_ = 0;
  std::uint64_t jitter_;
  std::uint64_t addSerial_ = 0;
  std::map<std::string, std::uint64_t> addedAt_;  // identifier -> add serial, for ties
};

Json toJson(const platform::NotificationRequest& request);

}  // namespace sim
