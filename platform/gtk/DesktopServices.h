// Foundation services of the desktop host that no store backs: the bundle's
// info dictionary, the wall clock, random UUIDs, the standard output and the
// default notification centre.
//
// Contract: all thread-safe. The notification centre calls an observer without
// a queue on the posting thread, one with a queue asynchronously on that queue;
// observers are called in registration order and never removed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace gtkp {

class DesktopBundle : public platform::Bundle {
 public:
  // Version and build as the project was built with them (CFBundleShortVersionString, CFBundleVersion).
  DesktopBundle(std::string version, std::string build);
  std::optional<platform::Json> infoDictionary() override { return info_; }

 private:
  platform::Json info_;
};

class SystemClock : public platform::Clock {
 public:
  platform::Date now() override;
};

// Random (version 4) UUIDs, upper-case canonical text.
class RandomUUIDs : public platform::UUIDSource {
 public:
  std::string randomUUIDString() override;
};

// Whole lines to standard output, flushed at once, never interleaved.
class StdoutLineSink : public platform::LineSink {
 public:
  void writeLine(const std::string& line) override;

 private:
  std::mutex mutex_;
};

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
  std::mutex mutex_;
  std::vector<Observer> observers_;
};

}  // namespace gtkp
