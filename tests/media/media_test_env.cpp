// The media tests' shared engine set-up, recording host, scripted clips and upload thread.
#include "tests/media/media_test_env.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"

namespace pomly_test {

namespace fs = std::filesystem;

std::string WorkingModulePath() { return POMLY_TEST_DECODER_WORKING; }
std::string NoExportModulePath() { return POMLY_TEST_DECODER_NO_EXPORT; }
std::string NullObjectModulePath() { return POMLY_TEST_DECODER_NULL_OBJECT; }

// Counts sleeps, not elapsed time, so a slow condition or late wake-ups stretch the wait beyond
// timeoutMs. The condition is tried once more after the last sleep, and once even with a timeout
// of 0.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; ++waited) {
    if (condition()) return true;
    platform::SleepMs(1);
  }
  return condition();
}

// Stores one entry as id, bar and text, for example "7|start". The lock lets decoders post while
// the test reads.
void RecordingHost::PostDecoderMetadata(uint32_t decoderId, const char* text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_metadata.push_back(std::to_string(decoderId) + "|" + text);
}

void RecordingHost::ShowStreamingIndicator(int32_t, void*, uint32_t) { ++m_indicators; }

void RecordingHost::Log(const char* category, const char* text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_logs.push_back(std::string(category) + ": " + text);
}

// Answers a copy, so the test can walk through it while more entries arrive.
std::vector<std::string> RecordingHost::Metadata() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_metadata;
}

std::vector<std::string> RecordingHost::Logs() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_logs;
}

// The thread starts inside the constructor and uses the flag, the lock and the frame list at once.
// They are ready by then only because m_thread is declared after them.
UploadThread::UploadThread(JEX_MediaEngine& engine, int periodMs) : m_engine(engine), m_periodMs(periodMs) {
  m_thread.Start("Upload", [this] {
    while (m_running) {
      // Locks are taken in the order engine, pools, m_lock. The first two are released before the
      // sleep, so the engine and the test get their turn.
      m_engine.Lock();
      for (auto& [clip, item] : m_engine.GetMediaMap()) {
        item->buffers->Lock();
        JEX_IBuffer* frame = m_engine.GetCurrentVideoFrame(item);
        if (frame != nullptr) {
          frame->SetState(kJexBufferInUse);
          ShownFrame shown{clip.get(), frame->GetTimestamp(), 0, 0, 0, item->position.load()};
          // The payload begins with three 4-byte numbers, so a frame must hold at least 12 bytes.
          std::memcpy(&shown.written, frame->GetData(), 4);
          std::memcpy(&shown.pass, frame->GetData() + 4, 4);
          std::memcpy(&shown.mark, frame->GetData() + 8, 4);
          {
            std::lock_guard<std::mutex> hold(m_lock);
            m_frames.push_back(shown);
          }
          // The frame is freed before the decoder is told, so a decoder woken by Notify finds it.
          // With a pool of one frame, there is no other to fill.
          frame->SetState(kJexBufferFree);
          item->decoder->Notify(0, 0);
        }
        item->buffers->Unlock();
      }
      m_engine.Unlock();
      platform::SleepMs(static_cast<uint32_t>(m_periodMs));
    }
  });
}

UploadThread::~UploadThread() { Stop(); }

// Don't call this with the engine's lock held: the thread may be waiting for that lock, and Join
// would not return. The destructor calls it again after an explicit Stop.
void UploadThread::Stop() {
  m_running = false;
  m_thread.Join();
}

std::vector<ShownFrame> UploadThread::Frames() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_frames;
}

std::vector<ShownFrame> UploadThread::FramesOf(const JEX_Clip* clip) {
  std::vector<ShownFrame> frames;
  for (const ShownFrame& frame : Frames()) {
    if (frame.clip == clip) frames.push_back(frame);
  }
  return frames;
}

void UploadThread::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_frames.clear();
}

void MediaTest::SetUp() {
  // No test plays to a real sound card; the wave-writer test chooses its own output before it starts the engine.
  setenv("ALSOFT_DRIVERS", "null", 0);
  moduleFolder = folder.File("modules");
  fs::create_directories(moduleFolder);
  engine.SetModuleFolder(moduleFolder);
  engine.SetOpenALLibrary(kOpenALLibraryName);
  // The engine is one instance shared by all tests, so each test sets these values anew.
  engine.SetBuiltinDecoderFactory(nullptr);
  engine.SetHost(&host);
}

void MediaTest::TearDown() {
  // Shut down while the host is still set, as decoders may call it until they are closed. The host
  // is then detached because it dies with the fixture while the engine lives on.
  engine.Shutdown();
  engine.SetHost(nullptr);
  engine.SetBuiltinDecoderFactory(nullptr);
  statLibraries.clear();
}

void MediaTest::InstallModule(const std::string& builtPath, const std::string& fileName) {
  fs::copy_file(builtPath, fs::path(moduleFolder) / fileName, fs::copy_options::overwrite_existing);
}

void MediaTest::InstallAllModules() {
  // Real copies rather than links: the loader then treats them as three modules, each with its own
  // counters.
  for (const char* name : {"libDecoderModuleA.so", "libDecoderModuleB.so", "libDecoderModuleC.so"}) {
    InstallModule(WorkingModulePath(), name);
  }
}

std::shared_ptr<JEX_Clip> MediaTest::ScriptClip(const std::string& name, const std::string& script) {
  EXPECT_TRUE(WriteFileBytes(folder.File(name), script));
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetPath(folder.File(name));
  clip->SetFullPath(1);
  return clip;
}

// Indexing creates a closed entry on first use. The reference stays valid when other entries are
// added, as std::map doesn't move its elements.
platform::SharedLibrary& MediaTest::ModuleLibrary(const std::string& fileName) {
  platform::SharedLibrary& library = statLibraries[fileName];
  // The same path as the engine's load: the loader hands back the module already loaded, with its counters.
  if (!library.IsOpen()) library.Open(moduleFolder + "/" + fileName);
  return library;
}

// Answers -1 when the function isn't found, to set that apart from a count of 0.
int64_t MediaTest::ModuleStat(const std::string& fileName, int32_t what) {
  auto stat = ModuleLibrary(fileName).Function<int64_t (*)(int32_t)>("TestDecoderStat");
  return stat != nullptr ? stat(what) : -1;
}

void MediaTest::OpenModuleGate(const std::string& fileName) {
  auto open = ModuleLibrary(fileName).Function<void (*)()>("TestDecoderOpenGate");
  // This assertion leaves only this function; the calling test carries on.
  ASSERT_NE(open, nullptr);
  open();
}

// Null when the clip has no item. The lock is gone on return, so the pointer may be used only as
// long as the item isn't closed.
MediaItem* MediaTest::Item(const std::shared_ptr<JEX_Clip>& clip) {
  engine.Lock();
  MediaItem* item = engine.FindMedia(clip.get());
  engine.Unlock();
  return item;
}

}  // namespace pomly_test
