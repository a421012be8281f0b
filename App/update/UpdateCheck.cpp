#include "UpdateCheck.h"

#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include "App/QueueCheck.h"

namespace kestrane {

namespace {

constexpr const char* promptTitle = "فيه نسخة أحدث";
constexpr const char* promptMessage = "نسخة جديدة من منصة كسترين جاهزة. تحديثها مش هيمسح أي حاجة عندك.";
constexpr const char* updateActionTitle = "تحديث";
constexpr const char* laterActionTitle = "لاحقاً";

// "CFBundleVersion" by the string rule; 0 when missing, not a string, or not a
// strict decimal (a dotted version such as 1.2.3 included).
std::int64_t localBuildNumber(platform::Bundle& bundle) {
  auto info = bundle.infoDictionary();
  std::string version = "0";
  if (info && info->is_object()) {
    auto it = info->find("CFBundleVersion");
    if (it != info->end() && it->is_string()) version = it->get<std::string>();
  }
  return parseStrictDecimal(version).value_or(0);
}

// What the update road uses once the call that started it has returned (the
// manifest's answer, the prompt and its buttons), owned: work that runs later
// holds the services themselves, never the platform bundle they came in.
struct UpdateServices {
  platform::QueueRef mainQueue;
  std::shared_ptr<platform::Bundle> bundle;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<platform::Application> application;
  std::string siteOrigin;
};

UpdateServices servicesOf(const platform::Platform& platform) {
  return {platform.mainQueue, platform.mainBundle, platform.standardUserDefaults, platform.sharedApplication,
          updateSiteOrigin(platform)};
}

void openDownloadPage(platform::Application& application, const std::string& siteOrigin) {
  auto url = platform::URL::fromString(siteOrigin + downloadPagePath);
  if (!url) return;
  application.openURL(*url, platform::Json::object());
}

void presentPrompt(const UpdateServices& services, std::int64_t build) {
  KESTRANE_ASSERT_ON(*services.mainQueue);
  auto windows = services.application->windows();
  if (windows.empty()) return;
  std::shared_ptr<platform::Window> host = windows.front();
  for (const auto& w : windows)
    if (w && w->isKeyWindow()) {
      host = w;
      break;
    }
  if (!host) return;
  std::shared_ptr<platform::ViewController> top = host->rootViewController();
  if (!top) return;
  while (auto next = top->presentedViewController()) top = std::move(next);
  if (top->asAlertController()) return;

  // The application holds the alert and so its actions: they hold it weakly.
  auto alert = platform::AlertController::make(promptTitle, promptMessage, platform::AlertControllerStyle::Alert);
  alert->addAction({updateActionTitle, platform::AlertActionStyle::Default,
                    [application = std::weak_ptr(services.application), origin = services.siteOrigin] {
                      if (auto app = application.lock()) openDownloadPage(*app, origin);
                    }});
  alert->addAction({laterActionTitle, platform::AlertActionStyle::Cancel,
                    [defaults = services.defaults, build] { defaults->setInteger(build, dismissedBuildKey); }});
  top->present(alert, /*animated=*/true);
}

void handleManifest(const UpdateServices& services, const std::optional<std::string>& body, bool force) {
  if (!body) return;
  // Without exceptions a text that is no JSON parses to a discarded value, which
  // is no object either.
  const platform::Json manifest = platform::Json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return;
  auto ios = manifest.find("ios");
  if (ios == manifest.end() || !ios->is_object()) return;
  auto buildIt = ios->find("build");
  std::int64_t remote = manifestBuildNumber(buildIt == ios->end() ? std::nullopt : std::optional(*buildIt));

  std::int64_t local = localBuildNumber(*services.bundle);
  if (remote <= local) return;
  std::int64_t dismissed = services.defaults->integerForKey(dismissedBuildKey);
  if (!force && dismissed >= remote) return;
  services.mainQueue->async([services, remote] { presentPrompt(services, remote); });
}

}  // namespace

std::string updateSiteOrigin(const platform::Platform& platform) {
  return platform.updateSiteOrigin.value_or(KESTRANE_UPDATE_SITE_ORIGIN);
}

std::optional<std::int64_t> parseStrictDecimal(const std::string& text) {
  std::size_t digitsAt = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (digitsAt == text.size()) return std::nullopt;
  for (std::size_t i = digitsAt; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // from_chars takes a minus sign but not a plus sign.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

std::int64_t manifestBuildNumber(const std::optional<platform::Json>& value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n) : 0;
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_string()) return parseStrictDecimal(value->get_ref<const std::string&>()).value_or(0);
  // A number beyond the signed 64-bit range is no build the app could be
  // offered: taken as 0 like any other unreadable value.
  if (value->is_number_float()) return platform::truncatedToInt64(value->get<double>()).value_or(0);
  return 0;
}

void handleUpdateManifest(platform::Platform& platform, const std::optional<std::string>& body, bool force) {
  handleManifest(servicesOf(platform), body, force);
}

void checkForAppUpdate(platform::Platform& p, bool force) {
  KESTRANE_ASSERT_ON(*p.mainQueue);
  platform::UserDefaults& defaults = *p.standardUserDefaults;
  platform::Date now = p.clock->now();
  if (!force) {
    auto stored = defaults.objectForKey(lastCheckKey);
    const auto* last = stored ? std::get_if<platform::Date>(&*stored) : nullptr;
    if (last && now.secondsSince1970 - last->secondsSince1970 < updateCheckInterval) return;
  }
  defaults.setObject(lastCheckKey, now);

  auto manifestURL = platform::URL::fromString(updateSiteOrigin(p) + manifestPath);
  if (!manifestURL) return;
  auto components = platform::URLComponents::fromURL(*manifestURL);
  if (!components) return;
  // A clock outside the signed 64-bit range of seconds has no decimal form to
  // send; such a request is not made.
  auto seconds = platform::truncatedToInt64(now.secondsSince1970);
  if (!seconds) return;
  components->setQueryItems({{"t", std::to_string(*seconds)}});
  auto url = components->url();
  if (!url) return;

  platform::URLRequest request{*url};
  request.httpMethod = "GET";
  request.timeoutInterval = updateRequestTimeout;
  request.cachePolicy = platform::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
  p.sharedSession->dataTask(request, [force, services = servicesOf(p)](
                                         std::optional<std::string> body, std::optional<platform::URLResponse>,
                                         std::optional<platform::Error>) { handleManifest(services, body, force); });
}

void presentUpdatePrompt(platform::Platform& platform, std::int64_t build) {
  KESTRANE_ASSERT_ON(*platform.mainQueue);
  presentPrompt(servicesOf(platform), build);
}

void openUpdateDownloadPage(platform::Platform& platform) {
  openDownloadPage(*platform.sharedApplication, updateSiteOrigin(platform));
}

void rememberDismissedBuild(platform::Platform& platform, std::int64_t build) {
  platform.standardUserDefaults->setInteger(build, dismissedBuildKey);
}

}  // namespace kestrane
