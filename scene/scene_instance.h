// JEX_SceneInstance: one playing copy of a loaded scene, driving its director tree by name and keeping variables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/playable.h"

class JEX_Director;

// What a scene instance adds to a playable. Every director operation takes a director name: the empty name
// addresses the main directors (those that do not start by themselves), "*" every director, and any other name
// the director JEX_Director::FindDirector finds from the scene's root director.
class JEX_ISceneInstance : public JEX_IPlayableObject {
 public:
  virtual int32_t StartDirector(std::string_view name) = 0;
  virtual int32_t StopDirector(std::string_view name) = 0;
  virtual int32_t ContinueDirector(std::string_view name) = 0;
  virtual int32_t ResetDirector(std::string_view name) = 0;
  virtual int32_t ShowDirector(std::string_view name, float time) = 0;
  virtual int32_t ReverseDirector(std::string_view name, int32_t flag) = 0;
  virtual int32_t ShowDirectorTag(std::string_view name, std::string_view tag) = 0;
  virtual int32_t PlayDirectorToTag(std::string_view name, std::string_view tag) = 0;
  virtual int32_t PlayDirectorToTime(std::string_view name, float time) = 0;
  virtual int32_t ShowDirectorAtFraction(std::string_view name, float fraction) = 0;
  virtual int32_t SetDirectorTagData(std::string_view name, std::string_view tag, std::string_view data) = 0;
  virtual float GetDirectorCurrentTime(std::string_view name) = 0;
  virtual float GetDirectorStartTime(std::string_view name) = 0;
  virtual float GetDirectorEndTime(std::string_view name) = 0;
  virtual bool IsDirectorActive(std::string_view name) = 0;
  virtual bool IsDirectorAutoStart(std::string_view name) = 0;
  virtual std::string GetAllDirectorName() = 0;
  virtual void SetScene(std::shared_ptr<JEX_Scene> scene) = 0;
  virtual uint32_t GetSceneId() = 0;
  // A scene reloaded under the same instance id: a director tree of the same shape continues where the old
  // one was, any other starts from its reset state.
  virtual void ReplaceScene(std::shared_ptr<JEX_Scene> scene) = 0;
  virtual bool SetVariable(std::string_view name, std::string_view value) = 0;
  virtual std::string GetVariable(std::string_view name) = 0;
  // The page (see KeptVariablesPage) the variables count for; called once, as the instance is made for a load.
  virtual void SetVariablesPage(uint64_t /*page*/) {}

 protected:
  using JEX_IPlayableObject::JEX_IPlayableObject;
};

// The playable as a scene instance, or empty when it is none (or is empty itself).
std::shared_ptr<JEX_ISceneInstance> QuerySceneInstance(const std::shared_ptr<JEX_IPlayableObject>& playable);

class JEX_SceneInstance final : public JEX_ISceneInstance {
 public:
  // The scene may be empty; SetScene links one later.
  JEX_SceneInstance(uint32_t instanceId, uint64_t loadTick, std::shared_ptr<JEX_Scene> scene);
  ~JEX_SceneInstance() override;

  int32_t ResetAll() override;
  int32_t IsSingleScene() override { return 1; }
  int32_t GetTrackCount() override { return 1; }
  std::shared_ptr<JEX_Scene> GetScene() override { return m_scene; }
  // 0 without a scene or without a root director.
  int32_t Update(float dt) override;
  int32_t MarkForUnload() override;
  int32_t QueryKind(int32_t kind, std::shared_ptr<JEX_IPlayableObject>* out) override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t Continue() override;
  int32_t Reset() override;
  int32_t Show(float time) override;
  int32_t SetReverse(int32_t flag) override;
  int32_t ShowTag(std::string_view tag) override;
  int32_t PlayToTag(std::string_view tag) override;
  int32_t PlayToTime(float time) override;
  // Always ResultGroupFraction: it asks for the main directors.
  int32_t ShowAtFraction(float fraction) override;
  int32_t SetTagData(std::string_view tag, std::string_view data) override;
  int32_t SetActiveCameraIndex(int32_t index) override;
  float GetCurrentTime() override;
  float GetStartTime() override;
  float GetEndTime() override;
  void SetControlChannelData(const std::u16string& key, const std::u16string& value) override;
  std::u16string GetControlChannelData(const std::u16string& key) override;
  // Over the root container's whole tree: each texture whose current image shows a video slot, or that always
  // refreshes, gets its refresh mark.
  void RefreshTextures() override;
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>& scenes) override;

  int32_t StartDirector(std::string_view name) override;
  int32_t StopDirector(std::string_view name) override;
  int32_t ContinueDirector(std::string_view name) override;
  int32_t ResetDirector(std::string_view name) override;
  int32_t ShowDirector(std::string_view name, float time) override;
  int32_t ReverseDirector(std::string_view name, int32_t flag) override;
  int32_t ShowDirectorTag(std::string_view name, std::string_view tag) override;
  int32_t PlayDirectorToTag(std::string_view name, std::string_view tag) override;
  int32_t PlayDirectorToTime(std::string_view name, float time) override;
  int32_t ShowDirectorAtFraction(std::string_view name, float fraction) override;
  int32_t SetDirectorTagData(std::string_view name, std::string_view tag, std::string_view data) override;
  float GetDirectorCurrentTime(std::string_view name) override;
  float GetDirectorStartTime(std::string_view name) override;
  float GetDirectorEndTime(std::string_view name) override;
  bool IsDirectorActive(std::string_view name) override;
  bool IsDirectorAutoStart(std::string_view name) override;
  std::string GetAllDirectorName() override;
  void SetScene(std::shared_ptr<JEX_Scene> scene) override;
  uint32_t GetSceneId() override;
  void ReplaceScene(std::shared_ptr<JEX_Scene> scene) override;
  // The empty name is no variable: such a call stores nothing and answers false.
  bool SetVariable(std::string_view name, std::string_view value) override;
  // The empty text for a name never set.
  std::string GetVariable(std::string_view name) override;
  void SetVariablesPage(uint64_t page) override;

 private:
  // Where a tree operation starts and how it spreads.
  struct Selection {
    std::shared_ptr<JEX_Director> director;
    bool withSiblings = false;
    bool force = false;
  };

  const std::shared_ptr<JEX_Director>& RootDirector() const;
  // ResultNoDirector, or ResultDone with the selection filled in.
  int32_t Select(std::string_view name, Selection& selection) const;
  // The root director for the empty name and "*", else the named one; empty when there is none.
  std::shared_ptr<JEX_Director> FindDirector(std::string_view name) const;

  std::unordered_map<std::string, std::string> m_variables;
  std::shared_ptr<JEX_Scene> m_scene;
};
