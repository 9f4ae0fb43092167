// The decoder callbacks called from four threads while items with built-in DAV decoders come and go (run under
// ASan: no item may be read after it went).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dav_decoder_plugin.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/dav/dav_file_support.h"
#include "tests/media/media_test_env.h"

namespace pomly_test {
namespace {

using DecoderCallbacks = MediaTest;

TEST_F(DecoderCallbacks, FourThreadsCallBothCallbacksWhileItemsAreCreatedAndClosed) {
  engine.SetBuiltinDecoderFactory(MakeDavDecoderPlugin);
  engine.Init();
  davtest::DavClipSpec spec;
  spec.width = 32;
  spec.height = 32;
  spec.frames = 10;
  spec.audio = false;
  const davtest::DavClip made = davtest::MakeDavClip(spec);
  ASSERT_TRUE(WriteFileBytes(folder.File("c.dav"), std::string(made.bytes.begin(), made.bytes.end())));

  std::atomic<bool> running{true};
  std::atomic<int64_t> calls{0};
  std::atomic<int64_t> found{0};
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::make_unique<platform::Thread>());
    ASSERT_TRUE(threads.back()->Start("Callbacks", [&, t] {
      while (running) {
        // Ids are drawn from 1 upwards: every id an item has had or may get soon.
        for (uint32_t id = 0; id < 48; ++id) {
          if ((id + static_cast<uint32_t>(t)) % 2 == 0) {
            DecoderEventCallback(id, "meta");
          } else if (DecoderClockCallback(id) >= 0.0L) {
            ++calls;
          }
          if (engine.FindClipByDecoderId(id)) ++found;
        }
      }
    }));
  }
  // Items come and go: made, opened, played, some closed at once, some while they decode.
  for (int round = 0; round < 40; ++round) {
    std::vector<std::shared_ptr<JEX_Clip>> clips;
    for (int i = 0; i < 3; ++i) {
      auto clip = std::make_shared<JEX_Clip>();
      clip->SetPath(folder.File("c.dav"));
      clip->SetFullPath(1);
      clip->SetAutoPlay(1);
      engine.CreateMedia(clip, nullptr, false, false);
      engine.Load(clip, -1.0f, -1.0f);
      clips.push_back(clip);
    }
    if (round % 2 == 1) platform::SleepMs(15);
    for (auto& clip : clips) engine.CloseMedia(clip);
  }
  running = false;
  for (auto& thread : threads) thread->Join();
  engine.ReapThreads(true);
  EXPECT_GT(calls.load(), 0);
  EXPECT_GT(found.load(), 0) << "the threads saw items while they existed";
  EXPECT_EQ(engine.ClosingThreadCount(), 0u);
  engine.Lock();
  EXPECT_TRUE(engine.GetMediaMap().empty());
  engine.Unlock();
}

}  // namespace
}  // namespace pomly_test
