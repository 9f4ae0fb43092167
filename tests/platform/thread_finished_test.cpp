// Telling a finished thread from a running one without waiting for it.
#include <atomic>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

using platform::Thread;

bool WaitFinished(const Thread& thread) {
  for (int i = 0; i < 2000 && !thread.Finished(); ++i) platform::SleepMs(1);
  return thread.Finished();
}

TEST(ThreadFinished, FalseBeforeStartAndWhileRunningTrueAfterTheBodyAndAfterJoin) {
  Thread thread;
  EXPECT_FALSE(thread.Finished());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(thread.Start("worker", [released] { released.wait(); }));
  platform::SleepMs(5);
  EXPECT_FALSE(thread.Finished());
  release.set_value();
  EXPECT_TRUE(WaitFinished(thread));
  EXPECT_TRUE(thread.Running());  // finished but not yet joined
  thread.Join();
  EXPECT_TRUE(thread.Finished());

  // A new start makes it unfinished again; a thread ended by an exception counts as finished.
  ASSERT_TRUE(thread.Start("thrower", [] { throw 7; }));
  EXPECT_TRUE(WaitFinished(thread));
  thread.Join();
}

TEST(ThreadFinished, WhatTheBodyCapturedIsGoneOnceItReadsFinished) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  Thread thread;
  ASSERT_TRUE(thread.Start("holder", [token = std::move(token)] { platform::SleepMs(1); }));
  ASSERT_TRUE(WaitFinished(thread));
  EXPECT_TRUE(watch.expired());
  thread.Join();
}

}  // namespace
