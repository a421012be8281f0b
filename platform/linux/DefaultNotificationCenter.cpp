#include "DefaultNotificationCenter.h"

namespace linuxp {

void DefaultNotificationCenter::addObserver(const std::string& name, platform::QueueRef queue,
                                            platform::NotificationBlock block) {
  platform::MutexLock lock(mutex_);
  observers_.push_back({name, std::move(queue), std::make_shared<platform::NotificationBlock>(std::move(block))});
}

void DefaultNotificationCenter::post(const platform::Notification& notification) {
  std::vector<Observer> matching;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& o : observers_)
      if (o.name == notification.name) matching.push_back(o);
  }
  for (const auto& o : matching) {
    if (!*o.block) continue;
    if (o.queue) {
      o.queue->async([block = o.block, notification] { (*block)(notification); });
    } else {
      (*o.block)(notification);
    }
  }
}

}  // namespace linuxp
