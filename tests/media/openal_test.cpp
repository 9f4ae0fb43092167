// Audio through OpenAL Soft's null output: the entry-point table, the device list, blocks moving from ready to
// queued to free, at most five queued, restart after an underrun, gain, and playing on without the library.
#include "media/openal_device.h"
#include "media/openal_table.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/media/media_test_env.h"

namespace pomly_test {
namespace {

// Where libm lives on this machine: a real library without a single OpenAL entry point.
std::string LibmPath() {
  // Tries the usual library folders in turn and answers the first hit, or an empty path if none
  // has the file.
  for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64",
                             "/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu"}) {
    std::string path = std::string(folder) + "/libm.so.6";
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

TEST(OpenALTable, LoadsAllOrNothing) {
  // Pins the size of the table: whoever adds or removes an entry point must change this number
  // too.
  EXPECT_EQ(OpenALEntryPointCount(), 65);
  platform::SharedLibrary library;
  OpenALFunctionTable table;
  ASSERT_TRUE(LoadOAL(kOpenALLibraryName, library, table));
  EXPECT_NE(table.alEnable, nullptr);
  EXPECT_NE(table.alcGetEnumValue, nullptr);

  platform::SharedLibrary other;
  OpenALFunctionTable partial;
  EXPECT_FALSE(LoadOAL(LibmPath(), other, partial)) << "a library without the entry points";
  // A failed load must leave no half-filled table and no open library behind.
  EXPECT_EQ(partial.alEnable, nullptr);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_FALSE(LoadOAL("libno_such_openal.so.1", other, partial));
  EXPECT_FALSE(LoadOAL("relative/libopenal.so.1", other, partial));
}

TEST(OpenALDevices, TheNullOutputIsListedProbedAndOpened) {
  // This test doesn't use the fixture, so it picks the null output itself, before the library is
  // loaded. The final 0 keeps a value already set in the environment.
  setenv("ALSOFT_DRIVERS", "null", 0);
  platform::SharedLibrary library;
  OpenALFunctionTable table;
  ASSERT_TRUE(LoadOAL(kOpenALLibraryName, library, table));
  {
    OpenALDeviceList list(table);
    ASSERT_GE(list.DeviceCount(), 1);
    ASSERT_NE(list.DeviceName(0), nullptr);
    // The count is the first index past the end, and asking for it gives null.
    EXPECT_EQ(list.DeviceName(list.DeviceCount()), nullptr);
    EXPECT_GE(list.Device(0)->majorVersion, 1);
    EXPECT_GT(list.Device(0)->sourceCount, 0u);
    EXPECT_LE(list.Device(0)->sourceCount, 256u);
    EXPECT_TRUE(list.Device(0)->selectable);
  }
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  ASSERT_TRUE(OpenAudioDevice(table, device, context));
  EXPECT_EQ(table.alcGetCurrentContext(), context);
  CloseAudioDevice(table);
  EXPECT_EQ(table.alcGetCurrentContext(), nullptr);
}

using AudioOutput = MediaTest;

// Picks one pass and keeps the order in which its frames were shown. A pass is one Start of the
// decoder, so each loop has its own number.
std::vector<int32_t> Timestamps(const std::vector<ShownFrame>& frames, int32_t pass) {
  std::vector<int32_t> stamps;
  for (const ShownFrame& frame : frames) {
    if (frame.pass == pass) stamps.push_back(frame.timestamp);
  }
  return stamps;
}

// Needs the OpenAL library to be loaded. The value stays -1 if the query fails, which is neither a
// valid queue length nor a source state.
ALint SourceInt(JEX_MediaEngine& engine, MediaItem* item, ALenum what) {
  ALint value = -1;
  engine.OpenAL()->alGetSourcei(item->alSource, what, &value);
  return value;
}

TEST_F(AudioOutput, BlocksGoReadyThenInUseThenFreeWithAtMostFiveQueued) {
  InstallAllModules();
  engine.Init();
  ASSERT_TRUE(engine.IsAudioAvailable());
  // 1200 ms in blocks of 40 ms make 30 blocks, more than the pool of 12, so blocks have to be
  // given back and filled again. With fps=0 there is no video.
  auto clip = ScriptClip("tone.mp3", "duration=1200\nfps=0\naudiorate=8000\nblockms=40\nblockcount=12\n");
  clip->SetAutoPlay(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return engine.IsPlaying(clip); }));
  MediaItem* item = Item(clip);
  ASSERT_NE(item->alSource, 0u);
  bool sawReady = false, sawInUse = false, sawPlaying = false;
  int32_t mostInUse = 0;
  ALint mostQueued = 0;
  // The condition doubles as a sampler: each poll updates the flags and maxima until the end of
  // the audio is reported.
  ASSERT_TRUE(WaitFor([&] {
    // Under the pools lock, the two counts and the queue length belong to the same moment.
    item->buffers->Lock();
    int32_t ready = item->buffers->CountAudio(kJexBufferReady);
    int32_t inUse = item->buffers->CountAudio(kJexBufferInUse);
    ALint queued = SourceInt(engine, item, AL_BUFFERS_QUEUED);
    item->buffers->Unlock();
    sawReady |= ready > 0;
    sawInUse |= inUse > 0;
    sawPlaying |= SourceInt(engine, item, AL_SOURCE_STATE) == AL_PLAYING;
    mostInUse = std::max(mostInUse, inUse);
    mostQueued = std::max(mostQueued, queued);
    return item->audioEndReported.load();
  }, 8000));
  EXPECT_TRUE(sawReady);
  EXPECT_TRUE(sawInUse);
  EXPECT_TRUE(sawPlaying);
  // Exactly five, not just at most: the pool of 12 has enough blocks to fill the whole queue.
  EXPECT_EQ(mostInUse, 5) << "five OpenAL buffers: never more blocks in use";
  EXPECT_EQ(mostQueued, 5);
  // The stream ends only once every block was played and given back.
  item->buffers->Lock();
  EXPECT_EQ(item->buffers->CountAudio(kJexBufferReady), 0);
  EXPECT_EQ(item->buffers->CountAudio(kJexBufferInUse), 0);
  item->buffers->Unlock();
  // These are the 30 blocks of the clip. The upload thread adds no Notify of its own, since it
  // gets no frame from a clip without video.
  EXPECT_GE(ModuleStat("libDecoderModuleB.so", 4), 30) << "a Notify for every block played";
}

TEST_F(AudioOutput, AnUnderrunRestartsTheSourceAndGainFollowsTheLevel) {
  InstallAllModules();
  engine.Init();
  // Even a full pool of six blocks holds only 6 x 40 = 240 ms, less than the gap of 400 ms, so the
  // source must run dry.
  auto clip = ScriptClip("gap.mp3",
                         "duration=1500\nfps=0\naudiorate=8000\nblockms=40\nblockcount=6\ngapat=400\ngapms=400\n");
  clip->SetAutoPlay(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return engine.IsPlaying(clip); }));
  MediaItem* item = Item(clip);
  // Playing, then stopped for want of blocks during the gap, then playing again.
  std::vector<ALint> states;
  ASSERT_TRUE(WaitFor([&] {
    ALint state = SourceInt(engine, item, AL_SOURCE_STATE);
    // Notes changes only, so a long stretch of playing is a single entry.
    if (states.empty() || states.back() != state) states.push_back(state);
    // The gap begins at 400 ms, so a position above 0.5 s lies beyond its start.
    return states.size() >= 3 && states.back() == AL_PLAYING && item->position.load() > 0.5f;
  }, 8000)) << ::testing::PrintToString(states) << " at " << item->position.load();
  // Each search starts from the last hit, which checks the order playing, stopped, playing and
  // allows other states in between.
  auto playing = std::find(states.begin(), states.end(), AL_PLAYING);
  ASSERT_NE(playing, states.end());
  auto stopped = std::find(playing, states.end(), AL_STOPPED);
  ASSERT_NE(stopped, states.end());
  EXPECT_NE(std::find(stopped, states.end(), AL_PLAYING), states.end());

  struct Level {
    int32_t level;
    float gain;
  } levels[] = {{-5000, 0.5f}, {-10000, 0.0f}, {0, 1.0f}, {-2500, 0.75f}};
  // The gain follows the level in a straight line, 1 + level / 10000: -2500 gives 0.75 and -10000
  // gives silence. Levels go down and up again, so a gain that only falls would be noticed.
  for (const Level& l : levels) {
    engine.SetVolume(clip, l.level);
    ALfloat gain = -1.0f;
    engine.OpenAL()->alGetSourcef(item->alSource, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, l.gain) << l.level;
  }
}

TEST_F(AudioOutput, SeeksWhilePlayingDropWhatWasQueuedAndLoopsWaitForTheLastBlock) {
  InstallAllModules();
  engine.Init();
  // At 5 frames a second, 800 ms hold the frames 0, 200, 400 and 600, which are compared at the
  // end.
  auto clip = ScriptClip("seek.avi", "duration=800\nfps=5\naudiorate=8000\nblockms=40\nblockcount=8\n");
  clip->SetAutoPlay(1);
  clip->SetLoops(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return engine.IsPlaying(clip); }));
  MediaItem* item = Item(clip);
  // Goes forwards, back to the start and forwards again. Seek stops the clip, so each one needs a
  // Play after it.
  for (int32_t to : {200, 600, 0, 400}) {
    platform::SleepMs(60);
    engine.Seek(clip, to);
    engine.Play(clip);
  }
  // Blocks in use never outnumber the five OpenAL buffers, and the clip keeps coming round.
  int32_t mostInUse = 0;
  // Forgets the frames shown during the seeks, so that the passes compared below come from
  // undisturbed looping.
  upload.Clear();
  ASSERT_TRUE(WaitFor([&] {
    item->buffers->Lock();
    mostInUse = std::max(mostInUse, item->buffers->CountAudio(kJexBufferInUse));
    item->buffers->Unlock();
    std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
    // Waiting for two passes beyond the first makes sure that the one in between is over.
    return frames.size() >= 8 && frames.back().pass >= frames.front().pass + 2;
  }, 10000));
  EXPECT_LE(mostInUse, 5);
  std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
  // The first pass is left out because it may be incomplete: the last seek started it at 400, and
  // Clear may have dropped some of its frames.
  EXPECT_EQ(Timestamps(frames, frames.front().pass + 1), (std::vector<int32_t>{0, 200, 400, 600}));
}

TEST_F(AudioOutput, WithoutTheLibraryVideoPlaysAndAudioBlocksStillDrain) {
  // Has to come before Init, and replaces the library name that SetUp chose.
  engine.SetOpenALLibrary("libno_such_openal_library.so.1");
  InstallAllModules();
  engine.Init();
  EXPECT_FALSE(engine.IsAudioAvailable());
  EXPECT_EQ(engine.OpenAL(), nullptr);
  // A pass has 600 / 50 = 12 blocks for a pool of 4, so the decoder can finish it only if blocks
  // are freed along the way.
  auto clip = ScriptClip("both.avi", "duration=600\nfps=5\naudiorate=8000\nblockms=50\nblockcount=4\n");
  clip->SetAutoPlay(1);
  clip->SetLoops(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  // A small audio pool that nobody plays must not hold the decoder up: the loop comes round twice.
  ASSERT_TRUE(WaitFor([&] {
    std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
    // A frame of the third pass means that two passes were completed.
    return !frames.empty() && frames.back().pass >= 3;
  }, 10000));
  EXPECT_EQ(Item(clip)->alSource, 0u);
  engine.SetVolume(clip, -5000);  // no source: nothing happens
}

}  // namespace
}  // namespace pomly_test
