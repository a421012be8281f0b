// Dispatch: the main queue and the completion queues of other services.
//
// Contract (what a serial dispatch queue promises, and all the system relies on):
//  - `async` and `after` never run the work synchronously inside the call, even
//    when called on the queue's own thread and even with a delay of zero.
//  - `async` work runs in the order it was posted (FIFO), for posts from one
//    thread; posts from different threads are ordered as they reach the queue.
//  - `after` work runs no earlier than `seconds` from the call, measured on the
//    host's monotonic clock, not the wall clock: setting the device clock moves
//    no timer, and a timer may run later than due (a device asleep, a busy
//    queue). No order is promised between `after` items, equal deadlines
//    included, nor between an `after` item and `async` work (`after(0, a)` then
//    `async(b)` may run b first). The system never depends on such an order: each
//    timer it sets stands alone (the attach retry, the update check), and work
//    that must follow other work is posted with `async` by that work.
//  - A queue runs one work item at a time. The main queue runs on the main thread;
//    other queues run wherever the host puts them (worker threads on the desktop,
//    the single simulated thread on the simulated device).
//  - `isCurrent` says whether the calling code runs where this queue's work runs:
//    inside one of its work items, or, for the main queue, anywhere on the main
//    thread (the main thread is the main queue's, whether it is running a posted
//    item or a callback of the host's). A serial worker queue is current only
//    inside its own items. It is exact, never a guess: code asserts with it
//    (App/QueueCheck.h), so a queue that cannot tell must not answer true, and
//    a queue answers false on every thread where its work does not run. On a
//    phone the main queue answers whether the calling thread is the main one
//    (pthread_main_np): a queue tag cannot serve it, since inside a dispatch_sync
//    from the main thread to another queue dispatch_get_specific answers for that
//    other queue while the thread is still the main one. Every other queue keeps
//    a tag of its own set on its dispatch queue (dispatch_queue_set_specific) and
//    read back on the calling thread (dispatch_get_specific): docs/ios-host.md.
//  - Work is never cancelled, so work runs after the code that posted it has
//    returned, and possibly after its owner has gone. One rule for what work
//    (and every completion or observer block handed to a service) holds: what it
//    needs, by owning reference (a std::shared_ptr to each service it uses) or by
//    weak reference (a std::weak_ptr to an object it must not keep alive, and
//    then nothing is done once that is gone); never a reference or a raw pointer
//    to the platform bundle (platform::Platform) or to an object that does not
//    own itself this way.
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
  // Runs `work` on this queue no earlier than `seconds` from now (monotonic time).
  virtual void after(double seconds, Work work) = 0;
  // True when called where this queue's work runs (see the contract above).
  virtual bool isCurrent() const = 0;
};

using QueueRef = std::shared_ptr<Queue>;

}  // namespace platform
