// The desktop services as the system's platform, for attaching the bridge to a
// test window's web view: the stores in `dir`, a notification center that is
// refused when it asks, no application-delegate forwarder. A test replaces the
// members it records.
#pragma once

#include <memory>
#include <string>

#include "platform/gtk/GtkQueues.h"
#include "platform/gtk/GtkUI.h"
#include "platform/linux/CurlURLSession.h"
#include "platform/linux/DefaultNotificationCenter.h"
#include "platform/linux/DesktopAudioSession.h"
#include "platform/linux/DesktopBundle.h"
#include "platform/linux/DesktopNotificationCenter.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/linux/RandomUUIDs.h"
#include "platform/linux/SerialQueue.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SqliteUserDefaults.h"
#include "platform/linux/StdoutLineSink.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/SystemRandom.h"

namespace desktoptest {

struct NoForwarder : platform::ApplicationDelegateForwarder {
  bool openURL(platform::Application&, const platform::PlatformObjectRef&,
               const platform::PlatformObjectRef&) override {
    return false;
  }
  bool continueUserActivity(platform::Application&, const platform::PlatformObjectRef&,
                            platform::RestorationHandler) override {
    return false;
  }
};

inline std::shared_ptr<platform::Platform> desktopPlatform(const std::string& dir) {
  auto p = std::make_shared<platform::Platform>();
  p->mainQueue = gtkp::MainLoopQueue::create();
  p->clock = std::make_shared<linuxp::SystemClock>();
  p->calendar = linuxp::makeGLibCalendar("UTC");
  p->mainBundle = std::make_shared<linuxp::DesktopBundle>("1.4.0", "57");
  p->standardUserDefaults = linuxp::makeSqliteUserDefaults(dir);
  p->defaultCenter = std::make_shared<linuxp::DefaultNotificationCenter>();
  p->uuids = std::make_shared<linuxp::RandomUUIDs>();
  p->standardOutput = std::make_shared<linuxp::StdoutLineSink>();
  p->sharedSession = linuxp::makeCurlURLSession(linuxp::makeSerialQueue("test-url"), std::nullopt);
  p->sharedApplication = std::make_shared<gtkp::ShellApplication>(nullptr);
  p->delegateForwarder = std::make_shared<NoForwarder>();
  linuxp::DesktopNotificationOptions center;
  center.dataDirectory = dir;
  center.prompt = [](std::function<void(bool)> answer) { answer(false); };
  center.promptQueue = p->mainQueue;
  p->notificationCenter = linuxp::makeDesktopNotificationCenter(std::move(center));
  linuxp::DesktopAudioOptions audio;
  audio.center = p->defaultCenter;
  p->audioSession = linuxp::makeDesktopAudioSession(std::move(audio));
  p->random = linuxp::makeSystemRandom();
  p->keychain = linuxp::makeSqliteKeychain(dir);
  p->aesgcm = linuxp::makeOpenSSLAESGCM(p->random);
  return p;
}

}  // namespace desktoptest
