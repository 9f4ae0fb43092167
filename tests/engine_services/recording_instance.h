// A scene instance that writes down every director and variable call it gets, for the script and pick tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scene/scene_instance.h"
#include "scene/work_deadline.h"

namespace services_test {

// Stands in for a scene instance without playing anything: commands are turned into short lines of
// text, and most other calls return a fixed value. Camera changes, most director commands and
// variable writes go through one helper, which appends to a public list that a test compares
// afterwards. Variables are really stored, so a value written can be read back. Tests steer the
// object through its public fields, by filling the scenes or by making a director start run until
// the thread's work is over.
class RecordingInstance final : public JEX_ISceneInstance {
 public:
  explicit RecordingInstance(uint32_t id = 1) : JEX_ISceneInstance(id, 1) {}

  int32_t ResetAll() override { return 1; }
  int32_t IsSingleScene() override { return 1; }
  int32_t GetTrackCount() override { return 1; }
  // Gives the first scene only, or null when there are none; CollectScenes hands out the whole
  // list.
  std::shared_ptr<JEX_Scene> GetScene() override { return scenes.empty() ? nullptr : scenes.front(); }
  int32_t Update(float) override { return 1; }
  int32_t MarkForUnload() override { return 1; }
  // Any other kind returns 0 and leaves the output untouched. The instance must already be owned
  // by a shared_ptr, or shared_from_this throws.
  int32_t QueryKind(int32_t kind, std::shared_ptr<JEX_IPlayableObject>* out) override {
    if (kind != kPlayableKindSceneInstance) return 0;
    *out = shared_from_this();
    return 1;
  }
  int32_t Start() override { return 1; }
  int32_t Stop() override { return 1; }
  int32_t Continue() override { return 1; }
  int32_t Reset() override { return 1; }
  int32_t Show(float) override { return 1; }
  int32_t SetReverse(int32_t) override { return 1; }
  int32_t ShowTag(std::string_view) override { return 1; }
  int32_t PlayToTag(std::string_view) override { return 1; }
  int32_t PlayToTime(float) override { return 1; }
  int32_t ShowAtFraction(float) override { return 1; }
  int32_t SetTagData(std::string_view, std::string_view) override { return 1; }
  int32_t SetActiveCameraIndex(int32_t index) override { return Note("camera " + std::to_string(index)); }
  float GetCurrentTime() override { return 0.0f; }
  float GetStartTime() override { return 0.0f; }
  float GetEndTime() override { return 0.0f; }
  void SetControlChannelData(const std::u16string&, const std::u16string&) override {}
  std::u16string GetControlChannelData(const std::u16string&) override { return {}; }
  void RefreshTextures() override {}
  // Appends to the caller's list, so scenes already collected from other instances stay in it.
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>& out) override {
    out.insert(out.end(), scenes.begin(), scenes.end());
  }

  int32_t StartDirector(std::string_view name) override {
    // A tree as large as a file may make: the walk goes on until it is told to stop.
    while (endlessTree && !scene_work::Over()) {
    }
    // Reached even after an endless walk: the call is written down once the loop ends, so its line
    // shows that the walk was stopped and not that it never began.
    return Note("start " + std::string(name));
  }
  int32_t StopDirector(std::string_view name) override { return Note("stop " + std::string(name)); }
  int32_t ContinueDirector(std::string_view name) override { return Note("continue " + std::string(name)); }
  int32_t ResetDirector(std::string_view name) override { return Note("reset " + std::string(name)); }
  // The time is written in its shortest form: "door" at 1.5 becomes "show door 1.5", and at 2.0
  // "show door 2".
  int32_t ShowDirector(std::string_view name, float time) override {
    return Note("show " + std::string(name) + " " + Number(time));
  }
  int32_t ReverseDirector(std::string_view name, int32_t flag) override {
    return Note("reverse " + std::string(name) + " " + std::to_string(flag));
  }
  int32_t ShowDirectorTag(std::string_view name, std::string_view tag) override {
    return Note("showtag " + std::string(name) + " " + std::string(tag));
  }
  int32_t PlayDirectorToTag(std::string_view name, std::string_view tag) override {
    return Note("playtotag " + std::string(name) + " " + std::string(tag));
  }
  // This call and the next two report success but leave no line in the list, so a test can't check
  // them there.
  int32_t PlayDirectorToTime(std::string_view, float) override { return 1; }
  int32_t ShowDirectorAtFraction(std::string_view, float) override { return 1; }
  int32_t SetDirectorTagData(std::string_view, std::string_view, std::string_view) override { return 1; }
  // Only the name "clock" has a time other than zero, which lets a test tell a value that really
  // came from here from a default.
  float GetDirectorCurrentTime(std::string_view name) override { return name == "clock" ? 2.5f : 0.0f; }
  float GetDirectorStartTime(std::string_view) override { return 0.0f; }
  float GetDirectorEndTime(std::string_view) override { return 0.0f; }
  bool IsDirectorActive(std::string_view) override { return false; }
  bool IsDirectorAutoStart(std::string_view) override { return false; }
  std::string GetAllDirectorName() override { return {}; }
  // Replaces the whole list with one entry. A null scene still makes an entry, so CollectScenes
  // would then add a null pointer.
  void SetScene(std::shared_ptr<JEX_Scene> scene) override { scenes = {std::move(scene)}; }
  uint32_t GetSceneId() override { return 0; }
  void ReplaceScene(std::shared_ptr<JEX_Scene> scene) override { scenes = {std::move(scene)}; }
  bool SetVariable(std::string_view name, std::string_view value) override {
    // A second write to the same name replaces the value, while the list of calls keeps a line for
    // both.
    variables[std::string(name)] = std::string(value);
    Note("setvar " + std::string(name) + " " + std::string(value));
    return true;
  }
  // An unknown name and a variable set to empty text both give an empty string. Reading uses find,
  // so it adds no entry, and it isn't written down.
  std::string GetVariable(std::string_view name) override {
    const auto found = variables.find(std::string(name));
    return found == variables.end() ? std::string() : found->second;
  }

  // Oldest first, one line per recorded call, with the command word before its arguments.
  std::vector<std::string> calls;
  std::map<std::string, std::string> variables;
  // Each director walk goes on until the thread's scene work is told to stop.
  bool endlessTree = false;
  // The order matters, as GetScene answers with the first. A test that needs several scenes fills
  // this directly, since SetScene keeps just one.
  std::vector<std::shared_ptr<JEX_Scene>> scenes;

 private:
  // Returns 1, the success value, so that a method can record its call and answer in one
  // statement.
  int32_t Note(std::string call) {
    calls.push_back(std::move(call));
    return 1;
  }
  static std::string Number(float value) {
    char text[32];
    // %g drops trailing zeros, where std::to_string would write 2.000000 for 2. It keeps six
    // significant digits, so even a long value such as -1.17549e-38 fits well within 32
    // characters.
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
  }
};

}  // namespace services_test
