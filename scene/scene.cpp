// JEX_Scene: typed links into its fixed tables, the active camera, director-state hand-over and control channels.
#include "scene/scene.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "core/log_text.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "scene/camera.h"
#include "scene/clip_dve_container.h"
#include "scene/clipper.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/control_base.h"
#include "scene/director.h"
#include "scene/functions.h"
#include "scene/image.h"
#include "scene/light.h"

namespace {

// Links the parts of a loaded scene and passes control values on to its controls. Objects arrive
// as the common base type, are checked by AsTyped and then go into a fixed table, a single link or
// the control list; the getters read the same members back. The active camera is worked out on
// each request from the linked index function and the camera table. Control channels exist twice,
// as map entries and as values inside the controls. InitControlChannelData creates the map
// entries, so it has to run after the controls have been added and before values are set by key.
constexpr int32_t kPropertyActiveCameraIndex = 33;
constexpr const char* kControlModule = "ControlCh";
constexpr uint32_t kLogControlSet = 800;
constexpr uint32_t kLogControlUnknown = 801;

// The object as T when it reports one of the accepted codes and is of that class; empty otherwise.
template <typename T>
std::shared_ptr<T> AsTyped(const std::shared_ptr<JEX_Base>& object, std::initializer_list<JEX_TokenType> accepted) {
  // Both tests are needed: the type code limits what this link accepts, and the cast makes sure
  // the object really is a T. A null object counts as refused, so passing null to a setter does
  // not clear its link.
  if (!object) return nullptr;
  const JEX_TokenType type = object->GetType();
  if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) return nullptr;
  return std::dynamic_pointer_cast<T>(object);
}

// The link is written only after the object has been accepted, so a refused object leaves the
// previous link in place, while an accepted one replaces it.
template <typename T>
bool StoreTyped(std::shared_ptr<T>& link, const std::shared_ptr<JEX_Base>& object,
                std::initializer_list<JEX_TokenType> accepted) {
  std::shared_ptr<T> concrete = AsTyped<T>(object, accepted);
  if (!concrete) return false;
  link = std::move(concrete);
  return true;
}

// Index of the first empty entry, or -1 when all are used.
template <typename T, size_t N>
int32_t FirstEmpty(const std::array<std::shared_ptr<T>, N>& table) {
  for (size_t i = 0; i < N; ++i) {
    if (!table[i]) return static_cast<int32_t>(i);
  }
  return -1;
}

// Shared by the table getters. An index outside the table and an entry not yet filled give the
// same empty answer, so a caller cannot tell them apart.
template <typename T, size_t N>
std::shared_ptr<T> EntryAt(const std::array<std::shared_ptr<T>, N>& table, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= N) return nullptr;
  return table[static_cast<size_t>(index)];
}

}  // namespace

JEX_Scene::JEX_Scene() = default;
JEX_Scene::~JEX_Scene() = default;

void JEX_Scene::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitScene); }

JEX_PropertyAddress JEX_Scene::GetPropertyAddress(int32_t code) {
  // The scene has no animated field of its own; the one code it answers is passed on to the index
  // function, and without that function there is nothing to animate.
  if (code != kPropertyActiveCameraIndex || !m_activeCameraFunc) return JEX_PropertyAddress();
  JEX_PropertyAddress address = m_activeCameraFunc->GetPropertyAddress(code);
  // GetActiveCamera asks the function for its value on every call, so there is no stored result a
  // mark would have to invalidate.
  address.SetChangeMark(nullptr);
  return address;
}

bool JEX_Scene::AddCamera(const std::shared_ptr<JEX_Base>& camera) {
  auto concrete = AsTyped<JEX_Camera>(camera, {JEX_TokenType::CAMERA_FGL});
  if (!concrete) return false;
  // The order of adding matters: the entry a camera lands in is the number by which the
  // active-camera index selects it.
  const int32_t entry = FirstEmpty(m_cameras);
  if (entry < 0) return false;
  m_cameras[entry] = std::move(concrete);
  return true;
}

bool JEX_Scene::AddLight(const std::shared_ptr<JEX_Base>& light) {
  auto concrete = AsTyped<JEX_Light>(light, {JEX_TokenType::LIGHT, JEX_TokenType::INFINITELIGHT_F,
                                             JEX_TokenType::LOCALLIGHT_F, JEX_TokenType::SPOTLIGHT_F});
  if (!concrete) return false;
  // Tested after the type check, so an object that is not a light is still answered with false
  // when the table is full.
  if (m_lightCount >= kSceneLightSlots) return true;
  // The number is set before the move, which empties the local pointer. Entries are filled without
  // gaps, so m_lightCount is both the number of lights held and the next free entry.
  concrete->SetLightNumber(m_lightCount);
  m_lights[m_lightCount] = std::move(concrete);
  ++m_lightCount;
  return true;
}

bool JEX_Scene::AddClipper(const std::shared_ptr<JEX_Base>& clipper) {
  auto concrete = AsTyped<JEX_Clipper_F>(clipper, {JEX_TokenType::CLIPPER_F});
  if (!concrete) return false;
  const int32_t entry = FirstEmpty(m_clippers);
  if (entry < 0) return false;
  // As with lights, the plane number has to be given while the local pointer still holds the
  // clipper.
  concrete->SetPlaneNumber(entry);
  m_clippers[entry] = std::move(concrete);
  return true;
}

bool JEX_Scene::AddDVEContainer(const std::shared_ptr<JEX_Base>& container) {
  auto concrete = AsTyped<JEX_DVEContainer>(container, {JEX_TokenType::DVE_CONTAINER});
  if (!concrete) return false;
  const int32_t entry = FirstEmpty(m_dveContainers);
  if (entry < 0) return false;
  m_dveContainers[entry] = std::move(concrete);
  return true;
}

bool JEX_Scene::SetRootContainer(const std::shared_ptr<JEX_Base>& container) {
  if (!StoreTyped(m_rootContainer, container, {JEX_TokenType::ROOT_CONTAINER, JEX_TokenType::CONTAINER_START})) {
    return false;
  }
  // Read through the link that was just stored, so it cannot be null here. The flag is only ever
  // raised: linking a non-interactive root later does not lower it again.
  if (m_rootContainer->IsInteractive()) m_interactive = true;
  return true;
}

bool JEX_Scene::SetRootDirector(const std::shared_ptr<JEX_Base>& director) {
  // Three type codes are accepted, but each such object must also be a JEX_Director to pass the
  // cast.
  return StoreTyped(m_rootDirector, director,
                    {JEX_TokenType::DIRECTOR_F, JEX_TokenType::DIRECTOR_F2, JEX_TokenType::DIRECTOR_OBJECT});
}

bool JEX_Scene::SetBackgroundImage(const std::shared_ptr<JEX_Base>& image) {
  return StoreTyped(m_backgroundImage, image, {JEX_TokenType::IMAGE});
}

bool JEX_Scene::SetForegroundImage(const std::shared_ptr<JEX_Base>& image) {
  return StoreTyped(m_foregroundImage, image, {JEX_TokenType::IMAGE});
}

bool JEX_Scene::SetBackgroundColor(const std::shared_ptr<JEX_Base>& color) {
  return StoreTyped(m_backgroundColor, color, {JEX_TokenType::COLOR_F});
}

bool JEX_Scene::SetMaskInvertFunc(const std::shared_ptr<JEX_Base>& function) {
  return StoreTyped(m_maskInvertFunc, function, {JEX_TokenType::MASKINVERTFUNC});
}

bool JEX_Scene::SetActiveCameraIndexFunc(const std::shared_ptr<JEX_Base>& function) {
  return StoreTyped(m_activeCameraFunc, function, {JEX_TokenType::ACTIVE_CAMERA_INDEX_FUNC});
}

bool JEX_Scene::AddControl(const std::shared_ptr<JEX_Base>& control) {
  auto concrete = AsTyped<JEX_ControlBase>(control, {JEX_TokenType::CONTROLTEXT, JEX_TokenType::CONTROLIMAGE});
  if (!concrete) return false;
  // The list has no upper limit and names are not compared, so several controls may share one
  // name; the channel functions below allow for that.
  m_controls.push_back(std::move(concrete));
  return true;
}

std::shared_ptr<JEX_Camera> JEX_Scene::GetCamera(int32_t index) const { return EntryAt(m_cameras, index); }

std::shared_ptr<JEX_Light> JEX_Scene::GetLight(int32_t index) const { return EntryAt(m_lights, index); }

std::shared_ptr<JEX_Clipper_F> JEX_Scene::GetClipper(int32_t index) const { return EntryAt(m_clippers, index); }

std::shared_ptr<JEX_DVEContainer> JEX_Scene::GetDVEContainer(int32_t index) const {
  return EntryAt(m_dveContainers, index);
}

std::shared_ptr<JEX_Camera> JEX_Scene::GetActiveCamera() const {
  if (!m_activeCameraFunc) return nullptr;
  // The conversion to unsigned lets a single upper bound cover negative values too: 20 gives entry
  // 15, and -1 becomes 4294967295 and is held to 15 as well.
  const uint32_t index = static_cast<uint32_t>(m_activeCameraFunc->GetValue());
  return m_cameras[std::min<uint32_t>(index, kSceneCameraSlots - 1)];
}

bool JEX_Scene::HasSameDirectorShape(const JEX_Scene& other) const {
  // Two scenes that both lack a director do not count as having the same shape, so there is no
  // state to hand over between them.
  if (!m_rootDirector || !other.m_rootDirector) return false;
  return m_rootDirector->HasSameShape(*other.m_rootDirector);
}

void JEX_Scene::CopyDirectorStateFrom(const JEX_Scene& other) {
  // The shapes are not compared here; the caller is expected to have asked HasSameDirectorShape
  // first, as JEX_SceneInstance::ReplaceScene does.
  if (!m_rootDirector || !other.m_rootDirector) return;
  m_rootDirector->CopyStateFrom(*other.m_rootDirector);
}

void JEX_Scene::InitControlChannelData() {
  for (const auto& control : m_controls) {
    // This is the only place in the class that adds keys to the map. A control added afterwards
    // has no entry, and setting its channel is logged as unknown although the control still
    // receives the value.
    m_controlChannels[control->GetControlName()] = control->GetInitialValue();
  }
}

JEX_Scene::ControlChannelMap::iterator JEX_Scene::FindControlChannelEntry(const std::u16string& key) {
  return m_controlChannels.find(key);
}

void JEX_Scene::SetControlChannelData(const std::u16string& key, const std::u16string& value) {
  JEX_Logger* logger = JEX_Logger::Instance();
  auto entry = FindControlChannelEntry(key);
  // An unknown key is logged but not inserted, so names sent from outside cannot make the map
  // grow.
  if (entry == m_controlChannels.end()) {
    // Keys and values come from pages and scripts: escaped, each stays inside its line.
    if (logger != nullptr) logger->Log(kControlModule, kLogControlUnknown, "%s", EscapeLogText(WideToUtf8(key)).c_str());
  } else {
    entry->second = value;
    if (logger != nullptr) {
      logger->Log(kControlModule, kLogControlSet, "SceneId %u key %s to %s", GetId(),
                  EscapeLogText(WideToUtf8(key)).c_str(), EscapeLogText(WideToUtf8(value)).c_str());
    }
  }
  // Runs after both branches and does not stop at the first match, so controls sharing a name all
  // receive the value.
  for (const auto& control : m_controls) {
    if (control->GetControlName() == key) control->SetValue(value);
  }
}

std::u16string JEX_Scene::GetControlChannelData(const std::u16string& key) const {
  // The first control of the name answers here, whereas in the map the last one sets the starting
  // value. With two controls of one name starting at "A" and "B", the map begins with "B" while
  // this asks the control that began with "A".
  for (const auto& control : m_controls) {
    if (control->GetControlName() == key) return control->GetValue();
  }
  return {};
}
