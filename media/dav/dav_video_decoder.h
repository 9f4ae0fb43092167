// The DAV video decoder: one per video stream; turns one compressed unit into one picture (planar YUV or RGB).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/dav/dav_routines.h"

namespace dav {

struct DavVideoDecoder;

// Result codes of every entry point.
inline constexpr int kDavOk = 0;
inline constexpr int kDavUnsupported = -1;
inline constexpr int kDavOutOfMemory = -2;
inline constexpr int kDavMalformed = -3;

// Call flags of DavVideoDecode.
inline constexpr uint32_t kDavTurbo = 0x2;            // output copy without edge filtering
inline constexpr uint32_t kDavYuvOrder = 0x8;         // planar Y, U, V
inline constexpr uint32_t kDavYvuOrder = 0x10;        // planar Y, V, U
inline constexpr uint32_t kDavDecodeOnly = 0x20;      // no output stage
inline constexpr uint32_t kDavBgrx = 0x200;           // 32-bit blue, green, red, 0
inline constexpr uint32_t kDavFieldSeparated = 0x1000;
inline constexpr uint32_t kDavPlanar = 0x4000;
inline constexpr uint32_t kDavXrgb = 0x8000;          // 32-bit 0, red, green, blue

// Picture flags answered by DavVideoDecode.
inline constexpr uint32_t kDavProgressivePicture = 0x80;
inline constexpr uint32_t kDavBottomFieldFirst = 0x100;
inline constexpr uint32_t kDavSizeChanged = 0x200;

// Bytes of codec data the decoder reads.
inline constexpr size_t kDavCodecDataSize = 28;

// What the codec data says about the stream, for the container layer.
struct DavVideoInfo {
  int displayWidth = 0;
  int displayHeight = 0;
  int codedWidth = 0;        // multiple of 16
  int codedFrameHeight = 0;  // whole frame (both fields of an interlaced stream)
  uint32_t parameterA = 0;
  uint32_t parameterB = 0;
  bool interlaced = false;
  bool chroma422 = false;
};

// Creates a decoder from the stream's codec data: 0, -2 out of memory, -3 refused configuration.
int DavVideoCreate(const uint8_t* codecData, size_t codecDataSize, DavVideoDecoder** decoder);
void DavVideoFree(DavVideoDecoder* decoder);

// Decodes the picture at *bytePos of the unit and advances *bytePos past it; writes the output into `output`,
// which must hold DavVideoOutputSize bytes for the call flags. 0, -1 unsupported output, -3 malformed picture.
int DavVideoDecode(DavVideoDecoder* decoder, uint8_t* output, uint32_t* bytePos, uint32_t callFlags,
                   const uint8_t* unit, size_t unitSize, uint32_t* pictureFlags);

// Kind 4: output stage again into the buffer at *value; kind 70: native output code (6 for 4:2:2, else 5);
// kind 1: nothing. Other kinds: -1.
int DavVideoQuery(DavVideoDecoder* decoder, int kind, uintptr_t* value, uint32_t callFlags);

void DavVideoGetInfo(const DavVideoDecoder* decoder, DavVideoInfo* info);
// Bytes DavVideoDecode writes for these call flags.
size_t DavVideoOutputSize(const DavVideoDecoder* decoder, uint32_t callFlags);

// Tests and the benchmark force a routine set or the colour converter; decoders otherwise use the process's choice.
void DavVideoSetRoutines(DavVideoDecoder* decoder, const DavRoutineTable* routines);
void DavVideoSetMmxConverter(DavVideoDecoder* decoder, bool useMmxConverter);

}  // namespace dav
