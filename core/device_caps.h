// The device-capability record: what the graphics back-end found the device able to do.
#pragma once

#include <cstdint>

// Built with the defaults below by the configuration record, which owns it; the graphics back-ends fill it when
// they start a window and write it to "devicecap.xml"; the texture readers and the renderer read it.
struct DeviceCaps {
  int32_t colourDepth = 32;
  int32_t timeStep = 2;
  float step = 0.02f;  // seconds
  int32_t maxTextureSize = 1024;
  int32_t snapshotOnly = 0;
  int32_t imageCompression = 1;
  int32_t pvr = 0;
  int32_t compressedTextures = 1;  // S3TC textures usable
  int32_t mipmap = 1;
  int32_t shader = 0;
  int32_t additiveRendering = 1;
  int32_t stencil = 1;
  int32_t scissor = 1;
  int32_t linearMapping = 1;
  int32_t sphereMapping = 1;
  int32_t video = 1;
  int32_t audio = 1;
  int32_t multisample = 1;
  int32_t noMultisample = 0;
  int32_t videoMemory = 256;  // MiB
};
