#include "AppDelegate.h"

#include "App/audio/AudioRoute.h"
#include "App/bridge/KestranePlatformNative.h"

namespace kestrane {

namespace {
// The delegate class name the application loop instantiates (NSStringFromClass).
constexpr const char* delegateClassName = "AppDelegate";
}  // namespace

bool AppDelegate::didFinishLaunchingWithOptions(platform::Application&, const std::optional<platform::Json>&) {
  return start();
}

bool AppDelegate::openURL(platform::Application& application, const platform::PlatformObjectRef& url,
                          const platform::PlatformObjectRef& options) {
  return platform::current().delegateForwarder->openURL(application, url, options);
}

bool AppDelegate::continueUserActivity(platform::Application& application,
                                       const platform::PlatformObjectRef& userActivity,
                                       platform::RestorationHandler restorationHandler) {
  // The forwarder may call its handler after this returns and as often as it
  // likes; the copy keeps the platform's handler alive for that. A list reaches
  // the platform's handler as that list, no list as none.
  platform::RestorationHandler forwarded =
      [platformHandler =
           std::move(restorationHandler)](std::optional<std::vector<platform::PlatformObjectRef>> restoringObjects) {
        if (platformHandler) platformHandler(std::move(restoringObjects));
      };
  return platform::current().delegateForwarder->continueUserActivity(application, userActivity, std::move(forwarded));
}

bool AppDelegate::start() {
  auto bridge = KestranePlatformNative::shared();
  bridge->start();
  configureAudioSessionAtLaunch(bridge->platform());
  return true;
}

int programEntry(int argc, char** argv) {
  // Registered here rather than by a static initialiser, which the linker drops
  // when the delegate comes from a static library.
  platform::registerDelegateClass(delegateClassName, [] { return std::make_unique<AppDelegate>(); });
  platform::UIApplicationMain(argc, argv, std::nullopt, delegateClassName);
  return 0;
}

}  // namespace kestrane
