// Named threads, joining, and the recursive mutex.
#include "platform/thread.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace {

using platform::Thread;

// The third name has 14 letters, a two-byte character and an x, 17 bytes in all; a plain cut at 15
// would keep half the character, so 14 bytes remain.
TEST(Thread, NameIsVisibleInsideAndCutTo15Bytes) {
  struct Case {
    std::string given, seen;
  } cases[] = {
      {"Engine", "Engine"},
      {"ImporterThreadLong", "ImporterThreadL"},
      // A two-byte character across the limit is dropped whole rather than split.
      {"aaaaaaaaaaaaaa\xC3\xA9x", "aaaaaaaaaaaaaa"},
  };
  for (const Case& c : cases) {
    std::string seen;
    Thread thread;
    ASSERT_TRUE(thread.Start(c.given, [&] { seen = platform::CurrentThreadName(); }));
    // The body writes seen through a reference, so it may be read only after the join.
    thread.Join();
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(seen, c.seen) << c.given;
  }
}

TEST(Thread, SecondStartRefusedWhileRunningAndAllowedAfterJoin) {
  // The future holds the first body back until set_value, so the second Start meets a running
  // thread however the two are scheduled.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  Thread thread;
  ASSERT_TRUE(thread.Start("first", [&] {
    released.wait();
    ++runs;
  }));
  EXPECT_TRUE(thread.Running());
  EXPECT_FALSE(thread.Start("second", [&] { ++runs; }));
  release.set_value();
  thread.Join();
  thread.Join();  // a second join does nothing
  EXPECT_TRUE(thread.Start("third", [&] { ++runs; }));
  thread.Join();
  // Two runs are the first and third bodies; the refused one never ran.
  EXPECT_EQ(runs.load(), 2);
}

TEST(Thread, DestructorJoinsAndJoinWithoutStartDoesNothing) {
  // Declared outside the block so that it outlives the thread that sets it; only the destructor's
  // join makes it true by the check.
  std::atomic<bool> done{false};
  {
    Thread idle;
    idle.Join();
    Thread thread;
    ASSERT_TRUE(thread.Start("sleeper", [&] {
      platform::SleepMs(20);
      done = true;
    }));
  }
  EXPECT_TRUE(done.load());
}

TEST(Thread, ExceptionEndsOnlyTheThread) {
  Thread thread;
  // An exception leaving a bare std::thread would call std::terminate and end the whole test
  // program.
  ASSERT_TRUE(thread.Start("thrower", [] { throw std::runtime_error("boom"); }));
  thread.Join();
  EXPECT_FALSE(thread.Running());
}

TEST(RecursiveMutex, OwnerReentersOthersWait) {
  platform::RecursiveMutex mutex;
  platform::RecursiveLock outer(mutex);
  {
    platform::RecursiveLock inner(mutex);
    // Starts true so that a body that never ran fails the check.
    bool otherGotIt = true;
    Thread other;
    ASSERT_TRUE(other.Start("other", [&] {
      // A blocking lock here would deadlock, since this test joins the thread while holding the
      // mutex.
      otherGotIt = mutex.try_lock();
      if (otherGotIt) mutex.unlock();
    }));
    other.Join();
    EXPECT_FALSE(otherGotIt);
  }
}

}  // namespace
