// Scene assembly: what ties a scene's records together once all are read (container links, the followed marks,
// channel and control targets, clips handed to the media engine), and the tag and index helpers of the readers.
#include "loader/scene_assembly.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/logger.h"
#include "scene/camera.h"
#include "scene/channel_base.h"
#include "scene/clip.h"
#include "scene/clip_dve_container.h"
#include "scene/clipper.h"
#include "scene/container.h"
#include "scene/control_base.h"
#include "scene/engine_services.h"
#include "scene/event_channel_geometry.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/mask.h"
#include "scene/media_engine.h"
#include "scene/scene.h"
#include "scene/texture.h"

namespace {

constexpr const char* kSceneModule = "LoadScene";

// Property codes that bind a channel to a clip or to a geometry's arrays instead of to a field.
constexpr int32_t kFirstClipProperty = 51;
constexpr int32_t kLastClipProperty = 62;
constexpr int32_t kFirstGeometryProperty = 38;
constexpr int32_t kLastGeometryProperty = 41;
// Animates the scene's active camera index; a channel with this code and no target of its own drives the scene.
constexpr int32_t kActiveCameraProperty = 33;

void LogMissing(const std::string& detail) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kSceneModule, 111, "%s", detail.c_str());
}

std::string Id(uint32_t id) { return std::to_string(id); }

// The build's container of the id, or nothing.
std::shared_ptr<JEX_Container> FindContainer(const LoaderContext::ContainerMap& containers, uint32_t id) {
  const auto found = containers.find(id);
  return found == containers.end() ? nullptr : found->second;
}

void BindChannels(LoaderContext& context, const std::shared_ptr<JEX_Scene>& scene) {
  for (const std::shared_ptr<JEX_ChannelBase>& channel : context.Channels()) {
    if (!channel) continue;
    const uint32_t targetId = channel->GetTargetId();
    const int32_t property = channel->GetPropertyCode();
    if (targetId == 0 || property == 0) continue;

    std::shared_ptr<JEX_Base> target = context.LoadObjectByID(targetId, kLoadModeLookUpOnly);
    if (!target) target = FindContainer(context.Containers(), targetId);
    if (!target && property == kActiveCameraProperty) target = scene;
    if (!target) {
      LogMissing("Channel ID: " + Id(channel->GetId()) + ", target ID: " + Id(targetId) + " is not found");
      continue;
    }

    // The channel keeps what it binds alive, so it binds only what it can use: binding the scene itself, or a
    // director, would have the scene's own director tree keep the scene alive for ever. The scene is held
    // through the object that holds its field.
    if (property >= kFirstClipProperty && property <= kLastClipProperty) {
      if (!std::dynamic_pointer_cast<JEX_Clip>(target)) {
        LogMissing("Channel ID: " + Id(channel->GetId()) + ", target ID: " + Id(targetId) + " is not a clip");
        continue;
      }
      channel->Bind(target, property);
      channel->SetClip(target);
    } else if (property >= kFirstGeometryProperty && property <= kLastGeometryProperty) {
      auto geometryChannel = std::dynamic_pointer_cast<JEX_GeometryChannel>(channel);
      if (geometryChannel && std::dynamic_pointer_cast<JEX_GeometryF>(target)) {
        // The channel swaps the geometry's arrays as the scene plays and takes them back when it goes. A geometry
        // that builds share by cache key is drawn by other scenes too, whose frames would see arrays change and
        // be freed under them: this scene draws a geometry of its own instead.
        std::shared_ptr<JEX_Base> own = context.LoadOwnObjectByID(targetId);
        if (!own) {
          LogMissing("Channel ID: " + Id(channel->GetId()) + ", target ID: " + Id(targetId) +
                     " cannot be read again for this scene");
          continue;
        }
        if (own != target) {
          for (const auto& [id, container] : context.Containers()) {
            if (container && container->GetDrawable() == target) container->SetDrawable(own);
          }
          target = std::move(own);
        }
      }
      auto geometry = std::dynamic_pointer_cast<JEX_GeometryF>(target);
      if (!geometryChannel || !geometry) {
        LogMissing("Channel ID: " + Id(channel->GetId()) + ", target ID: " + Id(targetId) +
                   " is not a geometry channel on a geometry");
        continue;
      }
      channel->Bind(target, property);
      geometryChannel->SetGeometry(std::move(geometry));
    } else {
      const JEX_PropertyAddress address = target->GetPropertyAddress(property);
      if (!address.HasField()) continue;
      channel->Bind(target == scene ? scene->GetActiveCameraIndexFunc() : target, property);
      channel->SetTarget(address);
      channel->SetChangeFlagAddress(address.ChangeMark());
    }
  }
}

void AttachVideoContainers(LoaderContext& context) {
  for (const std::shared_ptr<JEX_Container>& container : context.VideoContainers()) {
    if (!container) continue;
    const std::shared_ptr<JEX_TextureF> texture = container->GetTexture(0);
    const std::shared_ptr<JEX_Clip>& clip = container->GetVideoClip();
    if (!texture || !clip) {
      LogMissing("Video container ID: " + Id(container->GetId()) + " has no texture to play on");
      continue;
    }
    const uint8_t flags = clip->GetMediaSettings().textureFlags;
    texture->SetRefreshMark(flags);
    texture->SetAlwaysRefresh(flags);
    AttachClip(clip, texture);
    if (const std::shared_ptr<JEX_Image> image = texture->GetCurrentImage()) {
      image->SetVideoFlag(1);
    } else {
      LogMissing("Video container ID: " + Id(container->GetId()) + " has a texture without an image");
    }
  }
}

void AttachDVEContainers(LoaderContext& context) {
  for (const std::shared_ptr<JEX_DVEContainer>& dve : context.DVEContainers()) {
    if (!dve || !dve->GetTexture()) continue;
    for (int32_t i = 0; i < dve->GetClipCount(); ++i) {
      if (const std::shared_ptr<JEX_Clip> clip = dve->GetClip(i)) AttachClip(clip, dve->GetTexture());
    }
  }
}

void BindControls(LoaderContext& context) {
  for (const std::shared_ptr<JEX_ControlBase>& control : context.Controls()) {
    if (!control || control->GetTargetId() == 0) continue;
    if (std::shared_ptr<JEX_Base> target = context.LoadObjectByID(control->GetTargetId(), kLoadModeLookUpOnly)) {
      control->SetTarget(target);
    } else {
      LogMissing("Control ID: " + Id(control->GetId()) + ", target ID: " + Id(control->GetTargetId()) + " is not found");
    }
  }
}

}  // namespace

JEX_TokenType RemapRecordTag(uint16_t tag) {
  using T = JEX_TokenType;
  switch (static_cast<T>(tag)) {
    case T::CAMERA_FGL:
      return T::CAMERA;
    case T::INFINITELIGHT_F:
      return T::INFINITELIGHT;
    case T::LOCALLIGHT_F:
      return T::LOCALLIGHT;
    case T::SPOTLIGHT_F:
      return T::SPOTLIGHT;
    case T::MATERIAL_F:
      return T::MATERIAL;
    case T::COLOR_F:
      return T::COLOR;
    case T::TRANSFORMATION_FGL:
      return T::TRANSFORMATION;
    case T::TEXTURE_F:
      return T::TEXTURE;
    case T::GEOMETRY_FGL:
      return T::GEOMETRY;
    case T::GEOMETRY2D_FGL:
      return T::GEOMETRY2D;
    case T::WINDOWMASK_F:
      return T::WINDOWMASK;
    case T::CLIPPER_F:
      return T::CLIPPER;
    case T::DIRECTOR_F:
      return T::DIRECTOR;
    default:
      return static_cast<T>(tag);
  }
}

void SwapYZ(uint16_t* values, uint32_t byteLength) {
  const JEX_Config* config = JEX_Config::Instance();
  if (values == nullptr || (config != nullptr && !config->useDirectX)) return;
  const uint32_t groups = byteLength / 6;
  for (uint32_t group = 0; group < groups; ++group) std::swap(values[3 * group + 1], values[3 * group + 2]);
}

void AttachClip(const std::shared_ptr<JEX_Clip>& clip, const std::shared_ptr<JEX_TextureF>& texture) {
  if (!clip || !texture || clip->IsLiveInput()) return;
  clip->SetMediaIdToSelf();
  JEX_IMediaEngine* media = GetEngineMediaEngine();
  if (media == nullptr) return;
  media->CreateMedia(clip, texture->GetCurrentImage(), texture->GetFilterMode() == kTextureFilterMipmapped, false);
  media->Load(clip, -1.0f, -1.0f);
}

void SpreadFollowed(const std::shared_ptr<JEX_Container>& root) {
  if (!root) return;
  // Per container: `below` is its own mark or that of anything in its child chain's subtrees, the container's new
  // mark; `chain` is `below` of it or of any later sibling, what its parent (or earlier sibling) needs. Both come
  // after the child and the next sibling are done, so the walk is a post-order over child and next links, with
  // each container handled once.
  struct State {
    bool entered = false;
    bool done = false;
    bool chain = false;
  };
  std::unordered_map<const JEX_Container*, State> states;
  struct Frame {
    JEX_Container* node;
    bool expanded;
  };
  std::vector<Frame> stack{{root.get(), false}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    JEX_Container* node = frame.node;
    State& state = states[node];
    if (state.done || (state.entered && !frame.expanded)) {
      stack.pop_back();
      continue;
    }
    JEX_Container* child = node->GetChild().get();
    JEX_Container* next = node->GetNext().get();
    if (!frame.expanded) {
      frame.expanded = true;
      state.entered = true;
      if (child != nullptr) stack.push_back({child, false});
      if (next != nullptr) stack.push_back({next, false});
      continue;
    }
    stack.pop_back();
    const bool below = node->IsFollowed() || (child != nullptr && states[child].chain);
    state.chain = below || (next != nullptr && states[next].chain);
    state.done = true;
    node->SetFollowed(below);
  }
}

void AssembleScene(LoaderContext& context, const std::shared_ptr<JEX_Scene>& scene) {
  JEX_ResolveLinkVisitor resolver(context.Containers());
  scene->Accept(resolver);
  SpreadFollowed(scene->GetRootContainer());
  BindChannels(context, scene);
  AttachVideoContainers(context);
  AttachDVEContainers(context);
  BindControls(context);
  context.Archives().clear();
}

void JEX_ResolveLinkVisitor::VisitScene(std::shared_ptr<JEX_Scene> scene) {
  if (const std::shared_ptr<JEX_Container>& root = scene->GetRootContainer()) root->Accept(*this);
  for (int32_t i = 0; i < scene->GetLightCount(); ++i) {
    if (const std::shared_ptr<JEX_Light> light = scene->GetLight(i)) light->Accept(*this);
  }
  for (int32_t i = 0; i < kSceneClipperSlots; ++i) {
    if (const std::shared_ptr<JEX_Clipper_F> clipper = scene->GetClipper(i)) clipper->Accept(*this);
  }
  for (int32_t i = 0; i < kSceneCameraSlots; ++i) {
    if (const std::shared_ptr<JEX_Camera> camera = scene->GetCamera(i)) camera->Accept(*this);
  }
}

void JEX_ResolveLinkVisitor::VisitContainer(std::shared_ptr<JEX_Container> container) {
  ForEachContainer(container, [this](const std::shared_ptr<JEX_Container>& node) {
    if (!m_walked.insert(node.get()).second) return;
    if (const std::shared_ptr<JEX_WindowMask_F>& mask = node->GetWindowMask()) mask->Accept(*this);
  });
}

void JEX_ResolveLinkVisitor::VisitInfiniteLight(std::shared_ptr<JEX_InfiniteLightF> light) { ResolveLight(*light); }

void JEX_ResolveLinkVisitor::VisitLocalLight(std::shared_ptr<JEX_LocalLightF> light) { ResolveLight(*light); }

void JEX_ResolveLinkVisitor::VisitSpotLight(std::shared_ptr<JEX_SpotLightF> light) { ResolveLight(*light); }

void JEX_ResolveLinkVisitor::VisitCamera(std::shared_ptr<JEX_Camera> camera) {
  if (camera->AreLinksResolved()) return;
  if (camera->GetContainerIdA() != 0) camera->SetContainerLinkA(Follow(camera->GetContainerIdA()));
  if (camera->GetContainerIdB() != 0) camera->SetContainerLinkB(Follow(camera->GetContainerIdB()));
  camera->SetLinksResolved(true);
}

void JEX_ResolveLinkVisitor::VisitWindowMask(std::shared_ptr<JEX_WindowMask_F> mask) {
  // The top-down flag doubles as the mask's resolved mark: the reader clears it, resolution sets it.
  if (mask->IsTopDown()) return;
  if (mask->GetContainerId() != 0) mask->SetLink(Follow(mask->GetContainerId()));
  mask->SetTopDown(true);
}

void JEX_ResolveLinkVisitor::VisitClipper(std::shared_ptr<JEX_Clipper_F> clipper) {
  if (clipper->AreLinksResolved()) return;
  if (clipper->GetContainerId() != 0) clipper->SetLink(Follow(clipper->GetContainerId()));
  clipper->SetLinksResolved(true);
}

void JEX_ResolveLinkVisitor::ResolveLight(JEX_Light& light) {
  if (light.AreLinksResolved()) return;
  if (light.GetContainerIdA() != 0) light.SetContainerLinkA(Follow(light.GetContainerIdA()));
  if (light.GetContainerIdB() != 0) light.SetContainerLinkB(Follow(light.GetContainerIdB()));
  light.SetLinksResolved(true);
}

std::shared_ptr<JEX_Container> JEX_ResolveLinkVisitor::Follow(uint32_t id) const {
  std::shared_ptr<JEX_Container> container = FindContainer(m_containers, id);
  if (container) {
    container->SetFollowed(true);
  } else {
    LogMissing("Container ID: " + Id(id) + " is not found");
  }
  return container;
}
