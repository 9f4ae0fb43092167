// The hand-over of destroyed scene objects' device objects to the render engine's release queue.
#include "scene/device_release.h"

#include <mutex>

#include "scene/geometry.h"
#include "scene/image.h"

namespace {

// Recursive: a sink that drops a stand-in image on this thread re-enters here through its destructor.
std::recursive_mutex g_sinkLock;
JEX_IDeviceReleaseSink* g_sink = nullptr;

}  // namespace

void SetDeviceReleaseSink(JEX_IDeviceReleaseSink* sink) {
  std::lock_guard<std::recursive_mutex> hold(g_sinkLock);
  g_sink = sink;
}

void RemoveDeviceReleaseSink(JEX_IDeviceReleaseSink* sink) {
  std::lock_guard<std::recursive_mutex> hold(g_sinkLock);
  if (g_sink == sink) g_sink = nullptr;
}

void ReleaseImageTexture(uint32_t textureName, uint8_t dynamic, uint8_t bgra) {
  if (textureName == 0) return;
  std::lock_guard<std::recursive_mutex> hold(g_sinkLock);
  if (g_sink == nullptr) return;
  auto standIn = std::make_shared<JEX_Image>();
  standIn->SetGLTexture(textureName);
  standIn->SetUploaded(1);
  standIn->SetDynamic(dynamic);
  standIn->SetBGRA(bgra);
  g_sink->QueueTextureRelease(std::move(standIn));
}

void ReleaseDeviceBuffer(std::unique_ptr<JEX_IDeviceBuffer> buffer) {
  if (!buffer) return;
  std::lock_guard<std::recursive_mutex> hold(g_sinkLock);
  if (g_sink != nullptr) g_sink->QueueBufferRelease(std::move(buffer));
}
