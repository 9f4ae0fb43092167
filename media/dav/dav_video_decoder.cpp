// The DAV video decoder's entry points: creation from the codec data, decoding of one unit, queries, release.
#include "media/dav/dav_video_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/dav/dav_colour.h"
#include "media/dav/dav_decoder_state.h"
#include "media/dav/dav_vlc.h"

namespace dav {

namespace {

// Each byte is widened to unsigned before the shift, since a top byte of 128 or more would
// overflow a signed int. The bytes 80 02 00 00 (hex) give 640.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// 16-byte aligned, zeroed unless the caller fills it before any read; nullptr when out of memory.
enum class Fill { Zero, ByCaller };
template <typename T>
T* AlignedAlloc(size_t count, Fill fill = Fill::Zero) {
  // std::aligned_alloc expects a size that is a multiple of the alignment, so 99 bytes become 112.
  // An empty request still takes 16 bytes, so that nullptr can only mean out of memory.
  const size_t bytes = (count * sizeof(T) + 15) & ~size_t{15};
  void* p = std::aligned_alloc(16, bytes == 0 ? 16 : bytes);
  if (p && fill == Fill::Zero) std::memset(p, 0, bytes == 0 ? 16 : bytes);
  return static_cast<T*>(p);
}

// DavVideoCreate also calls this on a half-built decoder, and progressive streams never get
// fieldWork or padWork, so each pointer must be null until it is allocated; std::free accepts
// null.
void FreeAll(DavVideoDecoder* d) {
  for (auto& buffer : d->buffers)
    for (uint8_t* plane : buffer) std::free(plane);
  for (int p = 0; p < 3; ++p) {
    std::free(d->work[p]);
    std::free(d->fieldWork[p]);
    std::free(d->padWork[p]);
  }
  void* arrays[] = {d->mbMap,    d->prevMap,   d->modes,       d->prevModes, d->mvX,    d->mvY, d->mvClass,
                    d->notCoded, d->blockIntra, d->dcRows, d->coeffs};
  for (void* a : arrays) std::free(a);
  delete d;
}

// Configuration word bits and the flags they give (most bits give their flag when clear).
uint32_t ConfigFlags(uint32_t word) {
  // A word of 0 gives kRawIntraDc, kLeftMvPrediction, kEntropyKindA and kChromaRoundUp together.
  // Bits 0 to 8 are not handled here: DavVideoCreate takes the low byte as configByte and bit 8,
  // when clear, as interlaced.
  uint32_t f = 0;
  if (!(word & (1u << 9))) f |= kRawIntraDc;
  if (!(word & (1u << 10))) f |= kLeftMvPrediction;
  if (!(word & (1u << 11))) f |= kEntropyKindA;
  if (!(word & (1u << 12))) f |= kChromaRoundUp;
  if (word & (1u << 13)) f |= kChroma422;
  if (word & (1u << 14)) f |= kSeparateChromaModels;
  if (word & (1u << 15)) f |= kWideQuantiser;
  if (word & (1u << 16)) f |= kRoundingControl;
  return f;
}

// Normalises the call flags; false when a YUV layout is asked of a 4:2:2 stream without planar output.
bool NormaliseFlags(const DavVideoDecoder& d, uint32_t* flags) {
  uint32_t f = *flags;
  // This test must come before kDavPlanar is added below, or it could never refuse anything. On
  // refusal the caller's flags stay unchanged.
  if (!(f & kDavPlanar) && (f & (kDavYuvOrder | kDavYvuOrder)) && (d.config & kChroma422)) return false;
  if (f & (kDavYuvOrder | kDavYvuOrder)) f |= kDavPlanar;
  // Planar output without an order defaults to Y, U, V, so 0x4000 becomes 0x4008. Afterwards
  // planar and an order flag are always set together or not at all.
  if ((f & kDavPlanar) && !(f & (kDavYuvOrder | kDavYvuOrder))) f |= kDavYuvOrder;
  *flags = f;
  return true;
}

int FrameRows(const DavVideoDecoder& d) {
  // Interlaced rows are rounded per field and then doubled, without the extra rounding that
  // gridHeight gets: a height of 720 gives 2 * 360 = 720 rows, although each field's grid has 368.
  return d.interlaced ? 2 * ((d.displayHeight + 15) / 16 * 8) : d.capacityGridHeight;
}

}  // namespace

int DavVideoCreate(const uint8_t* codecData, size_t codecDataSize, DavVideoDecoder** out) {
  if (!out) return kDavMalformed;
  *out = nullptr;
  if (!codecData || codecDataSize < kDavCodecDataSize) return kDavMalformed;
  // A value with the top bit set turns negative here and is refused by the range check below.
  const int32_t width = static_cast<int32_t>(Le32(codecData));
  const int32_t height = static_cast<int32_t>(Le32(codecData + 4));
  const uint32_t word = Le32(codecData + 24);
  // Sizes are refused before they reach an allocation.
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return kDavMalformed;
  const uint32_t config = ConfigFlags(word);
  if (!(config & kEntropyKindA) && (config & kChromaRoundUp) && (config & kChroma422)) return kDavMalformed;

  auto* d = new (std::nothrow) DavVideoDecoder;
  if (!d) return kDavOutOfMemory;
  d->routines = &SelectSimdRoutines();
  d->useMmxConverter = ProcessorHasMmx();
  // The result is dropped on purpose: the call builds the shared code tables now, once per
  // process, instead of during the first picture.
  DavVlc();
  InitYuvToRgbTables();
  d->displayWidth = width;
  d->displayHeight = height;
  d->parameterA = Le32(codecData + 8);
  d->parameterB = Le32(codecData + 12);
  d->configByte = static_cast<uint8_t>(word & 0xFF);
  d->config = config;
  d->blockFlags = config;
  d->interlaced = !(word & (1u << 8));
  d->codedWidth = (width + 15) / 16 * 16;
  // For an interlaced stream this is the height of one field. A height of 720 gives 45 * 8 = 360,
  // which gridHeight then rounds up to 368; a progressive 720 stays at 720 for both.
  d->codedHeight = d->interlaced ? (height + 15) / 16 * 8 : (height + 15) / 16 * 16;
  d->gridHeight = (d->codedHeight + 15) / 16 * 16;
  // The capacity values record the dimensions the buffers are allocated for. DavVideoGetInfo and
  // DavVideoOutputSize take their width from them, and FrameRows its progressive height, so they
  // must be set before FrameRows is called below.
  d->capacityWidth = d->codedWidth;
  d->capacityGridHeight = d->gridHeight;

  const int fields = d->interlaced ? 2 : 1;
  // A picture buffer holds both fields at full grid height, so an interlaced height of 720 needs 2
  // * 368 = 736 rows, while the output frame has only 720.
  const size_t lumaBytes = static_cast<size_t>(d->codedWidth) * d->gridHeight * fields;
  const size_t chromaBytes = static_cast<size_t>(d->codedWidth / 2) * ChromaRows(*d, d->gridHeight) * fields;
  const size_t planeBytes[3] = {lumaBytes, chromaBytes, chromaBytes};
  const size_t frameLuma = static_cast<size_t>(d->codedWidth) * FrameRows(*d);
  const size_t frameChroma = static_cast<size_t>(d->codedWidth / 2) * ChromaRows(*d, FrameRows(*d));
  const size_t mbs = static_cast<size_t>(MbWide(*d)) * MbHigh(*d);
  const size_t blocks = static_cast<size_t>(d->codedWidth / 8) * (d->gridHeight / 8);
  // Each step tests ok first, so nothing more is allocated after the first failure and a single
  // check at the end covers them all.
  bool ok = true;
  // The picture buffers are filled below. The output stage writes the RGB and padding work planes whole before
  // reading them, and planar output never touches the RGB ones: left untouched, their pages cost nothing until used.
  // The field planes stay zeroed: after a size change a single field is padded along with the unwritten other.
  for (int b = 0; b < 2; ++b)
    for (int p = 0; p < 3; ++p)
      ok = ok && (d->buffers[b][p] = AlignedAlloc<uint8_t>(planeBytes[p], Fill::ByCaller)) != nullptr;
  for (int p = 0; p < 3; ++p) {
    const size_t bytes = p == 0 ? frameLuma : frameChroma;
    ok = ok && (d->work[p] = AlignedAlloc<uint8_t>(bytes, Fill::ByCaller)) != nullptr;
    if (d->interlaced) {
      // The larger size is taken because the field grid can exceed the output frame: 736 luma rows
      // against 720 for a height of 720.
      ok = ok && (d->fieldWork[p] = AlignedAlloc<uint8_t>(std::max(bytes, planeBytes[p]))) != nullptr;
      ok = ok && (d->padWork[p] = AlignedAlloc<uint8_t>(bytes, Fill::ByCaller)) != nullptr;
    }
  }
  // The maps, modes and vectors have one entry per macroblock; notCoded and blockIntra have one
  // per 8x8 luma block. dcRows holds two rows of block columns, and coeffs a single block of 64
  // coefficients.
  ok = ok && (d->mbMap = AlignedAlloc<uint8_t>(mbs)) && (d->prevMap = AlignedAlloc<uint8_t>(mbs)) &&
       (d->modes = AlignedAlloc<uint8_t>(mbs)) && (d->prevModes = AlignedAlloc<uint8_t>(mbs)) &&
       (d->mvX = AlignedAlloc<int32_t>(mbs)) && (d->mvY = AlignedAlloc<int32_t>(mbs)) &&
       (d->mvClass = AlignedAlloc<int8_t>(mbs)) && (d->notCoded = AlignedAlloc<uint8_t>(blocks)) &&
       (d->blockIntra = AlignedAlloc<uint8_t>(blocks)) &&
       (d->dcRows = AlignedAlloc<int32_t>(2 * static_cast<size_t>(d->codedWidth / 8))) &&
       (d->coeffs = AlignedAlloc<int16_t>(64));
  if (!ok) {
    FreeAll(d);
    return kDavOutOfMemory;
  }
  // The first current picture is black, the other grey; both with neutral chroma.
  std::memset(d->buffers[0][0], 0, lumaBytes);
  std::memset(d->buffers[1][0], 128, lumaBytes);
  for (int b = 0; b < 2; ++b)
    for (int p = 1; p < 3; ++p) std::memset(d->buffers[b][p], 128, chromaBytes);
  d->current = 0;
  d->postStrength = 7;
  DavResetModels(d->models);
  DavResetPictureState(*d);
  *out = d;
  return kDavOk;
}

void DavVideoFree(DavVideoDecoder* d) {
  if (d) FreeAll(d);
}

int DavVideoDecode(DavVideoDecoder* d, uint8_t* output, uint32_t* bytePos, uint32_t callFlags, const uint8_t* unit,
                   size_t unitSize, uint32_t* pictureFlags) {
  // Cleared before any check, so every error return leaves the flags at 0 and the interlaced
  // branch below can simply add bits.
  if (pictureFlags) *pictureFlags = 0;
  if (!d || !bytePos || !unit) return kDavMalformed;
  if (!NormaliseFlags(*d, &callFlags)) return kDavUnsupported;
  // A null output is accepted only with kDavDecodeOnly, as the output stage would otherwise have
  // nowhere to write.
  if (!output && !(callFlags & kDavDecodeOnly)) return kDavUnsupported;
  d->callFlags = callFlags;
  if (!d->interlaced) {
    if (DavDecodePicture(*d, unit, unitSize, bytePos, 0) != kDavOk) return kDavMalformed;
    // The division drops the fraction of an 8.8 fixed-point value, so 1280 gives strength 5. It is
    // set after decoding and before the output stage of the same call; until a progressive picture
    // has been decoded, the 7 from creation stands.
    d->postStrength = d->quantQ88 / 256;
  } else if (DavDecodeFields(*d, unit, unitSize, bytePos) != kDavOk) {
    return kDavMalformed;
  }
  if (pictureFlags) {
    if (!d->interlaced) {
      *pictureFlags = kDavProgressivePicture;
    } else {
      if (d->lastHeader & kHdrBottomFirst) *pictureFlags |= kDavBottomFieldFirst;
      if (d->sizeChanged) *pictureFlags |= kDavSizeChanged;
    }
  }
  // Decode-only skips just the output stage. For a progressive stream, DavVideoQuery kind 4 can
  // run that stage later.
  if (!(callFlags & kDavDecodeOnly)) DavVideoPostProcess(*d, output, callFlags);
  return kDavOk;
}

int DavVideoQuery(DavVideoDecoder* d, int kind, uintptr_t* value, uint32_t callFlags) {
  if (!d) return kDavUnsupported;
  switch (kind) {
    case 1: return kDavOk;
    case 4: {
      // Here *value is an input: the address of the caller's output buffer, so it must not be
      // zero. Interlaced streams are refused.
      if (!value || !*value || d->interlaced) return kDavUnsupported;
      if (!NormaliseFlags(*d, &callFlags)) return kDavUnsupported;
      DavVideoPostProcess(*d, reinterpret_cast<uint8_t*>(*value), callFlags);
      return kDavOk;
    }
    case 70:
      if (!value) return kDavUnsupported;
      *value = (d->config & kChroma422) ? 6 : 5;
      return kDavOk;
    default: return kDavUnsupported;
  }
}

void DavVideoGetInfo(const DavVideoDecoder* d, DavVideoInfo* info) {
  info->displayWidth = d->displayWidth;
  info->displayHeight = d->displayHeight;
  info->codedWidth = d->capacityWidth;
  info->codedFrameHeight = FrameRows(*d);
  info->parameterA = d->parameterA;
  info->parameterB = d->parameterB;
  info->interlaced = d->interlaced;
  info->chroma422 = (d->config & kChroma422) != 0;
}

size_t DavVideoOutputSize(const DavVideoDecoder* d, uint32_t callFlags) {
  // The flags arrive as the caller gave them, not normalised, so an order flag alone counts as
  // planar. A progressive 704x576 stream needs 608256 bytes for 4:2:0, 811008 for 4:2:2 and
  // 1622016 for 32-bit RGB. Decode-only is tested first and gives 0 whatever else is set.
  const size_t w = static_cast<size_t>(d->capacityWidth), h = static_cast<size_t>(FrameRows(*d));
  if (callFlags & kDavDecodeOnly) return 0;
  if (callFlags & (kDavPlanar | kDavYuvOrder | kDavYvuOrder)) return (d->config & kChroma422) ? w * h * 2 : w * h * 3 / 2;
  if (callFlags & (kDavXrgb | kDavBgrx)) return w * h * 4;
  return static_cast<size_t>(DavRgb24Stride(static_cast<int>(w))) * h;
}

// Only the pointer is stored, so the table must outlive the decoder or be replaced before it goes
// away.
void DavVideoSetRoutines(DavVideoDecoder* d, const DavRoutineTable* routines) { d->routines = routines; }
void DavVideoSetMmxConverter(DavVideoDecoder* d, bool useMmxConverter) { d->useMmxConverter = useMmxConverter; }

}  // namespace dav
