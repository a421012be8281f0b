#include "SimUI.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

template <typename T>
void eraseByAddress(std::vector<std::shared_ptr<T>>& list, const T* item) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; }), list.end());
}

}  // namespace

void SimView::addSubview(std::shared_ptr<platform::View> view) {
  if (view) subviews_.push_back(std::move(view));
}

bool SimView::removeSubview(const platform::View* view) {
  for (auto it = subviews_.begin(); it != subviews_.end(); ++it) {
    if (it->get() == view) {
      subviews_.erase(it);
      return true;
    }
    if (auto* child = dynamic_cast<SimView*>(it->get()); child && child->removeSubview(view)) return true;
  }
  return false;
}

SimViewController::SimViewController(SimContext& context, std::shared_ptr<platform::View> view)
    : context_(context), view_(std::move(view)) {}

std::shared_ptr<SimViewController> SimViewController::make(SimContext& context, std::shared_ptr<platform::View> view) {
  return std::make_shared<SimViewController>(context, std::move(view));
}

namespace {

// A presentation from the controller that holds `presented`, as UIKit makes it:
// refused while the presenter presents one already, else recorded.
void presentFrom(SimContext& context, std::shared_ptr<platform::ViewController>& presented,
                 std::shared_ptr<platform::ViewController> controller, bool animated) {
  if (!controller) return;
  platform::AlertController* alert = controller->asAlertController();
  if (presented) {
    // UIKit refuses to present from a controller that already presents one.
    Json f = Json::object();
    if (alert) f["title"] = alert->title();
    context.effects.record("present.refused", std::move(f));
    return;
  }
  presented = controller;
  if (alert) {
    Json actions = Json::array();
    for (const auto& a : alert->actions())
      actions.push_back({{"title", a.title}, {"style", platform::alertActionStyleName(a.style)}});
    context.effects.record("alert.present", {{"title", alert->title()},
                                             {"message", alert->message()},
                                             {"style", platform::alertControllerStyleName(alert->preferredStyle())},
                                             {"actions", std::move(actions)},
                                             {"animated", animated}});
  } else {
    context.effects.record("viewController.present", {{"animated", animated}});
  }
}

}  // namespace

void SimViewController::present(std::shared_ptr<platform::ViewController> controller, bool animated) {
  presentFrom(context_, presented_, std::move(controller), animated);
}

void SimAlertController::present(std::shared_ptr<platform::ViewController> controller, bool animated) {
  presentFrom(context_, presented_, std::move(controller), animated);
}

std::vector<std::shared_ptr<platform::Window>> SimScene::windows() {
  if (!windowScene_) return {};
  return windows_;
}

void SimScene::removeWindow(const platform::Window* window) { eraseByAddress(windows_, window); }

void SimApplication::openURL(const platform::URL& url, const platform::Json& options) {
  context_.effects.record("open", {{"url", url.absoluteString()}, {"options", options}});
}

void SimApplication::disconnectScene(const platform::Scene* scene) { eraseByAddress(scenes_, scene); }

void SimApplication::removeWindow(const platform::Window* window) { eraseByAddress(windows_, window); }

platform::PlatformObjectRef simObject(Json value) { return std::make_shared<SimObject>(std::move(value)); }

Json simObjectValue(const platform::PlatformObjectRef& object) {
  const auto* simulated = dynamic_cast<const SimObject*>(object.get());
  return simulated ? simulated->value : Json();
}

bool SimDelegateForwarder::openURL(platform::Application&, const platform::PlatformObjectRef& url,
                                   const platform::PlatformObjectRef& options) {
  lastURL = url;
  lastOptions = options;
  context_.effects.record("forward.openURL",
                          {{"url", simObjectValue(url)}, {"options", simObjectValue(options)}, {"answer", answer}});
  return answer;
}

bool SimDelegateForwarder::continueUserActivity(platform::Application&, const platform::PlatformObjectRef& userActivity,
                                                platform::RestorationHandler handler) {
  lastUserActivity = userActivity;
  const Json activity = simObjectValue(userActivity);
  auto member = [&](const char* key) {
    return activity.is_object() && activity.contains(key) ? activity[key] : Json();
  };
  context_.effects.record("forward.continueUserActivity", {{"activityType", member("activityType")},
                                                           {"webpageURL", member("webpageURL")},
                                                           {"userInfo", member("userInfo")},
                                                           {"answer", answer}});
  handler_ = std::move(handler);
  return answer;
}

bool SimDelegateForwarder::callRestorationHandler(
    const std::optional<std::vector<platform::PlatformObjectRef>>& objects) {
  if (!handler_) return false;
  // Copied so that a handler replacing itself from inside the call stays alive.
  auto handler = handler_;
  handler(objects);
  return true;
}

void SimDefaultCenter::addObserver(const std::string& name, platform::QueueRef queue,
                                   platform::NotificationBlock block) {
  context_.effects.record("notificationCenter.addObserver",
                          {{"name", name}, {"queue", queue ? Json(queueName(queue)) : Json(nullptr)}});
  observers_.push_back(Observer{name, std::move(queue), std::move(block)});
}

void SimDefaultCenter::post(const platform::Notification& notification) {
  context_.effects.record(
      "notificationCenter.post",
      {{"name", notification.name}, {"userInfo", notification.userInfo ? *notification.userInfo : Json(nullptr)}});
  // Observers added by an observer do not see this post.
  const std::size_t count = observers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Observer& o = observers_[i];
    if (o.name != notification.name || !o.block) continue;
    if (o.queue) {
      o.queue->async([block = o.block, notification] { block(notification); });
    } else {
      auto block = o.block;  // the vector may grow inside the call
      block(notification);
    }
  }
}

std::size_t SimDefaultCenter::observerCount(const std::string& name) const {
  return static_cast<std::size_t>(
      std::count_if(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.name == name; }));
}

std::string SimUUIDs::randomUUIDString() {
  auto next = [this] {
    // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  std::uint8_t b[16];
  std::uint64_t hi = next(), lo = next();
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

void SimLineSink::writeLine(const std::string& line) {
  context_.effects.record("log", {{"line", line}});
  if (echo_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

std::string queueName(const platform::QueueRef& queue) {
  if (auto* q = dynamic_cast<SimQueue*>(queue.get())) return q->name();
  return "other";
}

std::shared_ptr<platform::ViewController> topPresented(std::shared_ptr<platform::ViewController> controller) {
  while (controller) {
    auto next = controller->presentedViewController();
    if (!next) break;
    controller = std::move(next);
  }
  return controller;
}

}  // namespace sim
