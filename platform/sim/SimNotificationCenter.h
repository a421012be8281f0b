// The simulated notification centre: authorization state and the user's answer
// to the next prompt, pending requests by identifier, delivery on the virtual
// wall clock in the device's time zone, and delivered notifications kept apart.
//
// Effects: "notification.settings", "notification.requestAuthorization"
// {options}, "notification.add" {identifier, title, body, sound, trigger},
// "notification.remove" {identifiers}, "notification.deliver" {identifier, title, body}.
// Failures: "notification.requestAuthorization" (the completion gets the error and
// a false flag), "notification.add" (the request is not added).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "SimCore.h"

namespace sim {

class SimNotificationCenter : public platform::UserNotificationCenter,
                              public std::enable_shared_from_this<SimNotificationCenter> {
 public:
  // Completions run on `queue` (the centre's own queue). Trigger components are
  // matched against `calendar` (the device's zone).
  SimNotificationCenter(SimContext& context, platform::QueueRef queue, std::shared_ptr<platform::Calendar> calendar);

  // Scriptable state.
  std::int64_t authorizationStatus = platform::UNAuthorizationStatusNotDetermined;
  // What the user answers to the next prompt. A prompt is shown only while the
  // status is not determined; afterwards the request answers from the status.
  bool userGrantsNextPrompt = true;

  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override;
  void requestAuthorization(std::uint64_t options,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override;
  void addNotificationRequest(const platform::NotificationRequest& request,
                              std::function<void(std::optional<platform::Error>)> completion) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;

  std::vector<platform::NotificationRequest> pending() const;
  std::vector<platform::NotificationRequest> delivered() const;
  // Re-checks the pending calendar triggers against the clock (called when the
  // clock has moved, e.g. after the device ran).
  void deliverDue();

 private:
  SimContext& context_;
  platform::QueueRef queue_;
  std::shared_ptr<platform::Calendar> calendar_;
  std::map<std::string, platform::NotificationRequest> pending_;
  std::vector<platform::NotificationRequest> delivered_;
};

Json toJson(const platform::NotificationRequest& request);

}  // namespace sim
