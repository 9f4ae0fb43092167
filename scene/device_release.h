// Device objects of images and geometry whose last reference dropped: handed to the thread that owns the graphics
// contexts instead of being freed wherever the owner died.
#pragma once

#include <cstdint>
#include <memory>

class JEX_IDeviceBuffer;
class JEX_Image;

// The render engine installs itself while it has a back-end. It frees what it is handed on its own thread, at its
// next frame, post-frame step or shut-down; without it, texture names are forgotten and buffers are destroyed on
// the spot, as no context exists any more to free them in.
class JEX_IDeviceReleaseSink {
 public:
  virtual ~JEX_IDeviceReleaseSink() = default;
  // A stand-in image that carries the texture of a destroyed image (its name and kind), for DeleteTexture.
  virtual void QueueTextureRelease(std::shared_ptr<JEX_Image> standIn) = 0;
  virtual void QueueBufferRelease(std::unique_ptr<JEX_IDeviceBuffer> buffer) = 0;
};

// Installs the sink, in place of any other.
void SetDeviceReleaseSink(JEX_IDeviceReleaseSink* sink);
// Removes the sink when it is the one installed; once this returned it is never called again.
void RemoveDeviceReleaseSink(JEX_IDeviceReleaseSink* sink);

// For an image being destroyed: hands its texture (name, dynamic and BGRA marks) to the sink. Nothing without a
// texture or a sink.
void ReleaseImageTexture(uint32_t textureName, uint8_t dynamic, uint8_t bgra);
// For a geometry being destroyed: hands the buffer to the sink, or destroys it here when there is none.
void ReleaseDeviceBuffer(std::unique_ptr<JEX_IDeviceBuffer> buffer);
