// The release thread: releases run off the thread that queues them, in their order, and can be waited for.
#include "platform/background_release.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(BackgroundRelease, ReleasesRunInOrderOnAThreadOfTheirOwnAndCanBeWaitedFor) {
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // The first release holds the thread until the caller has queued the rest and returned.
  std::atomic<bool> queuedAll{false};
  for (int i = 0; i < 100; ++i) {
    platform::ReleaseInBackground([&, i] {
      while (i == 0 && !queuedAll.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> hold(lock);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(order.empty()) << "the caller did not wait for a release";
  }
  queuedAll.store(true);
  platform::WaitForBackgroundReleases();
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  for (const std::thread::id& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());
  }
}

}  // namespace
