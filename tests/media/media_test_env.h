// What the media tests share: an engine wired to a temporary module folder, a recording host, scripted clips and
// a thread that takes frames as the renderer does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_engine.h"
#include "platform/shared_library.h"
#include "platform/thread.h"
#include "scene/clip.h"
#include "tests/support/temp_dir.h"

namespace pomly_test {

// Paths of the built test modules.
std::string WorkingModulePath();
std::string NoExportModulePath();
std::string NullObjectModulePath();

// Waits up to timeoutMs for the condition, polling every millisecond.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// The engine side a decoder module and the media engine talk to.
class RecordingHost final : public JEX_IMediaHost, public JEX_IEngineInterface {
 public:
  JEX_IEngineInterface* GetEngineInterface() override { return this; }
  void PostDecoderMetadata(uint32_t decoderId, const char* text) override;
  void ShowStreamingIndicator(int32_t state, void* source, uint32_t window) override;
  void Log(const char* category, const char* text) override;

  std::vector<std::string> Metadata();
  std::vector<std::string> Logs();
  int32_t Indicators() const { return m_indicators; }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_metadata;
  std::vector<std::string> m_logs;
  std::atomic<int32_t> m_indicators{0};
};

// One frame the upload thread took: what the decoder wrote into it and where the item stood then.
struct ShownFrame {
  const JEX_Clip* clip;
  int32_t timestamp;   // from the buffer
  int32_t written;     // the timestamp the decoder wrote into the payload
  int32_t pass;        // the number of the decoder Start that made it
  int32_t mark;        // the script's mark
  float position;      // the item's position when it was shown
};

// Does what the renderer does after each tick: under the engine's lock and each item's pools lock, takes the frame
// to show, marks it in use, "uploads" it, frees it and tells the decoder.
class UploadThread {
 public:
  explicit UploadThread(JEX_MediaEngine& engine, int periodMs = 4);
  ~UploadThread();
  void Stop();
  std::vector<ShownFrame> Frames();
  std::vector<ShownFrame> FramesOf(const JEX_Clip* clip);
  void Clear();

 private:
  JEX_MediaEngine& m_engine;
  int m_periodMs;
  std::atomic<bool> m_running{true};
  std::mutex m_lock;
  std::vector<ShownFrame> m_frames;
  platform::Thread m_thread;
};

// An engine set up for one test: modules from a fresh folder, OpenAL Soft's null output, a recording host.
class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Copies a built module into the module folder under the given file name.
  void InstallModule(const std::string& builtPath, const std::string& fileName);
  // The three names of the working module.
  void InstallAllModules();
  // Writes the script into the temporary folder under name and answers a clip of that full path.
  std::shared_ptr<JEX_Clip> ScriptClip(const std::string& name, const std::string& script);
  // A statistic of the module installed under fileName (see the module's TestDecoderStat).
  int64_t ModuleStat(const std::string& fileName, int32_t what);
  // Opens the gate of the module installed under fileName (the scripts' firstgate and opengate).
  void OpenModuleGate(const std::string& fileName);
  // The module installed under fileName, loaded as the engine loads it.
  platform::SharedLibrary& ModuleLibrary(const std::string& fileName);
  // The item of a clip, read under the engine's lock.
  MediaItem* Item(const std::shared_ptr<JEX_Clip>& clip);

  JEX_MediaEngine& engine = JEX_MediaEngine::Instance();
  RecordingHost host;
  TempDir folder;
  std::string moduleFolder;
  std::map<std::string, platform::SharedLibrary> statLibraries;
};

}  // namespace pomly_test
