// The desktop platform as the app builds it, for attaching the bridge to a test
// window's web view: the stores (the key store's file too) in `dir`, a fixed
// version, build and time zone, a notification center that is refused when it
// asks. A test sets the options it records, or replaces members after.
//
// TestCenter: a notification center over the real one that answers as a test
// needs what the real one would not: settings answers held until the test lets
// them go, one at a time, the first asked or the last asked first (the center's
// contract promises no order), and permission requests answered with a given
// flag and error. The rest goes to the real center.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/desktop/DesktopPlatform.h"

namespace desktoptest {

inline desktophost::DesktopPlatformOptions testPlatformOptions(const std::string& dir) {
  desktophost::DesktopPlatformOptions options;
  options.dataDirectory = dir;
  options.bundleVersion = "1.4.0";
  options.bundleBuild = "57";
  options.timeZone = "UTC";
  options.keyStore = desktophost::DesktopPlatformOptions::KeyStore::DataFolder;
  return options;
}

inline std::shared_ptr<platform::Platform> desktopPlatform(const std::string& dir) {
  return desktophost::makeDesktopPlatform(testPlatformOptions(dir)).platform;
}

struct TestCenter : platform::UserNotificationCenter {
  // Its own answers run on `answers` (a queue of the platform's), never inside the call.
  TestCenter(std::shared_ptr<platform::UserNotificationCenter> inner, platform::QueueRef answers)
      : inner(std::move(inner)), answers(std::move(answers)) {}

  void getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) override {
    if (!holdSettings) return inner->getNotificationSettings(std::move(completion));
    held.push_back(std::move(completion));
  }
  void requestAuthorization(std::uint64_t options,
                            std::function<void(bool, std::optional<platform::Error>)> completion) override {
    if (!authorization) return inner->requestAuthorization(options, std::move(completion));
    ++authorizationRequests;
    answers->async([completion = std::move(completion), answer = *authorization] {
      if (completion) completion(answer.granted, answer.error);
    });
  }
  void addNotificationRequest(const platform::NotificationRequest& request,
                              std::function<void(std::optional<platform::Error>)> completion) override {
    inner->addNotificationRequest(request, std::move(completion));
  }
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override {
    inner->removePendingNotificationRequests(identifiers);
  }

  // Lets one held settings answer go, saying `status`; false when none is held.
  enum class Order { FirstAsked, LastAsked };
  bool releaseOne(Order order = Order::FirstAsked) {
    if (held.empty()) return false;
    auto completion = std::move(order == Order::FirstAsked ? held.front() : held.back());
    order == Order::FirstAsked ? held.pop_front() : held.pop_back();
    completion(platform::NotificationSettings{status});
    return true;
  }

  struct Authorization {
    bool granted = false;
    std::optional<platform::Error> error;
  };

  std::shared_ptr<platform::UserNotificationCenter> inner;
  platform::QueueRef answers;
  bool holdSettings = true;
  std::int64_t status = platform::UNAuthorizationStatusAuthorized;  // what the held answers say
  std::deque<std::function<void(platform::NotificationSettings)>> held;
  std::optional<Authorization> authorization;  // none: the real center answers
  int authorizationRequests = 0;               // answered with `authorization`
};

}  // namespace desktoptest
