// Dispatch: the main queue and the completion queues of other services.
//
// Contract:
//  - `async` and `after` never run the work synchronously inside the call, even
//    when called on the queue's own thread and even with a delay of zero.
//  - Work with equal due times runs in the order it was posted (FIFO).
//  - A queue runs one work item at a time. The main queue runs on the main thread;
//    other queues run wherever the host puts them (worker threads on the desktop,
//    the single simulated thread on the simulated device).
//  - Work is never cancelled. Work that must not outlive its target captures a
//    std::weak_ptr and does nothing once the target is gone.
#pragma once

#include <functional>
#include <memory>

namespace platform {

using Work = std::function<void()>;

class Queue {
 public:
  virtual ~Queue() = default;
  // Runs `work` on this queue as soon as possible, never inside this call.
  virtual void async(Work work) = 0;
  // Runs `work` on this queue `seconds` from now (wall time of the host clock).
  virtual void after(double seconds, Work work) = 0;
};

using QueueRef = std::shared_ptr<Queue>;

}  // namespace platform
