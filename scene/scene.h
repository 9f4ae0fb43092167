// JEX_Scene, the loaded scene document: its fixed link tables, node and director roots, and control channels.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scene/object_base.h"

class JEX_ActiveCameraIndexFunc;
class JEX_Camera;
class JEX_Clipper_F;
class JEX_ColorF;
class JEX_Container;
class JEX_ControlBase;
class JEX_DVEContainer;
class JEX_Director;
class JEX_Image;
class JEX_Light;
class JEX_MaskInvertFunc;

inline constexpr int32_t kSceneCameraSlots = 16;
inline constexpr int32_t kSceneLightSlots = 8;
inline constexpr int32_t kSceneClipperSlots = 6;
inline constexpr int32_t kSceneDVEContainerSlots = 4;

// Built empty by the object manager and filled through the typed link setters, each of which stores an object
// only when its type code is one the link accepts (answering false and storing nothing otherwise). After the
// build only the values inside the linked objects change. The scene has no lock: the engine serialises every
// call that reaches a scene once a scene instance holds it.
class JEX_Scene final : public JEX_Base {
 public:
  // Control name to the value last set through it.
  using ControlChannelMap = std::map<std::u16string, std::u16string>;

  JEX_Scene();
  ~JEX_Scene() override;
  JEX_Scene(const JEX_Scene&) = delete;
  JEX_Scene& operator=(const JEX_Scene&) = delete;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::SCENE; }
  // 33: the active-camera-index function's value (none without the function), without a change mark.
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // Into the first empty entry; false when all are used.
  bool AddCamera(const std::shared_ptr<JEX_Base>& camera);
  // Into entry [light count], and the light takes that entry as its back-end light slot. With all eight entries
  // held the light is dropped and the answer is still true: a scene with more lights loads with the first eight.
  bool AddLight(const std::shared_ptr<JEX_Base>& light);
  // Into the first empty entry, whose index becomes the clip plane's plane number; false when all are used.
  bool AddClipper(const std::shared_ptr<JEX_Base>& clipper);
  bool AddDVEContainer(const std::shared_ptr<JEX_Base>& container);
  // Takes the root container (59 or 60); an interactive root makes the scene interactive.
  bool SetRootContainer(const std::shared_ptr<JEX_Base>& container);
  bool SetRootDirector(const std::shared_ptr<JEX_Base>& director);
  // Still images only: a video image (type 12) is refused.
  bool SetBackgroundImage(const std::shared_ptr<JEX_Base>& image);
  bool SetForegroundImage(const std::shared_ptr<JEX_Base>& image);
  bool SetBackgroundColor(const std::shared_ptr<JEX_Base>& color);
  bool SetMaskInvertFunc(const std::shared_ptr<JEX_Base>& function);
  bool SetActiveCameraIndexFunc(const std::shared_ptr<JEX_Base>& function);
  // Appends a text or image control.
  bool AddControl(const std::shared_ptr<JEX_Base>& control);

  // Empty for an index outside the table or an empty entry.
  std::shared_ptr<JEX_Camera> GetCamera(int32_t index) const;
  std::shared_ptr<JEX_Light> GetLight(int32_t index) const;
  std::shared_ptr<JEX_Clipper_F> GetClipper(int32_t index) const;
  std::shared_ptr<JEX_DVEContainer> GetDVEContainer(int32_t index) const;
  int32_t GetLightCount() const { return m_lightCount; }
  const std::shared_ptr<JEX_Container>& GetRootContainer() const { return m_rootContainer; }
  const std::shared_ptr<JEX_Director>& GetRootDirector() const { return m_rootDirector; }
  const std::shared_ptr<JEX_Image>& GetBackgroundImage() const { return m_backgroundImage; }
  const std::shared_ptr<JEX_Image>& GetForegroundImage() const { return m_foregroundImage; }
  const std::shared_ptr<JEX_ColorF>& GetBackgroundColor() const { return m_backgroundColor; }
  const std::shared_ptr<JEX_MaskInvertFunc>& GetMaskInvertFunc() const { return m_maskInvertFunc; }
  const std::shared_ptr<JEX_ActiveCameraIndexFunc>& GetActiveCameraIndexFunc() const { return m_activeCameraFunc; }
  const std::vector<std::shared_ptr<JEX_ControlBase>>& GetControls() const { return m_controls; }
  // The camera entry the active-camera index names, read as unsigned and held to the last entry (so -1 also
  // names entry 15); empty without an index function or when that entry is empty.
  std::shared_ptr<JEX_Camera> GetActiveCamera() const;
  // True once an interactive root container was linked; the engine gives mouse input only to such scenes.
  bool IsInteractive() const { return m_interactive; }

  // Timing values that the render engine keeps per scene and sums up for its statistics overlay.
  std::array<float, 3>& GetRenderTimings() { return m_renderTimings; }
  // When the engine's picking in this scene was last cut short at its budget, so that a burst of such picks is
  // logged once; empty before the first. The picking reads and writes it under the playables lock.
  std::optional<std::chrono::steady_clock::time_point>& GetPickCutShortAt() { return m_pickCutShortAt; }

  // False when either scene has no root director; else whether both director trees have the same shape.
  bool HasSameDirectorShape(const JEX_Scene& other) const;
  // Takes over the other scene's timeline state, for a tree of the same shape; nothing when either scene has no
  // root director.
  void CopyDirectorStateFrom(const JEX_Scene& other);

  // Starts every control's channel at the control's initial value, in list order (a later control of the same
  // name wins). Run once when the scene is built.
  void InitControlChannelData();
  // Records the value under a key some control declared (log 800), or logs 801 for an unknown key; then offers
  // the value to every control of exactly that name, in list order, known key or not.
  void SetControlChannelData(const std::u16string& key, const std::u16string& value);
  // The value of the first control of that name; empty when none has it. Reads the control, not the map.
  std::u16string GetControlChannelData(const std::u16string& key) const;
  // The key's entry; the map's end when absent.
  ControlChannelMap::iterator FindControlChannelEntry(const std::u16string& key);
  const ControlChannelMap& GetControlChannelMap() const { return m_controlChannels; }

 private:
  std::array<std::shared_ptr<JEX_Camera>, kSceneCameraSlots> m_cameras;
  std::array<std::shared_ptr<JEX_Light>, kSceneLightSlots> m_lights;
  std::array<std::shared_ptr<JEX_Clipper_F>, kSceneClipperSlots> m_clippers;
  std::array<std::shared_ptr<JEX_DVEContainer>, kSceneDVEContainerSlots> m_dveContainers;
  std::shared_ptr<JEX_MaskInvertFunc> m_maskInvertFunc;
  std::shared_ptr<JEX_ActiveCameraIndexFunc> m_activeCameraFunc;
  std::vector<std::shared_ptr<JEX_ControlBase>> m_controls;
  ControlChannelMap m_controlChannels;
  std::shared_ptr<JEX_Container> m_rootContainer;
  std::shared_ptr<JEX_Image> m_backgroundImage;
  std::shared_ptr<JEX_Image> m_foregroundImage;
  std::shared_ptr<JEX_ColorF> m_backgroundColor;
  std::shared_ptr<JEX_Director> m_rootDirector;
  std::array<float, 3> m_renderTimings{};
  std::optional<std::chrono::steady_clock::time_point> m_pickCutShortAt;
  int32_t m_lightCount = 0;
  bool m_interactive = false;
};
