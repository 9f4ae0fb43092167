// JEX_SceneInstance: play control of a scene's director tree by name, scene replacement, variables, refresh marks.
#include "scene/scene_instance.h"

#include <utility>

#include "core/logger.h"

#include "scene/container.h"
#include "scene/director.h"
#include "scene/director_names.h"
#include "scene/functions.h"
#include "scene/image.h"
#include "scene/kept_variables.h"
#include "scene/scene.h"
#include "scene/texture.h"

namespace {

// Runs a scene's director tree on behalf of callers who address directors by name. Most operations
// resolve the name through Select, which yields a director and two flags saying whether its
// siblings take part and whether the action is forced; the rest use the plain lookup of
// FindDirector. The playable operations are the same calls made with one of the two group names
// recognised here. Everything reaches the directors through m_scene, which may be null and may be
// exchanged by SetScene or ReplaceScene. Variables belong to the instance, not to the scene, and
// their bytes are booked in a shared ledger.
bool NamesGroup(std::string_view name) {
  return name == kMainDirectorsName || name == kAllDirectorsName;
}

}  // namespace

// The static cast relies on QueryKind answering 1 for this kind only when the object is a scene
// instance. Another playable class that answers 1 here would be cast to the wrong type.
std::shared_ptr<JEX_ISceneInstance> QuerySceneInstance(const std::shared_ptr<JEX_IPlayableObject>& playable) {
  std::shared_ptr<JEX_IPlayableObject> self;
  if (!playable || playable->QueryKind(kPlayableKindSceneInstance, &self) != 1 || !self) return nullptr;
  return std::static_pointer_cast<JEX_ISceneInstance>(std::move(self));
}

JEX_SceneInstance::JEX_SceneInstance(uint32_t instanceId, uint64_t loadTick, std::shared_ptr<JEX_Scene> scene)
    : JEX_ISceneInstance(instanceId, loadTick), m_scene(std::move(scene)) {}

// Returns to the ledger what SetVariable booked: name plus value bytes for each variable still
// held. The sum has to match the one in SetVariable, or the ledger's totals drift with every
// instance destroyed.
JEX_SceneInstance::~JEX_SceneInstance() {
  ShareLedger& kept = KeptVariables();
  for (const auto& [name, value] : m_variables) kept.GiveBack(KeptVariablesHolder(this), name.size() + value.size());
  // Comes after the loop, because the amounts given back there are still booked under this
  // instance as holder.
  KeptVariablesLeave(this);
}

// Returns a reference, so the case without a scene needs an object that outlives the call; the
// static empty pointer serves for that. Otherwise the reference leads to the link inside the
// current scene and must not be used after m_scene has been exchanged.
const std::shared_ptr<JEX_Director>& JEX_SceneInstance::RootDirector() const {
  static const std::shared_ptr<JEX_Director> kNone;
  return m_scene ? m_scene->GetRootDirector() : kNone;
}

// Turns a name into a director and the flags (withSiblings, force). The main group is the root
// with siblings, unforced; the all group is the root with siblings, forced; any other name is that
// one director without siblings, forced. On failure the selection is left untouched, so callers
// must check the result before using it.
int32_t JEX_SceneInstance::Select(std::string_view name, Selection& selection) const {
  const std::shared_ptr<JEX_Director>& root = RootDirector();
  if (!root) return ResultNoDirector;
  if (name == kMainDirectorsName) {
    selection = {root, true, false};
  } else if (name == kAllDirectorsName) {
    selection = {root, true, true};
  } else {
    std::shared_ptr<JEX_Director> found = root->FindDirector(name);
    if (!found) return ResultNoDirector;
    selection = {std::move(found), false, true};
  }
  return ResultDone;
}

// The group names get no special treatment here: they are handed to the root's lookup like any
// other name.
std::shared_ptr<JEX_Director> JEX_SceneInstance::FindDirector(std::string_view name) const {
  const std::shared_ptr<JEX_Director>& root = RootDirector();
  return root ? root->FindDirector(name) : nullptr;
}

// ---- Playable operations ----

int32_t JEX_SceneInstance::ResetAll() { return ResetDirector(kAllDirectorsName); }

// Answers 0 when there is no director to advance. The scene is passed along so that the directors
// can reach it during the update.
int32_t JEX_SceneInstance::Update(float dt) {
  const std::shared_ptr<JEX_Director>& root = RootDirector();
  if (!root) return 0;
  root->Update(dt, m_scene);
  return ResultDone;
}

// Only records the state; the scene and the variables stay with the instance until it is destroyed
// or changed.
int32_t JEX_SceneInstance::MarkForUnload() {
  SetState(PlayableState::MarkedForUnload);
  return ResultDone;
}

int32_t JEX_SceneInstance::QueryKind(int32_t kind, std::shared_ptr<JEX_IPlayableObject>* out) {
  if (kind != kPlayableKindSceneInstance || out == nullptr) return 0;
  // Locking the weak pointer gives an empty result when no shared_ptr owns the object, where
  // shared_from_this would throw. In that case, as for another kind, the answer is 0 and *out is
  // not written.
  std::shared_ptr<JEX_IPlayableObject> self = weak_from_this().lock();
  if (!self) return 0;
  *out = std::move(self);
  return 1;
}

// The plain play controls act on the main group: the root director and its siblings, without
// force. Only ResetAll and ReplaceScene use the all group, which forces the action.
int32_t JEX_SceneInstance::Start() { return StartDirector(kMainDirectorsName); }
int32_t JEX_SceneInstance::Stop() { return StopDirector(kMainDirectorsName); }
int32_t JEX_SceneInstance::Continue() { return ContinueDirector(kMainDirectorsName); }
int32_t JEX_SceneInstance::Reset() { return ResetDirector(kMainDirectorsName); }
int32_t JEX_SceneInstance::Show(float time) { return ShowDirector(kMainDirectorsName, time); }
int32_t JEX_SceneInstance::SetReverse(int32_t flag) { return ReverseDirector(kMainDirectorsName, flag); }
int32_t JEX_SceneInstance::ShowTag(std::string_view tag) { return ShowDirectorTag(kMainDirectorsName, tag); }
int32_t JEX_SceneInstance::PlayToTag(std::string_view tag) { return PlayDirectorToTag(kMainDirectorsName, tag); }
int32_t JEX_SceneInstance::PlayToTime(float time) { return PlayDirectorToTime(kMainDirectorsName, time); }

int32_t JEX_SceneInstance::ShowAtFraction(float fraction) {
  return ShowDirectorAtFraction(kMainDirectorsName, fraction);
}

int32_t JEX_SceneInstance::SetTagData(std::string_view tag, std::string_view data) {
  return SetDirectorTagData(kMainDirectorsName, tag, data);
}

int32_t JEX_SceneInstance::SetActiveCameraIndex(int32_t index) {
  // Without a scene or an index function nothing is set, yet the answer is still ResultDone. The
  // index is not checked here, since the scene holds it to its last camera entry when it looks the
  // camera up.
  if (m_scene && m_scene->GetActiveCameraIndexFunc()) m_scene->GetActiveCameraIndexFunc()->SetValue(index);
  return ResultDone;
}

// These three go through FindDirector rather than Select, so they report the time of one director,
// or kNoDirectorTime when the lookup finds none.
float JEX_SceneInstance::GetCurrentTime() { return GetDirectorCurrentTime(kMainDirectorsName); }
float JEX_SceneInstance::GetStartTime() { return GetDirectorStartTime(kMainDirectorsName); }
float JEX_SceneInstance::GetEndTime() { return GetDirectorEndTime(kMainDirectorsName); }

void JEX_SceneInstance::SetControlChannelData(const std::u16string& key, const std::u16string& value) {
  if (m_scene) m_scene->SetControlChannelData(key, value);
}

std::u16string JEX_SceneInstance::GetControlChannelData(const std::u16string& key) {
  return m_scene ? m_scene->GetControlChannelData(key) : std::u16string();
}

void JEX_SceneInstance::RefreshTextures() {
  if (!m_scene || !m_scene->GetRootContainer()) return;
  ForEachContainer(m_scene->GetRootContainer(), [](const std::shared_ptr<JEX_Container>& container) {
    // Empty slots are skipped rather than ending the loop, because a used slot may follow an empty
    // one.
    for (int32_t i = 0; i < kContainerTextureSlots; ++i) {
      const std::shared_ptr<JEX_TextureF> texture = container->GetTexture(i);
      if (!texture) continue;
      const std::shared_ptr<JEX_Image> image = texture->GetCurrentImage();
      if (!image) continue;
      // A video slot brings a new frame every frame; a still image only when it always refreshes.
      if (image->ShowsVideoSlot() || texture->GetAlwaysRefresh() != 0) texture->SetRefreshMark(1);
    }
  });
}

// An instance without a scene has nothing to give: the callers release each scene they collect.
void JEX_SceneInstance::CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>& scenes) {
  // The copied shared_ptr keeps the scene alive for the caller even if this instance switches to
  // another scene meanwhile.
  if (m_scene) scenes.push_back(m_scene);
}

// ---- Director operations ----

int32_t JEX_SceneInstance::StartDirector(std::string_view name) {
  // The pattern shared by the operations built on Select: resolve the name, pass on the error if
  // that fails, otherwise run the tree call with the two flags. The selection holds its own
  // reference to the director for the length of the call.
  Selection selection;
  if (const int32_t result = Select(name, selection); result != ResultDone) return result;
  selection.director->StartTree(selection.withSiblings, selection.force);
  return ResultDone;
}

int32_t JEX_SceneInstance::StopDirector(std::string_view name) {
  Selection selection;
  if (const int32_t result = Select(name, selection); result != ResultDone) return result;
  selection.director->StopTree(selection.withSiblings, selection.force);
  return ResultDone;
}

int32_t JEX_SceneInstance::ContinueDirector(std::string_view name) {
  Selection selection;
  if (const int32_t result = Select(name, selection); result != ResultDone) return result;
  selection.director->ContinueTree(selection.withSiblings, selection.force);
  return ResultDone;
}

// Forward first, so that the reset puts every director at the beginning rather than at its end.
int32_t JEX_SceneInstance::ResetDirector(std::string_view name) {
  Selection selection;
  if (const int32_t result = Select(name, selection); result != ResultDone) return result;
  // Both steps use the same flags, so the directors addressed by the reset are the ones that were
  // turned forward.
  selection.director->SetReverseTree(false, selection.withSiblings, selection.force);
  selection.director->ResetTree(selection.withSiblings, selection.force);
  return ResultDone;
}

int32_t JEX_SceneInstance::ShowDirector(std::string_view name, float time) {
  Selection selection;
  if (const int32_t result = Select(name, selection); result != ResultDone) return result;
  selection.director->ShowTree(time, selection.withSiblings, selection.force);
  return ResultDone;
}

int32_t JEX_SceneInstance::ReverseDirector(std::string_view name, int32_t flag) {
  Selection selection;
  if (const int32_t result = Select(name, selection); result != ResultDone) return result;
  // Any nonzero flag means reverse and 0 means forward, so setting the same flag twice does not
  // toggle the direction.
  selection.director->SetReverseTree(flag != 0, selection.withSiblings, selection.force);
  return ResultDone;
}

// The tag is looked up on the root for both group names, and the show is then never forced: "*" shows a tag
// exactly as the empty name does.
int32_t JEX_SceneInstance::ShowDirectorTag(std::string_view name, std::string_view tag) {
  // Select is not used here because its flags would force the all group. The root is also needed
  // directly, as it owns the tags consulted for a group.
  const std::shared_ptr<JEX_Director>& root = RootDirector();
  if (!root) return ResultNoDirector;
  if (NamesGroup(name)) {
    const JEX_DirectorTag* found = root->FindTag(tag);
    if (found == nullptr) return ResultNoTag;
    // The root's tag supplies the time for the whole group: if it lies at 3 s, the siblings are
    // shown at 3 s too, whatever tags of their own they have.
    root->ShowTree(found->time, true, false);
    return ResultDone;
  }
  const std::shared_ptr<JEX_Director> director = root->FindDirector(name);
  if (!director) return ResultNoDirector;
  const JEX_DirectorTag* found = director->FindTag(tag);
  if (found == nullptr) return ResultNoTag;
  // The same flags Select gives a named director: it alone, without siblings, and forced.
  director->ShowTree(found->time, false, true);
  return ResultDone;
}

int32_t JEX_SceneInstance::PlayDirectorToTag(std::string_view name, std::string_view tag) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  if (!director) return ResultNoDirector;
  // Nothing comes back from this call, so ResultDone says only that the director was found. Unlike
  // ShowDirectorTag, an unknown tag is not reported.
  director->PlayToTag(tag);
  return ResultDone;
}

int32_t JEX_SceneInstance::PlayDirectorToTime(std::string_view name, float time) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  if (!director) return ResultNoDirector;
  director->PlayToTime(time);
  return ResultDone;
}

// The start time is not added to the scaled length: a director running from 2 s to 10 s is shown at 4 s for
// 0.5. The download indicator's progress director relies on that reading.
int32_t JEX_SceneInstance::ShowDirectorAtFraction(std::string_view name, float fraction) {
  // A fraction needs the length of one particular director, so both group names are refused before
  // any lookup. ShowAtFraction passes the main group's name and therefore gets this answer.
  if (NamesGroup(name)) return ResultGroupFraction;
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  if (!director) return ResultNoDirector;
  const float end = director->ComputeEndTime();
  // An end time of exactly -1 means there is no end to scale to. It is tested before the
  // subtraction, which would otherwise turn it into an ordinary-looking length.
  if (end == -1.0f) return ResultNoEndTime;
  const float start = director->ComputeStartTime();
  // The fraction is not limited to the range 0 to 1: for a director running from 2 s to 10 s, 1.5
  // gives 8 * 1.5 = 12 s.
  const float time = static_cast<float>((static_cast<double>(end) - static_cast<double>(start)) *
                                        static_cast<double>(fraction));
  director->ShowTree(time, false, true);
  return ResultDone;
}

int32_t JEX_SceneInstance::SetDirectorTagData(std::string_view name, std::string_view tag, std::string_view data) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  if (!director) return ResultNoDirector;
  JEX_DirectorTag* found = director->FindTag(tag);
  if (found == nullptr) return ResultNoTag;
  // Written into the director's own tag through the pointer from FindTag, replacing the earlier
  // data. The text is copied because a string_view does not keep the caller's characters alive.
  found->data = std::string(data);
  return ResultDone;
}

float JEX_SceneInstance::GetDirectorCurrentTime(std::string_view name) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  // kNoDirectorTime stands for a missing scene, a missing root and an unknown name alike; the two
  // getters below answer in the same way.
  return director ? director->GetTime() : kNoDirectorTime;
}

float JEX_SceneInstance::GetDirectorStartTime(std::string_view name) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  return director ? director->ComputeStartTime() : kNoDirectorTime;
}

float JEX_SceneInstance::GetDirectorEndTime(std::string_view name) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  return director ? director->ComputeEndTime() : kNoDirectorTime;
}

bool JEX_SceneInstance::IsDirectorActive(std::string_view name) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  // False covers both an inactive director and an unknown name, so it does not show that the
  // director exists. IsDirectorAutoStart has the same limit.
  return director && director->IsActive();
}

bool JEX_SceneInstance::IsDirectorAutoStart(std::string_view name) {
  const std::shared_ptr<JEX_Director> director = FindDirector(name);
  return director && director->IsAutoStart();
}

std::string JEX_SceneInstance::GetAllDirectorName() {
  const std::shared_ptr<JEX_Director>& root = RootDirector();
  return root ? root->ListNames() : std::string();
}

// ---- Scene link ----

void JEX_SceneInstance::SetScene(std::shared_ptr<JEX_Scene> scene) { m_scene = std::move(scene); }

// 0 stands for having no scene.
uint32_t JEX_SceneInstance::GetSceneId() { return m_scene ? m_scene->GetId() : 0; }

// Exchanges the scene while keeping playback going where that is possible. If both director trees
// have the same shape, the new one takes over the old one's timeline state; otherwise the new
// scene starts from a full, forced reset.
void JEX_SceneInstance::ReplaceScene(std::shared_ptr<JEX_Scene> scene) {
  if (m_scene && scene && scene->HasSameDirectorShape(*m_scene)) {
    // Has to happen before the move: the old scene is the source of the state, and moving over
    // m_scene may destroy it.
    scene->CopyDirectorStateFrom(*m_scene);
    m_scene = std::move(scene);
    return;
  }
  // Also taken when either scene is null. With a null replacement the reset finds no director, and
  // its error is deliberately not passed on since this function returns nothing.
  m_scene = std::move(scene);
  ResetDirector(kAllDirectorsName);
}

// ---- Variables ----

bool JEX_SceneInstance::SetVariable(std::string_view name, std::string_view value) {
  // An empty name is refused before anything is booked, and this refusal is not logged.
  if (name.empty()) return false;
  // Both copies are made before the ledger is asked, so a failed allocation here leaves the
  // bookings unchanged.
  std::string key(name);
  std::string text(value);
  const auto found = m_variables.find(key);
  // A variable costs its name plus its value in bytes: "score" with "100" is 5 + 3 = 8. Changing
  // the value to "12" resizes that booking from 8 to 7.
  const size_t bytes = key.size() + text.size();
  ShareLedger& kept = KeptVariables();
  // A new name takes a fresh share, while a known one resizes its existing booking; taking again
  // would charge the name and the old value twice.
  const ShareLedger::Taking taking =
      found == m_variables.end() ? kept.Take(KeptVariablesHolder(this), bytes)
                                 : kept.Resize(KeptVariablesHolder(this), key.size() + found->second.size(), bytes);
  // On refusal the map is not touched, so an existing variable keeps its old value and its old
  // booking.
  if (taking.verdict != ShareLedger::Verdict::kTaken) {
    JEX_Logger* logger = JEX_Logger::Instance();
    // Only the refusal that begins a burst is logged, so a page that keeps retrying does not flood
    // the log.
    if (taking.burstBegins && logger != nullptr) {
      logger->Log("Engine", 1, "SCENEVAR refused: %s",
                  taking.verdict == ShareLedger::Verdict::kOwnShare
                      ? "the scene instance's variables are full"
                      : "the engine holds its bound of variables and the scene instance would hold more than its "
                        "floor and its fair part");
    }
    return false;
  }
  if (found == m_variables.end()) {
    m_variables.emplace(std::move(key), std::move(text));
  } else {
    // Swapping needs no allocation, so it cannot fail after the ledger has agreed to the new size;
    // the old text is released together with the local string.
    found->second.swap(text);
  }
  return true;
}

void JEX_SceneInstance::SetVariablesPage(uint64_t page) { KeptVariablesPage(this, page); }

std::string JEX_SceneInstance::GetVariable(std::string_view name) {
  // A name that was never set and a variable holding the empty text give the same answer.
  const auto found = m_variables.find(std::string(name));
  return found == m_variables.end() ? std::string() : found->second;
}
