// The desktop's Foundation services that no store backs: the wall clock, random
// UUIDs, the default notification center and the standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/DefaultNotificationCenter.h"
#include "platform/linux/RandomUUIDs.h"
#include "platform/linux/SerialQueue.h"
#include "platform/linux/StdoutLineSink.h"
#include "platform/linux/SystemClock.h"

namespace {

// Seconds since 1970 in UTC, as time(2) tells them: not milliseconds, not the
// monotonic clock, not local time.
TEST(SystemClock, ReadsTheWallClockInSecondsSince1970) {
  linuxp::SystemClock clock;
  const double before = static_cast<double>(std::time(nullptr));
  const double now = clock.now().secondsSince1970;
  const double after = static_cast<double>(std::time(nullptr));
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, after + 1);
  // Finer than whole seconds.
  bool fraction = false;
  for (int i = 0; i < 100 && !fraction; ++i) {
    const double reading = clock.now().secondsSince1970;
    fraction = reading != std::floor(reading);
  }
  EXPECT_TRUE(fraction);
}

TEST(RandomUUIDs, CanonicalUpperCaseVersionFourAndEachNew) {
  linuxp::RandomUUIDs uuids;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string text = uuids.randomUUIDString();
    ASSERT_EQ(text.size(), 36u) << text;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(text[at], '-') << text;
      } else {
        const auto c = static_cast<unsigned char>(text[at]);
        ASSERT_TRUE(std::isxdigit(c) && !std::islower(c)) << text;
      }
    }
    EXPECT_EQ(text[14], '4') << text;                                          // version
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;  // variant
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// An observer without a queue runs inside post, one with a queue on that queue
// and not in the post; only observers of the posted name run, in the order they
// were added, each with the user information posted.
TEST(DefaultNotificationCenter, QueuelessObserversRunInThePostOthersOnTheirQueueInOrder) {
  linuxp::DefaultNotificationCenter center;
  auto queue = linuxp::makeSerialQueue("test-center");
  std::vector<std::string> inPost;
  std::vector<std::string> onQueue;
  std::promise<std::thread::id> queueThread;
  std::promise<void> queuedDone;
  center.addObserver("A", nullptr, [&](const platform::Notification& n) { inPost.push_back("first " + n.name); });
  center.addObserver("B", nullptr, [&](const platform::Notification& n) { inPost.push_back("other " + n.name); });
  center.addObserver("A", queue, [&](const platform::Notification& n) {
    queueThread.set_value(std::this_thread::get_id());
    onQueue.push_back(n.userInfo ? (*n.userInfo)["k"].get<std::string>() : "none");
    queuedDone.set_value();
  });
  center.addObserver("A", nullptr, [&](const platform::Notification& n) { inPost.push_back("second " + n.name); });
  center.addObserver("A", nullptr, nullptr);  // an empty block is skipped, not called

  center.post({"A", platform::Json{{"k", "v"}}});
  EXPECT_EQ(inPost, (std::vector<std::string>{"first A", "second A"}));
  ASSERT_EQ(queuedDone.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(queueThread.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(onQueue, std::vector<std::string>{"v"});
}

// An observer may add another observer while it runs: the post does not hold
// the center's lock over the blocks.
TEST(DefaultNotificationCenter, AnObserverMayAddAnObserverWhileItRuns) {
  linuxp::DefaultNotificationCenter center;
  int later = 0;
  center.addObserver("A", nullptr, [&](const platform::Notification&) {
    center.addObserver("A", nullptr, [&](const platform::Notification&) { ++later; });
  });
  center.post({"A", std::nullopt});
  EXPECT_EQ(later, 0);  // added during the post: not part of it
  center.post({"A", std::nullopt});
  EXPECT_EQ(later, 1);
}

// Standard output sent to a file for the test's length.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~CapturedStdout() { restore(); }
  std::string restore() {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text_.append(buffer, n);
    std::fclose(file_);
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// Lines written at once from several threads each arrive whole, with their
// own line end.
TEST(StdoutLineSink, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8, kLines = 300;
  CapturedStdout captured;
  linuxp::StdoutLineSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&sink, t] {
      const std::string line(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) sink.writeLine(line);
    });
  for (auto& thread : threads) thread.join();
  const std::string text = captured.restore();

  std::vector<int> perThread(kThreads, 0);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.size(), 200u) << "a line cut or joined at byte " << start;
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "two lines mixed at byte " << start;
    ++perThread[line[0] - 'a'];
  }
  EXPECT_EQ(start, text.size());  // nothing after the last line end
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLines) << "thread " << t;
}

}  // namespace
