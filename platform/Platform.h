// The platform bundle: every service the system uses, built once by the host and
// handed to the system. The system never includes a host header; it reaches the
// device only through these interfaces.
//
// Contract:
//  - The host installs one Platform before the first use of the system's shared
//    objects and keeps it alive for the process. Tests build their own.
//  - No service member is null once installed.
//  - Settings are plain values the host may set before installing; an unset one
//    means the system's build-time value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "AVFoundation.h"
#include "CryptoKit.h"
#include "Dispatch.h"
#include "Foundation.h"
#include "Security.h"
#include "UIKit.h"
#include "URL.h"
#include "URLSession.h"
#include "UserNotifications.h"
#include "WebKit.h"

namespace platform {

struct Platform {
  // Dispatch
  QueueRef mainQueue;
  // Foundation
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Calendar> calendar;
  std::shared_ptr<Bundle> mainBundle;
  std::shared_ptr<UserDefaults> standardUserDefaults;
  std::shared_ptr<NotificationCenter> defaultCenter;
  std::shared_ptr<UUIDSource> uuids;
  std::shared_ptr<LineSink> standardOutput;
  // The session of the update check: on the phone a session of the layer's own
  // with a delegate, not NSURLSession's shared one (URLSession.h).
  std::shared_ptr<URLSession> sharedSession;
  // UIKit and the hybrid-app shell
  std::shared_ptr<Application> sharedApplication;
  std::shared_ptr<ApplicationDelegateForwarder> delegateForwarder;
  // UserNotifications
  std::shared_ptr<UserNotificationCenter> notificationCenter;
  // AVFoundation
  std::shared_ptr<AudioSession> audioSession;
  // Security and CryptoKit
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<RandomSource> random;
  std::shared_ptr<AESGCM> aesgcm;

  // Settings
  // The HTTPS origin ("https://host[:port]") of the maker's site, where the
  // update manifest and the download page are; unset: the build's origin.
  std::optional<std::string> updateSiteOrigin;
};

// The process's platform, installed by the host. `installed` shares it: what
// must outlive the host's hold on it (the process-wide bridge) keeps that.
void install(std::shared_ptr<Platform> platform);
Platform& current();
std::shared_ptr<Platform> installed();

}  // namespace platform
