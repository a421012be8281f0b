#include "DesktopPlatform.h"

#include "platform/gtk/GtkQueues.h"
#include "platform/linux/CurlURLSession.h"
#include "platform/linux/DefaultNotificationCenter.h"
#include "platform/linux/DesktopAudioSession.h"
#include "platform/linux/DesktopBundle.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/linux/RandomUUIDs.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "platform/linux/SerialQueue.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SqliteUserDefaults.h"
#include "platform/linux/StdoutLineSink.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/SystemRandom.h"

namespace desktophost {

namespace {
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
}  // namespace

DesktopPlatform makeDesktopPlatform(DesktopPlatformOptions options) {
  const std::string& dataDir = options.dataDirectory;
  DesktopPlatform built;
  auto p = std::make_shared<platform::Platform>();
  p->mainQueue = gtkp::MainLoopQueue::create();
  p->clock = std::make_shared<linuxp::SystemClock>();
  p->calendar = linuxp::makeGLibCalendar(options.timeZone);
  if (!p->calendar) p->calendar = linuxp::makeGLibCalendar("UTC");
  p->mainBundle = std::make_shared<linuxp::DesktopBundle>(options.bundleVersion, options.bundleBuild);
  p->standardUserDefaults = linuxp::makeSqliteUserDefaults(dataDir);
  p->defaultCenter = std::make_shared<linuxp::DefaultNotificationCenter>();
  p->uuids = std::make_shared<linuxp::RandomUUIDs>();
  p->standardOutput = std::make_shared<linuxp::StdoutLineSink>();
  p->sharedSession = linuxp::makeCurlURLSession(linuxp::makeSerialQueue("kestrane-url"), options.caFile);
  built.application = std::make_shared<gtkp::ShellApplication>(std::move(options.openOutside));
  p->sharedApplication = built.application;
  p->delegateForwarder = options.forwarder ? options.forwarder : std::make_shared<NoForwarder>();

  linuxp::DesktopNotificationOptions center;
  center.dataDirectory = dataDir;
  center.prompt = options.askPermission ? std::move(options.askPermission)
                                        : [](std::function<void(bool)> answer) { answer(false); };
  center.promptQueue = p->mainQueue;
  center.preset = options.notificationPermission;
  center.appName = "Kestrane";
  center.desktopEntry = options.desktopEntry;
  center.clock = p->clock;
  // Delivery runs on the center's own thread, possibly before this function
  // returns (reminders that fell due while the app was closed).
  if (options.delivered)
    center.delivered = [delivered = std::move(options.delivered), mainQueue = p->mainQueue](
                           const platform::NotificationRequest& request, bool shown) {
      mainQueue->async([delivered, request, shown] { delivered(request, shown); });
    };
  built.notifications = linuxp::makeDesktopNotificationCenter(std::move(center));
  p->notificationCenter = built.notifications;

  // The sound server's route where one runs; the built-in speaker otherwise.
  linuxp::DesktopAudioOptions audio;
  audio.center = p->defaultCenter;
  p->audioSession = linuxp::makeDesktopAudioSession(std::move(audio));
  p->random = linuxp::makeSystemRandom();
  p->keychain = options.keyStore == DesktopPlatformOptions::KeyStore::DataFolder ? linuxp::makeSqliteKeychain(dataDir)
                                                                                 : linuxp::makeDesktopKeychain(dataDir);
  p->aesgcm = linuxp::makeOpenSSLAESGCM(p->random);
  p->updateSiteOrigin = options.updateSiteOrigin;
  built.platform = std::move(p);
  return built;
}

}  // namespace desktophost
