// Shared pieces of the command tests: an engine with a bound window, composed scene files with their index and
// partial files, and a playable that records what it is told.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_platform.h"
#include "scene/playable.h"
#include "tools/index_file_writer.h"
#include "tools/scene_composer.h"

namespace server_test {

inline constexpr uint32_t kStation = 81;
inline constexpr uint32_t kChannel = 3;
inline constexpr uint32_t kClientWindow = 0x7700;

// Directors "Main" (the root; crosses the trigger tag "hit" early) and "Side" (its child), neither starting by
// itself; one node moved by one channel.
pomly_tools::SceneFileBuilder TwoDirectorScene();

// The records of a built plain scene file, in file order.
std::vector<pomly_tools::SceneRecord> RecordsOf(const pomly_tools::SceneFile& file);
// The index of those records: every record but the SCENE root as an entry, the root as the root.
pomly_tools::IndexFile IndexOf(const std::vector<pomly_tools::SceneRecord>& records);
// The scene file a server answers to a partial request ("1-3,5"): the entries of those numbers (the root is
// number N + 1), in file order.
std::vector<uint8_t> PartialFile(const std::vector<pomly_tools::SceneRecord>& records, const std::string& list);

// A 2x2 24-bit BMP file.
std::string TinyBitmap();

// Takes the engine's posts to client windows: every post succeeds and is written down, so a queued post puts its
// text into its mailbox row and waits there for the test to take it.
class RecordingWindows final : public JEX_IWindowSystem {
 public:
  struct Post {
    uint32_t window, message, wParam;
    bool operator==(const Post&) const = default;
  };
  bool PostMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) override;
  bool DestroyWindow(uint32_t) override { return true; }
  bool SetWindowPos(uint32_t, int32_t, int32_t, uint32_t, uint32_t) override { return true; }
  std::vector<Post> Posts();

 private:
  std::mutex m_lock;
  std::vector<Post> m_posts;
};

struct EngineRigOptions {
  uint32_t cacheInitialSize = 256 * 1024;
  uint32_t cacheMaxSize = 1024 * 1024;
  // Null: the platform's windows (posts to the rig's made-up client window fail).
  JEX_IWindowSystem* windows = nullptr;
};

// An engine whose graphics draw nothing, with one client window (kClientWindow) whose one viewport is bound to
// (kStation, kChannel). The frame loop does not run unless a test runs it.
class EngineRig {
 public:
  explicit EngineRig(EngineRigOptions options = {});
  ~EngineRig();
  JEX_Engine& Engine() { return *m_engine; }
  // Puts the playable into the layer of the bound viewport.
  void Show(uint32_t layer, const std::shared_ptr<JEX_IPlayableObject>& playable);
  // Imports the scene file and builds an instance of it under the id, added to the engine.
  std::shared_ptr<JEX_IPlayableObject> LoadScene(const std::string& path, uint32_t externalId, uint32_t instanceId);

 private:
  std::unique_ptr<JEX_Engine> m_engine;
};

// A playable of kind neither scene instance nor playlist that writes down what it is told.
class RecordingPlayable final : public JEX_IPlayableObject {
 public:
  explicit RecordingPlayable(uint32_t id) : JEX_IPlayableObject(id, 1) {}
  int32_t ResetAll() override { return Note("ResetAll"); }
  int32_t IsSingleScene() override { return 1; }
  int32_t GetTrackCount() override { return 0; }
  std::shared_ptr<JEX_Scene> GetScene() override { return nullptr; }
  int32_t Update(float) override { return 1; }
  int32_t MarkForUnload() override { return 1; }
  int32_t QueryKind(int32_t, std::shared_ptr<JEX_IPlayableObject>*) override { return 0; }
  int32_t Start() override { return Note("Start"); }
  int32_t Stop() override { return Note("Stop"); }
  int32_t Continue() override { return Note("Continue"); }
  int32_t Reset() override { return Note("Reset"); }
  int32_t Show(float time) override { return Note("Show " + std::to_string(time)); }
  int32_t SetReverse(int32_t flag) override { return Note("SetReverse " + std::to_string(flag)); }
  int32_t ShowTag(std::string_view) override { return Note("ShowTag"); }
  int32_t PlayToTag(std::string_view) override { return Note("PlayToTag"); }
  int32_t PlayToTime(float) override { return Note("PlayToTime"); }
  int32_t ShowAtFraction(float) override { return Note("ShowAtFraction"); }
  int32_t SetTagData(std::string_view, std::string_view) override { return Note("SetTagData"); }
  int32_t SetActiveCameraIndex(int32_t) override { return 1; }
  float GetCurrentTime() override { return 0; }
  float GetStartTime() override { return 0; }
  float GetEndTime() override { return 0; }
  void SetControlChannelData(const std::u16string& key, const std::u16string& value) override;
  std::u16string GetControlChannelData(const std::u16string&) override { return {}; }
  void RefreshTextures() override {}
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>&) override {}

  std::vector<std::string> Calls();

 private:
  int32_t Note(const std::string& call);
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

}  // namespace server_test
