// UploadMediaVideo: the walk over the media items, each item's frame state, and the texture upload it asks for.
#include "engine/video_upload.h"

#include "media/buffer_info.h"
#include "media/media_buffer.h"
#include "media/media_item.h"
#include "render/api/render_host.h"
#include "render/engine/render_engine.h"
#include "scene/clip.h"
#include "scene/media_engine.h"
#include "scene/playable_map.h"

namespace {

// One item's frame: false when the item has no new frame or nothing was uploaded.
bool UploadItemFrame(JEX_RenderEngine& renderEngine, JEX_IMediaEngine& media, MediaItem& item, bool& created) {
  // Only items with video buffers go on; the rest leave before a lock is taken.
  if (!item.buffers || !item.buffers->HasVideo()) return false;
  // Held until the function returns, so the frame is fetched, uploaded and freed under one hold.
  PoolLock pools(*item.buffers);
  JEX_IBuffer* frame = media.GetCurrentVideoFrame(&item);
  if (frame == nullptr) return false;
  // Milliseconds to seconds: a timestamp of 1500 gives 1.5. Equal timestamps give equal floats, so
  // the exact comparison below recognises a repeated frame.
  const float seconds = static_cast<float>(frame->GetTimestamp() / 1000.0);
  if (seconds == item.lastFrameTime) return false;
  item.lastFrameTime = seconds;

  VideoUploadResult result = VideoUploadResult::Nothing;
  if (item.image && frame->GetData() != nullptr) {
    frame->SetState(kJexBufferInUse);
    JEX_VideoBufferInfo& info = item.buffers->VideoInfo();
    VideoFrameUpload upload;
    upload.image = item.image;
    upload.data = frame->GetData();
    // A negative size becomes 0; cast directly, it would turn into a huge size_t.
    upload.bytes = frame->GetSize() > 0 ? static_cast<size_t>(frame->GetSize()) : 0;
    upload.width = info.GetWidth();
    upload.height = info.GetHeight();
    upload.format = info.GetFormat();
    upload.streamFrameBytes = info.GetFrameBytes() > 0 ? static_cast<size_t>(info.GetFrameBytes()) : 0;
    upload.mipmapped = item.mipmapped;
    upload.textureKind = item.kind;
    upload.newTexture = item.createTexture.load();
    upload.showVideo = !item.clip || item.clip->GetHasVideo() != 0;
    result = renderEngine.UploadFrameImage(upload);
    if (result == VideoUploadResult::Created) {
      // Cleared only on Created, so a request for a new texture stays pending until one is made.
      item.createTexture = false;
      created = true;
    }
  }
  // Reached without an upload too: an item with no image still frees its frame and notifies its
  // decoder.
  frame->SetState(kJexBufferFree);
  if (item.decoder != nullptr) item.decoder->Notify(0, 0);
  return result != VideoUploadResult::Nothing;
}

}  // namespace

bool UploadMediaVideo(JEX_RenderEngine& renderEngine, const std::shared_ptr<JEX_Scene>* scene) {
  JEX_IRenderHost& host = renderEngine.Host();
  JEX_IMediaEngine* media = host.GetMediaEngine();
  if (media == nullptr) return false;
  bool uploaded = false;
  bool created = false;
  media->Lock();
  for (const auto& [clip, item] : media->GetMediaMapConst()) {
    if (item == nullptr) continue;
    // The tests run left to right, so the scene's tree is visited only for a clip that exists and
    // is marked.
    if (scene != nullptr &&
        (!clip || clip->GetFrameUploadMark() == 0 || !host.VisitMediaItemScene(item, *scene))) {
      continue;
    }
    // The call stands left of ||, so an earlier success doesn't skip the remaining items.
    uploaded = UploadItemFrame(renderEngine, *media, *item, created) || uploaded;
  }
  // Released before the broadcast, which runs once however many textures were created.
  media->Unlock();
  // A new texture replaces the one the playables' nodes hold.
  if (created) host.GetPlayables().BroadcastRefreshTextures();
  return uploaded;
}
