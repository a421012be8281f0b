#include "GtkQueues.h"

#include <chrono>
#include <cmath>

namespace gtkp {

namespace {
std::int64_t dueIn(double seconds) {
  std::int64_t delay = 0;
  if (std::isfinite(seconds) && seconds > 0) delay = static_cast<std::int64_t>(std::ceil(seconds * 1e6));
  if (std::isinf(seconds) && seconds > 0) delay = INT64_MAX / 2;
  return g_get_monotonic_time() + delay;
}
}  // namespace

void DueWork::add(std::int64_t due, platform::Work work) {
  items_.emplace(std::make_pair(due, sequence_++), std::move(work));
}

std::int64_t DueWork::earliest() const { return items_.empty() ? -1 : items_.begin()->first.first; }

bool DueWork::takeDue(std::int64_t now, platform::Work* work) {
  if (items_.empty() || items_.begin()->first.first > now) return false;
  auto node = items_.extract(items_.begin());
  *work = std::move(node.mapped());
  return true;
}

struct MainLoopQueue::Source {
  GSource base;
  std::weak_ptr<MainLoopQueue>* queue;
};

std::shared_ptr<MainLoopQueue> MainLoopQueue::create(GMainContext* context) {
  static GSourceFuncs funcs = {
      prepare, check, dispatch, [](GSource* s) {
                                 delete reinterpret_cast<Source*>(s)->queue; }, nullptr, nullptr};
  std::shared_ptr<MainLoopQueue> queue(new MainLoopQueue());
  auto* source = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
  source->queue = new std::weak_ptr<MainLoopQueue>(queue);
  g_source_set_name(&source->base, "kestrane main queue");
  g_source_set_priority(&source->base, G_PRIORITY_DEFAULT);
  queue->context_ = context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
  g_source_attach(&source->base, queue->context_);
  queue->source_ = &source->base;
  return queue;
}

MainLoopQueue::~MainLoopQueue() {
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (context_) g_main_context_unref(context_);
}

void MainLoopQueue::after(double seconds, platform::Work work) {
  {
    platform::MutexLock lock(mutex_);
    work_.add(dueIn(seconds), std::move(work));
  }
  // The thread running the loop prepares the source again before it next
  // waits, as GLib's own sources rely on; only another thread must wake it.
  if (!g_main_context_is_owner(context_)) g_main_context_wakeup(context_);
}

bool MainLoopQueue::isCurrent() const {
  if (g_main_context_is_owner(context_)) return true;
  if (std::this_thread::get_id() != home_) return false;
  // Free (acquired here and let go at once) or held by another thread.
  if (!g_main_context_acquire(context_)) return false;
  g_main_context_release(context_);
  return true;
}

gboolean MainLoopQueue::prepare(GSource* source, gint* timeout) {
  auto queue = reinterpret_cast<Source*>(source)->queue->lock();
  *timeout = -1;
  if (!queue) return FALSE;
  platform::MutexLock lock(queue->mutex_);
  std::int64_t earliest = queue->work_.earliest();
  if (earliest < 0) return FALSE;
  std::int64_t wait = earliest - g_get_monotonic_time();
  if (wait <= 0) return TRUE;
  *timeout = static_cast<gint>(std::min<std::int64_t>((wait + 999) / 1000, G_MAXINT));
  return FALSE;
}

gboolean MainLoopQueue::check(GSource* source) {
  auto queue = reinterpret_cast<Source*>(source)->queue->lock();
  if (!queue) return FALSE;
  platform::MutexLock lock(queue->mutex_);
  std::int64_t earliest = queue->work_.earliest();
  return earliest >= 0 && earliest <= g_get_monotonic_time();
}

gboolean MainLoopQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  auto queue = reinterpret_cast<Source*>(source)->queue->lock();
  if (!queue) return G_SOURCE_REMOVE;
  platform::Work work;
  {
    platform::MutexLock lock(queue->mutex_);
    if (!queue->work_.takeDue(g_get_monotonic_time(), &work)) return G_SOURCE_CONTINUE;
  }
  queue.reset();
  if (work) work();
  return G_SOURCE_CONTINUE;
}

}  // namespace gtkp
