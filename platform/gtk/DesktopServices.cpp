/*
 * Small desktop implementations of platform services: bundle details, wall clock, UUIDs, line
 * output and in-process notifications. The line sink and the notification centre each guard their
 * state with a mutex of their own.
 */
#include "DesktopServices.h"

#include <glib.h>

#include <cstdio>

namespace gtkp {

DesktopBundle::DesktopBundle(std::string version, std::string build) {
  info_ = platform::Json::object();
  info_["CFBundleShortVersionString"] = std::move(version);
  info_["CFBundleVersion"] = std::move(build);
  info_["CFBundleIdentifier"] = "com.kestrane.platform";
  info_["CFBundleName"] = "Kestrane";
}

// GLib counts microseconds, so 1,500,000 becomes 1.5 seconds.
platform::Date SystemClock::now() { return platform::Date{static_cast<double>(g_get_real_time()) / 1e6}; }

std::string RandomUUIDs::randomUUIDString() {
  // GLib returns lower-case text, hence the conversion. Both strings are heap copies that must be
  // freed after result has taken its own.
  gchar* text = g_uuid_string_random();
  gchar* upper = g_ascii_strup(text, -1);
  std::string result(upper);
  g_free(upper);
  g_free(text);
  return result;
}

void StdoutLineSink::writeLine(const std::string& line) {
  // Keeps a line and its newline together when several threads write.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void DefaultNotificationCenter::addObserver(const std::string& name, platform::QueueRef queue,
                                            platform::NotificationBlock block) {
  std::lock_guard lock(mutex_);
  // The block is shared, so copies of the observer made in post() run the same callable and its
  // captured state.
  observers_.push_back({name, std::move(queue), std::make_shared<platform::NotificationBlock>(std::move(block))});
}

void DefaultNotificationCenter::post(const platform::Notification& notification) {
  std::vector<Observer> matching;
  {
    // Matches are copied so that blocks run unlocked and may add observers or post again. An
    // observer added meanwhile misses this notification.
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_)
      if (o.name == notification.name) matching.push_back(o);
  }
  for (const auto& o : matching) {
    if (!*o.block) continue;
    if (o.queue) {
      // Captures its own copy of the notification, as the caller's may be gone when the queue
      // runs. Without a queue the block runs before post() returns.
      o.queue->async([block = o.block, notification] { (*block)(notification); });
    } else {
      (*o.block)(notification);
    }
  }
}

}  // namespace gtkp
