// The platform's default notification center (platform/Foundation.h), in-process.
//
// Contract: thread-safe. An observer without a queue is called on the posting
// thread, one with a queue asynchronously on that queue; observers are called
// in registration order and never removed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {

class DefaultNotificationCenter : public platform::NotificationCenter {
 public:
  void addObserver(const std::string& name, platform::QueueRef queue, platform::NotificationBlock block) override;
  void post(const platform::Notification& notification) override;

 private:
  struct Observer {
    std::string name;
    platform::QueueRef queue;
    std::shared_ptr<platform::NotificationBlock> block;
  };
  platform::Mutex mutex_;
  std::vector<Observer> observers_ GUARDED_BY(mutex_);
};

}  // namespace linuxp
