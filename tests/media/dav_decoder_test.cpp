// JEX_DAVDecoder without the engine: opening and its failures, stream information, the decode step's pools,
// audio blocks in buffers of their own, commands, the DECODED event and Start while a thread runs.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dav_decoder_plugin.h"
#include "media/media_buffer.h"
#include "platform/clock.h"
#include "tests/dav/dav_file_support.h"
#include "tests/support/temp_dir.h"

namespace {

using pomly_test::TempDir;
using pomly_test::WriteFileBytes;

std::mutex g_lock;
std::vector<std::string> g_logs;
std::vector<std::string> g_events;

void RecordLog(const char* category, const char* text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_logs.push_back(std::string(category) + ": " + text);
}
void RecordEvent(uint32_t id, const char* text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.push_back(std::to_string(id) + " " + text);
}
bool Logged(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const std::string& l : g_logs)
    if (l == line) return true;
  return false;
}

class DavDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_lock);
    g_logs.clear();
    g_events.clear();
  }

  std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(WriteFileBytes(folder.File(name), std::string(bytes.begin(), bytes.end())));
    const std::string path = folder.File(name);
    return std::u16string(path.begin(), path.end());
  }

  std::unique_ptr<JEX_DAVDecoder> Make() {
    auto d = std::make_unique<JEX_DAVDecoder>();
    d->SetDecoderId(77);
    d->SetLogCallback(RecordLog);
    d->SetEventCallback(RecordEvent);
    return d;
  }

  // The pools as the engine makes them from the decoder's information.
  bool MakePools(JEX_DAVDecoder& d, JEX_MediaBuffer& pools) {
    pools.SetHasVideo(d.GetVideoInfo(&pools.VideoInfo()) == 1);
    pools.SetHasAudio(d.GetAudioInfo(&pools.AudioInfo()) == 1);
    if (!pools.Allocate()) return false;
    d.SetBuffer(&pools);
    return true;
  }

  TempDir folder;
};

TEST_F(DavDecoder, OpenAnswersAndLogsItsFailures) {
  auto d = Make();
  std::vector<uint8_t> bad = davtest::MakeDavClip(davtest::DavClipSpec{.frames = 2}).bytes;
  bad[7] = 2;
  EXPECT_EQ(d->Open(Write("bad.dav", bad).c_str(), -1000, -1000, true, 0.0f, 1, 4), 0);
  EXPECT_TRUE(Logged("DAV: DEC_Open failed -- Cause -- Invalid Key."));
  const std::string missing = folder.File("missing.dav");
  EXPECT_EQ(d->Open(std::u16string(missing.begin(), missing.end()).c_str(), 0, 0, true, 0.0f, 1, 4), 0);
  EXPECT_TRUE(Logged("DAV: can't create file"));
  // A path of 260 UTF-16 units or more fails even when the file exists; 259 opens ("file://" is dropped).
  const std::vector<uint8_t> good = davtest::MakeDavClip(davtest::DavClipSpec{.frames = 2, .audio = false}).bytes;
  const size_t base = folder.File("").size();
  for (size_t total : {259u, 260u}) {
    ASSERT_LT(base + 4, total);
    const std::string name = std::string(total - base - 4, 'n') + ".dav";
    std::u16string path = Write(name, good);
    ASSERT_EQ(path.size(), total);
    EXPECT_EQ(d->Open(path.c_str(), 0, 0, true, 0.0f, 1, 4), total < 260 ? 1 : 0) << total;
  }
  std::u16string url = u"file://" + Write("url.dav", good);
  EXPECT_EQ(d->Open(url.c_str(), 0, 0, true, 0.0f, 1, 4), 1);
  EXPECT_EQ(d->Close(), 1);
}

TEST_F(DavDecoder, VideoOnlyFileAndStreamInformation) {
  auto d = Make();
  davtest::DavClipSpec spec;
  spec.frames = 5;
  spec.audio = false;
  ASSERT_EQ(d->Open(Write("v.dav", davtest::MakeDavClip(spec).bytes).c_str(), 0, 0, true, 0.0f, 1, 0), 1);
  EXPECT_TRUE(Logged("DAV: No audio"));
  EXPECT_FALSE(Logged("DAV: No video"));
  JEX_MediaBuffer pools;
  EXPECT_EQ(d->GetAudioInfo(&pools.AudioInfo()), 0);
  ASSERT_EQ(d->GetVideoInfo(&pools.VideoInfo()), 1);
  EXPECT_EQ(pools.VideoInfo().GetFormat(), kJexVideoYuv420) << "engine kind 0: the native format";
  EXPECT_EQ(pools.VideoInfo().GetFrameBytes(), 176 * 144 * 3 / 2);
  EXPECT_EQ(pools.VideoInfo().GetCount(), 20);
  EXPECT_TRUE(Logged("DAV: Video: Progressive YVU420, 176 by 144, 40.000000 ms per frame, 1.000000 pixel aspect ratio X\n"));
  int32_t duration = 0;
  uint8_t finished = 0;
  EXPECT_EQ(d->GetInfo(kJexInfoDuration, &duration), 1);
  EXPECT_EQ(duration, 200) << "the stream's duration, not one frame's";
  EXPECT_EQ(d->GetInfo(kJexInfoFinished, &finished), 1);
  EXPECT_EQ(finished, 1) << "before the first Start";
  // Output kinds the engine asks for: 3 gives format 3, 4 gives format 4, anything else 24-bit.
  const struct {
    int32_t engineKind, format, bytes;
  } kinds[] = {{3, kJexVideoRgb32, 176 * 144 * 4}, {4, kJexVideoRgb32Alt, 176 * 144 * 4}, {1, kJexVideoRgb24, 176 * 144 * 3}};
  for (const auto& k : kinds) {
    auto e = Make();
    ASSERT_EQ(e->Open(Write("k.dav", davtest::MakeDavClip(spec).bytes).c_str(), 0, 0, true, 0.0f, 1, k.engineKind), 1);
    JEX_MediaBuffer p;
    ASSERT_EQ(e->GetVideoInfo(&p.VideoInfo()), 1);
    EXPECT_EQ(p.VideoInfo().GetFormat(), k.format) << k.engineKind;
    EXPECT_EQ(p.VideoInfo().GetFrameBytes(), k.bytes) << k.engineKind;
  }
}

TEST_F(DavDecoder, StepsFillThePoolsAndAudioBlocksGetBuffersOfTheirOwn) {
  auto d = Make();
  davtest::DavClipSpec spec;
  spec.frames = 10;
  spec.channels = 1;
  spec.sampleRate = 16000;
  spec.blocksPerUnit = 3;
  spec.filler = true;
  ASSERT_EQ(d->Open(Write("m.dav", davtest::MakeDavClip(spec).bytes).c_str(), 0, 0, true, 0.0f, 1, 0), 1);
  JEX_MediaBuffer pools;
  ASSERT_TRUE(MakePools(*d, pools));
  EXPECT_EQ(pools.AudioInfo().GetFormat(), kJexAudioMono16);
  EXPECT_EQ(pools.AudioInfo().GetBlockBytes(), 1024 * 2 * 2) << "mono with the default mask: twice one block";
  // With 6 free frames a step decodes; with 5 it waits and reads nothing.
  JEX_IBuffer* b = nullptr;
  for (int32_t i = 6; i < 20; ++i) {
    pools.GetVideo(i, &b);
    b->SetState(kJexBufferInUse);
  }
  d->DecodeStep();
  EXPECT_EQ(pools.CountVideo(kJexBufferReady), 1);
  d->DecodeStep();
  EXPECT_EQ(pools.CountVideo(kJexBufferReady), 1);
  EXPECT_EQ(pools.CountAudio(kJexBufferReady), 0) << "5 free frames: the step waited";
  for (int32_t i = 6; i < 20; ++i) {
    pools.GetVideo(i, &b);
    b->SetState(kJexBufferFree);
  }
  for (int i = 0; i < 200; ++i) d->DecodeStep();
  uint8_t finished = 0;
  d->GetInfo(kJexInfoFinished, &finished);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(pools.CountVideo(kJexBufferReady), 10);
  // 400 ms at 16 kHz: 6 blocks of 1024 samples, 64 ms each, every one in its own buffer with its own time.
  std::vector<int32_t> stamps;
  for (int32_t i = 0; i < pools.GetAudioCount(); ++i) {
    pools.GetAudio(i, &b);
    if (b->GetState() != kJexBufferReady) continue;
    stamps.push_back(b->GetTimestamp());
    EXPECT_EQ(b->GetSize(), 1024 * 2) << "the bytes written, not the capacity";
  }
  EXPECT_EQ(stamps, (std::vector<int32_t>{0, 64, 128, 192, 256, 320}));
}

TEST_F(DavDecoder, CommandsAndTheDecodedEvent) {
  auto d = Make();
  davtest::DavClipSpec spec;
  spec.width = 32;
  spec.height = 32;
  spec.frames = 28;
  spec.frameMs = 500;  // 14 s of stream
  spec.keyEvery = 4;
  spec.audio = false;
  ASSERT_EQ(d->Open(Write("e.dav", davtest::MakeDavClip(spec).bytes).c_str(), 0, 0, true, 0.0f, 1, 0), 1);
  EXPECT_STREQ(d->Command("TURBO_GET"), "0");
  EXPECT_STREQ(d->Command("turbo_on"), "0");
  EXPECT_STREQ(d->Command("TURBO_GET"), "1");
  EXPECT_TRUE(Logged("DAV: ZNB: TURBO on."));
  EXPECT_STREQ(d->Command("Turbo_Off"), "0");
  EXPECT_STREQ(d->Command("TURBO_GET"), "0");
  EXPECT_STREQ(d->Command("anything"), "0");
  JEX_MediaBuffer pools;
  ASSERT_TRUE(MakePools(*d, pools));
  for (int i = 0; i < 100; ++i) {
    d->DecodeStep();
    pools.ResetVideo();  // the renderer takes every frame at once
  }
  // Once when the stream passes 6 s, then again past 12 s: 13 and 25 frames decoded by then.
  std::lock_guard<std::mutex> hold(g_lock);
  EXPECT_EQ(g_events, (std::vector<std::string>{"77 DECODED 13", "77 DECODED 25"}));
}

TEST_F(DavDecoder, StartDuringDecodingBeginsAgainFromTheNewPosition) {
  auto d = Make();
  davtest::DavClipSpec spec;
  spec.frames = 50;
  spec.keyEvery = 10;
  spec.audio = false;
  ASSERT_EQ(d->Open(Write("s.dav", davtest::MakeDavClip(spec).bytes).c_str(), 0, 0, true, 0.0f, 1, 0), 1);
  JEX_MediaBuffer pools;
  ASSERT_TRUE(MakePools(*d, pools));
  ASSERT_EQ(d->Start(1000), 1);
  // While that thread decodes (it waits once 15 frames are ready), a Start at 400: the old frames go, and every
  // frame from there on comes from 400.
  platform::SleepMs(30);
  ASSERT_EQ(d->Start(400), 1);
  for (int i = 0; i < 2000 && pools.CountVideo(kJexBufferReady) < 10; ++i) platform::SleepMs(1);
  int32_t lowest = INT32_MAX;
  JEX_IBuffer* b = nullptr;
  for (int32_t i = 0; i < pools.GetVideoCount(); ++i) {
    pools.GetVideo(i, &b);
    if (b->GetState() == kJexBufferReady) lowest = std::min(lowest, b->GetTimestamp());
  }
  EXPECT_EQ(lowest, 400);
  // After the end the next Start decodes from the beginning again, passing over the pictures before its time.
  pools.ResetVideo();
  EXPECT_EQ(d->Start(1960), 1);
  uint8_t finished = 0;
  for (int i = 0; i < 5000; ++i) {
    d->GetInfo(kJexInfoFinished, &finished);
    if (finished) break;
    platform::SleepMs(1);
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(pools.CountVideo(kJexBufferReady), 1);
  EXPECT_EQ(d->Close(), 1);
  EXPECT_EQ(d->Start(0), 0) << "closed";
}

}  // namespace
