// The desktop services as the system's platform, for attaching the bridge to a
// test window's web view: the stores in `dir`, a notification centre that is
// refused when it asks, no application-delegate forwarder. A test replaces the
// members it records.
#pragma once

#include <memory>
#include <string>

#include "platform/gtk/DesktopServices.h"
#include "platform/gtk/GtkQueues.h"
#include "platform/gtk/GtkUI.h"
#include "platform/linux/DesktopServices.h"
#include "platform/linux/LinuxServices.h"

namespace desktoptest {

struct NoForwarder : platform::ApplicationDelegateForwarder {
  bool openURL(platform::Application&, const platform::PlatformObjectRef&, const platform::PlatformObjectRef&) override {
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
  p->clock = std::make_shared<gtkp::SystemClock>();
  p->calendar = linuxp::makeGLibCalendar("UTC");
  p->mainBundle = std::make_shared<gtkp::DesktopBundle>("1.4.0", "57");
  p->standardUserDefaults = linuxp::makeSqliteUserDefaults(dir);
  p->defaultCenter = std::make_shared<gtkp::DefaultNotificationCenter>();
  p->uuids = std::make_shared<gtkp::RandomUUIDs>();
  p->standardOutput = std::make_shared<gtkp::StdoutLineSink>();
  p->sharedSession = linuxp::makeCurlURLSession(linuxp::makeSerialQueue("test-url"), std::nullopt);
  p->sharedApplication = std::make_shared<gtkp::ShellApplication>(nullptr);
  p->delegateForwarder = std::make_shared<NoForwarder>();
  linuxp::DesktopNotificationOptions centre;
  centre.dataDirectory = dir;
  centre.prompt = [](std::function<void(bool)> answer) { answer(false); };
  centre.promptQueue = p->mainQueue;
  p->notificationCenter = linuxp::makeDesktopNotificationCenter(std::move(centre));
  linuxp::DesktopAudioOptions audio;
  audio.center = p->defaultCenter;
  p->audioSession = linuxp::makeDesktopAudioSession(std::move(audio));
  p->random = linuxp::makeSystemRandom();
  p->keychain = linuxp::makeSqliteKeychain(dir);
  p->aesgcm = linuxp::makeOpenSSLAESGCM(p->random);
  return p;
}

}  // namespace desktoptest
