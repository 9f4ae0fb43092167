// Clip, clip-plane and video-effect container records.
#include <string>

#include "core/bin_reader.h"
#include "core/logger.h"
#include "loader/cache_store.h"
#include "loader/loader_context.h"
#include "loader/media_readers.h"
#include "loader/reader_support.h"
#include "loader/scene_import.h"
#include "render/api/default_factory.h"
#include "scene/clip.h"
#include "scene/clip_dve_container.h"
#include "scene/clipper.h"
#include "scene/image.h"
#include "scene/texture.h"

namespace {

constexpr const char* kClipModule = "LoadVdoClip";
constexpr const char* kDVEModule = "LoadDVEContainer";

// Bytes of one clip entry of a DVE record: the clip's id and a reserved word.
constexpr uint32_t kDVEClipEntrySize = 8;

// An absolute name is the clip's path as it stands. Any other name is a file of the archive folder and may not
// leave it: a name with a separator or a dot folder is refused and the clip gets the folder alone, as it does
// for a name that could not be read.
std::string ClipPath(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (name.empty() || IsBareFileName(name)) return kArchivesFolderName + name;
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(kClipModule, 102, "clip name refused, it leaves the archive folder: %s", name.c_str());
  }
  return kArchivesFolderName;
}

}  // namespace

std::shared_ptr<JEX_Base> LoadVdoClip(LoaderContext& /*context*/, BinReaderMem& payload) {
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetHasVideo(1);
  const uint32_t nameLength = payload.ReadUInt32();
  clip->SetPath(ClipPath(payload.ReadString(nameLength)));
  clip->SetFrameUploadMark(1);

  JEX_ClipMediaSettings& settings = clip->GetMediaSettings();
  settings.setting1 = payload.ReadByte();
  clip->SetLoops(payload.ReadByte());
  settings.setting2 = payload.ReadFloat();
  settings.setting3 = payload.ReadInt32();
  settings.setting4 = payload.ReadInt32();
  clip->SetStartValue(payload.ReadInt32());
  clip->SetEndValue(payload.ReadInt32());
  settings.setting5 = payload.ReadInt32();
  settings.setting6 = payload.ReadByte();
  settings.textureFlags = payload.ReadByte();
  settings.setting7 = payload.ReadInt32();
  settings.setting8 = payload.ReadInt32();
  settings.setting9 = payload.ReadInt32();
  settings.setting10 = payload.ReadByte();
  settings.setting11 = payload.ReadByte();
  settings.setting12 = payload.ReadInt32();
  settings.setting13 = payload.ReadInt32();
  settings.setting14 = payload.ReadByte();
  settings.setting15 = payload.ReadByte();
  settings.setting16 = payload.ReadByte();
  clip->SetAudioLevel(payload.ReadInt32());
  clip->SetInputIndex(payload.ReadInt32());
  // A video file is never a live input, whatever input index it carries.
  clip->SetLiveInput(0);
  return clip;
}

std::shared_ptr<JEX_Base> LoadAudioClip(LoaderContext& /*context*/, BinReaderMem& payload) {
  payload.ReadByte();
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetMediaIdToSelf();
  clip->SetHasVideo(0);
  return clip;
}

std::shared_ptr<JEX_Base> LoadExternalVdo(LoaderContext& /*context*/, BinReaderMem& payload) {
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetHasVideo(1);
  clip->SetInputIndex(payload.ReadInt32());
  if (clip->GetInputIndex() == -1) clip->SetFrameUploadMark(1);
  clip->SetLiveInput(payload.ReadByte());
  return clip;
}

std::shared_ptr<JEX_Base> LoadClipperF(LoaderContext& /*context*/, BinReaderMem& payload) {
  auto plane = std::make_shared<JEX_Clipper_F>();
  JEX_Vector3 position;
  payload.ReadVector3(position);
  plane->SetPosition(position.x, position.y, position.z);
  JEX_Vector2 angles;
  payload.ReadVector2(angles);
  plane->SetAngles(angles);
  plane->SetEnabled(payload.ReadByte() != 0);
  plane->SetFlipped(payload.ReadByte() != 0);
  const uint32_t containerId = payload.ReadUInt32();
  plane->SetLinksResolved(false);
  plane->SetContainerId(containerId);
  return plane;
}

std::shared_ptr<JEX_Base> LoadDVEContainer(LoaderContext& context, BinReaderMem& payload) {
  auto container = std::make_shared<JEX_DVEContainer>();
  const float x = payload.ReadFloat();
  const float y = payload.ReadFloat();
  container->SetPosition(x, y);
  const float width = payload.ReadFloat();
  const float height = payload.ReadFloat();
  container->SetSize(width, height);
  container->SetAlpha(payload.ReadFloat());
  container->SetValue44(static_cast<uint32_t>(payload.ReadInt32()));
  const float left = payload.ReadFloat();
  const float right = payload.ReadFloat();
  const float top = payload.ReadFloat();
  const float bottom = payload.ReadFloat();
  container->SetCrop(left, right, top, bottom);
  container->SetClipInputIndex(payload.ReadInt32());
  container->SetInputOverride(payload.ReadByte());
  container->SetShowImage(payload.ReadByte());

  if (container->GetShowImage() != 0) {
    const uint32_t imageId = payload.ReadUInt32();
    payload.ReadUInt32();
    if (std::shared_ptr<JEX_Base> image = context.LoadObjectByID(imageId, 0)) {
      std::shared_ptr<JEX_TextureF> texture = ObjectFactory().CreateTexture();
      if (!texture->SetImage(image)) return nullptr;
      container->SetTexture(texture);
    }
  } else {
    const uint32_t clipCount = payload.ReadUInt32();
    if (static_cast<uint64_t>(clipCount) * kDVEClipEntrySize > RemainingBytes(payload)) {
      return DamagedRecord(kDVEModule, "clip list runs past the record's end");
    }
    if (clipCount != 0) {
      std::shared_ptr<JEX_TextureF> texture = ObjectFactory().CreateTexture();
      std::shared_ptr<JEX_Image> image = ObjectFactory().CreateImage();
      texture->SetImage(image);
      container->SetTexture(texture);
    }
    for (uint32_t i = 0; i < clipCount; ++i) {
      const uint32_t clipId = payload.ReadUInt32();
      payload.ReadUInt32();
      std::shared_ptr<JEX_Base> object = context.LoadObjectByID(clipId, 0);
      // A clip that cannot be loaded is left out; the container shows the others.
      if (!object) continue;
      auto clip = std::dynamic_pointer_cast<JEX_Clip>(object);
      if (!clip) return nullptr;
      if (container->GetInputOverride() != 0) clip->SetInputIndex(container->GetClipInputIndex());
      clip->SetFrameUploadMark(1);
      // The first entry decides which live input, if any, the container's picture shows.
      if (i == 0 && clip->IsLiveInput()) {
        container->GetTexture()->GetCurrentImage()->SetInputIndex(clip->GetInputIndex());
      }
      if (!container->AddClip(clip)) return nullptr;
    }
  }
  context.DVEContainers().push_back(container);
  return container;
}
