// The desktop's main queue on the GLib main loop. The completion queues of other
// services are linuxp::makeSerialQueue's worker threads.
//
// Contract (platform/Dispatch.h): `async` and `after` never run work inside the
// call; equal due times run in posting order; one work item at a time. It may be
// posted to from any thread. Delays are measured on the monotonic clock, so
// setting the wall clock neither hurries nor delays them. It is current
// (isCurrent) on the thread that holds its context (iterating it, in a work item
// or in any other source's callback), and on the thread that made it while no
// thread holds the context: the host's main thread between iterations.
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "platform/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace gtkp {

// Work ordered by (due time in monotonic microseconds, posting sequence).
class DueWork {
 public:
  void add(std::int64_t due, platform::Work work);
  // The earliest due time, or -1 when empty.
  std::int64_t earliest() const;
  // Takes the earliest item if it is due at `now`.
  bool takeDue(std::int64_t now, platform::Work* work);
  bool empty() const { return items_.empty(); }

 private:
  std::map<std::pair<std::int64_t, std::uint64_t>, platform::Work> items_;
  std::uint64_t sequence_ = 0;
};

// Runs on the thread that iterates `context` (the default main context when
// null). Each GLib dispatch runs one work item, so windows keep drawing and
// input keeps flowing between items.
class MainLoopQueue : public platform::Queue, public std::enable_shared_from_this<MainLoopQueue> {
 public:
  static std::shared_ptr<MainLoopQueue> create(GMainContext* context = nullptr);
  ~MainLoopQueue() override;
  void async(platform::Work work) override { after(0, std::move(work)); }
  void after(double seconds, platform::Work work) override;
  bool isCurrent() const override;

 private:
  struct Source;
  MainLoopQueue() = default;
  static gboolean prepare(GSource* source, gint* timeout);
  static gboolean check(GSource* source);
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);

  platform::Mutex mutex_;
  DueWork work_ GUARDED_BY(mutex_);
  GSource* source_ = nullptr;
  GMainContext* context_ = nullptr;
  std::thread::id home_ = std::this_thread::get_id();
};

}  // namespace gtkp
