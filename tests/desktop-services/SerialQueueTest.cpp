// The worker queues that carry the completions of the desktop's services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/linux/SerialQueue.h"

namespace {

bool waitFor(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(SerialQueue, RunsOneItemAtATimeOffThePostingThreadInPostingOrder) {
  std::vector<int> order;
  std::atomic<int> running{0}, overlap{0}, done{0};  // `done` publishes `order` to this thread
  std::atomic<bool> onPoster{false};
  const auto poster = std::this_thread::get_id();
  {
    auto queue = linuxp::makeSerialQueue("test-worker");
    queue->after(0.05, [&] {
      order.push_back(100);
      done++;
    });
    for (int i = 0; i < 50; ++i)
      queue->async([&, i] {
        if (running.fetch_add(1) != 0) overlap++;
        if (std::this_thread::get_id() == poster) onPoster = true;
        order.push_back(i);
        running--;
        done++;
      });
    ASSERT_TRUE(waitFor([&] { return done == 51; }, 5));
  }
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(order[50], 100);
  EXPECT_EQ(overlap, 0);
  EXPECT_FALSE(onPoster);
}

// A service is often released by the last work item of its own completion queue;
// the queue then goes away on its own thread, which must neither abort nor hang.
TEST(SerialQueue, LastOwnerReleasedInsideItsOwnWorkItem) {
  std::promise<void> released;
  auto queue = linuxp::makeSerialQueue("test-self");
  auto* raw = queue.get();
  raw->async([owner = std::move(queue), &released]() mutable {
    owner.reset();
    released.set_value();
  });
  // The item holds the only reference once `queue` moved into it.
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(SerialQueue, DestroyingDropsWorkThatHasNotStarted) {
  std::atomic<int> ran{0};
  {
    auto queue = linuxp::makeSerialQueue("test-drop");
    queue->after(30, [&] { ran++; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran, 0);
}

}  // namespace
