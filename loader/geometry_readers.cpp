// Mesh records: ten counted arrays of float or half data turned into a geometry's published arrays.
#include <bit>
#include <cstring>
#include <numeric>

#include "core/bin_reader.h"
#include "core/byte_order.h"
#include "core/math_pick.h"
#include "loader/half_float.h"
#include "loader/loader_context.h"
#include "loader/media_readers.h"
#include "loader/reader_support.h"
#include "loader/scene_assembly.h"
#include "render/api/default_factory.h"
#include "scene/geometry.h"

// Turns a mesh record into a geometry, for four layouts: 32-bit or half floats, and positions of
// three values or two. The loaders at the end only choose a MeshFormat; LoadMesh then reads two
// flag bytes and ten counted arrays in a fixed order. ReadArray checks each block's size and
// CheckCounts compares the arrays with one another, and the later copies rely on both because they
// size themselves from the counts alone. No array reaches the geometry until all ten have passed.
// Values are copied without byte swapping, hence the assertion.
static_assert(std::endian::native == std::endian::little, "mesh blocks are copied as little-endian values");

namespace {

constexpr const char* kGeometryModule = "LoadGeometryFGL";

// The ten arrays in record order.
enum MeshArrayIndex : size_t {
  kIndices,
  kPositions,
  kTexCoords,
  kNormals,
  kColours,
  // The raw arrays describe unindexed vertices and have a vertex count of their own, independent
  // of kPositions.
  kRawPositions,
  kRawTexCoords,
  kRawNormals,
  kRawColours,
  kLoopLengths,
  // Must stay last: its value sizes kShapes and the array table in LoadMesh.
  kMeshArrayCount,
};

enum class ElementKind : uint8_t { Index, Float, Byte, Word };

struct ArrayShape {
  ElementKind kind;
  uint32_t values;  // per entry; positions of the flat types override it with 2
};

// Rows follow MeshArrayIndex, so a new or moved array must change in both places, or a block is
// measured with another array's shape.
constexpr ArrayShape kShapes[kMeshArrayCount] = {
    {ElementKind::Index, 1}, {ElementKind::Float, 3}, {ElementKind::Float, 2}, {ElementKind::Float, 3},
    {ElementKind::Byte, 4},  {ElementKind::Float, 3}, {ElementKind::Float, 2}, {ElementKind::Float, 3},
    {ElementKind::Byte, 4},  {ElementKind::Word, 1},
};

struct MeshFormat {
  bool half;
  bool flat;
};

struct RecordArray {
  uint32_t count = 0;  // entries
  // Stays null while count is 0, so test the count before reading through it.
  std::unique_ptr<uint8_t[]> bytes;
};

// Only Float depends on the record's precision; indices, colour bytes and loop lengths keep their
// size in half records.
uint32_t ElementSize(ElementKind kind, bool half) {
  switch (kind) {
    case ElementKind::Index:
      return 2;
    case ElementKind::Float:
      return half ? 2 : 4;
    case ElementKind::Byte:
      return 1;
    case ElementKind::Word:
      return 4;
  }
  return 1;
}

uint32_t ValuesPerEntry(size_t index, const MeshFormat& format) {
  if (format.flat && (index == kPositions || index == kRawPositions)) return 2;
  return kShapes[index].values;
}

// The values of a float array as float32, whatever the record stored them as.
std::unique_ptr<float[]> FloatValues(const RecordArray& array, size_t valueCount, bool half) {
  // The buffer starts uninitialised and the copy fills it completely. valueCount must not exceed
  // what the block holds, which ReadArray's exact size check ensures for callers that multiply the
  // count by the same values per entry.
  std::unique_ptr<float[]> values(new float[valueCount]);
  if (half) {
    std::unique_ptr<uint16_t[]> halves(new uint16_t[valueCount]);
    std::memcpy(halves.get(), array.bytes.get(), valueCount * 2);
    HalfsToFloats(halves.get(), values.get(), valueCount);
  } else {
    std::memcpy(values.get(), array.bytes.get(), valueCount * 4);
  }
  return values;
}

// Positions with three values per vertex; flat records gain z = 0.
std::shared_ptr<const float[]> Positions(const RecordArray& array, const MeshFormat& format) {
  const size_t count = array.count;
  std::unique_ptr<float[]> read = FloatValues(array, count * (format.flat ? 2 : 3), format.half);
  if (!format.flat) return read;
  // Pairs spread out to triples: (1, 2), (3, 4) becomes 1, 2, 0, 3, 4, 0.
  std::shared_ptr<float[]> wide(new float[count * 3]);
  for (size_t i = 0; i < count; ++i) {
    wide[3 * i] = read[2 * i];
    wide[3 * i + 1] = read[2 * i + 1];
    wide[3 * i + 2] = 0.0f;
  }
  return wide;
}

template <typename T>
std::shared_ptr<const T[]> Copied(const RecordArray& array, size_t valueCount) {
  std::shared_ptr<T[]> values(new T[valueCount]);
  std::memcpy(values.get(), array.bytes.get(), valueCount * sizeof(T));
  return values;
}

// Reads the count and, when it is not 0, the block, which must hold exactly count x values x element size bytes.
// A description of the damage, or null when the array was read.
const char* ReadArray(BinReaderMem& payload, uint32_t values, uint32_t elementSize, RecordArray& array) {
  const int32_t count = payload.ReadInt32();
  // An empty array is its count alone, with no byte count after it; reading one here would shift
  // every later field.
  if (count == 0) return nullptr;
  if (count < 0) return "array count is negative or missing";
  const int32_t byteCount = payload.ReadInt32();
  if (byteCount < 0 || static_cast<uint64_t>(byteCount) > RemainingBytes(payload)) {
    return "array block runs past the record's end";
  }
  // The product is taken in 64 bits because a damaged count could wrap in 32: 0x40000001 colours
  // of 4 bytes would come out as 4 and match a 4-byte block. A sound case is 5 flat half
  // positions: 5 x 2 x 2 = 20 bytes.
  if (static_cast<uint64_t>(count) * values * elementSize != static_cast<uint64_t>(byteCount)) {
    return "array count does not match its block";
  }
  array.count = static_cast<uint32_t>(count);
  array.bytes = payload.ReadArray(static_cast<uint32_t>(byteCount), 1);
  return nullptr;
}

// Arrays the renderer reads by vertex number, and loops it draws out of the unindexed arrays, must lie within the
// vertices the record gives. A description of the first disagreement, or null.
const char* CheckCounts(const RecordArray (&arrays)[kMeshArrayCount]) {
  const uint32_t vertices = arrays[kPositions].count;
  if (arrays[kIndices].count != 0) {
    const uint8_t* bytes = arrays[kIndices].bytes.get();
    for (uint32_t i = 0; i < arrays[kIndices].count; ++i) {
      // With no positions the vertex count is 0, so a record that has indices but no positions is
      // refused at its first index.
      if (LoadLe16(bytes + 2 * size_t{i}) >= vertices) return "index past the vertex count";
    }
  }
  for (size_t index : {kTexCoords, kNormals, kColours}) {
    // An absent attribute array is accepted, and so is one longer than the vertices; only a short
    // one would be read past its end.
    if (arrays[index].count != 0 && arrays[index].count < vertices) return "fewer vertex attributes than vertices";
  }
  const uint32_t rawVertices = arrays[kRawPositions].count;
  for (size_t index : {kRawTexCoords, kRawNormals, kRawColours}) {
    if (arrays[index].count != 0 && arrays[index].count < rawVertices) {
      return "fewer unindexed vertex attributes than vertices";
    }
  }
  // Summed in 64 bits so that large lengths cannot wrap to a small total: 0x7FFFFFFF twice plus 2
  // would be 0 in 32 bits.
  uint64_t looped = 0;
  const uint8_t* lengths = arrays[kLoopLengths].bytes.get();
  for (uint32_t i = 0; i < arrays[kLoopLengths].count; ++i) {
    int32_t length = 0;
    std::memcpy(&length, lengths + 4 * size_t{i}, 4);
    if (length < 0) return "negative loop length";
    looped += static_cast<uint32_t>(length);
  }
  if (looped > rawVertices) return "loops longer than the unindexed vertices";
  return nullptr;
}

std::shared_ptr<JEX_Base> LoadMesh(BinReaderMem& payload, const MeshFormat& format) {
  std::shared_ptr<JEX_GeometryFGL> geometry = ObjectFactory().CreateGeometry();
  geometry->Set2D(format.flat);
  // The two bytes precede the arrays in the record, so these reads must keep their order and stay
  // ahead of the loop.
  geometry->SetFlag(payload.ReadByte());
  geometry->SetTranslucent(payload.ReadByte() != 0);

  RecordArray arrays[kMeshArrayCount];
  for (size_t i = 0; i < kMeshArrayCount; ++i) {
    const uint32_t elementSize = ElementSize(kShapes[i].kind, format.half);
    if (const char* damage = ReadArray(payload, ValuesPerEntry(i, format), elementSize, arrays[i])) {
      return DamagedRecord(kGeometryModule, damage);
    }
  }
  if (const char* damage = CheckCounts(arrays)) return DamagedRecord(kGeometryModule, damage);

  if (const RecordArray& indices = arrays[kIndices]; indices.count != 0) {
    std::shared_ptr<uint16_t[]> values(new uint16_t[indices.count]);
    std::memcpy(values.get(), indices.bytes.get(), size_t{indices.count} * 2);
    SwapYZ(values.get(), indices.count * 2);
    geometry->SetIndexData(std::move(values), indices.count);
  }
  if (const RecordArray& positions = arrays[kPositions]; positions.count != 0) {
    std::shared_ptr<const float[]> values = Positions(positions, format);
    // Bounds come from the widened positions, so a flat mesh is measured with z = 0. They must be
    // computed before the next line moves the pointer away.
    geometry->SetBounds(ComputeMeshBounds(values.get(), positions.count));
    geometry->SetPositions(std::move(values), positions.count);
  }
  if (const RecordArray& coords = arrays[kTexCoords]; coords.count != 0) {
    std::unique_ptr<float[]> pairs = FloatValues(coords, size_t{coords.count} * 2, format.half);
    if (UseDirectXMeshData()) {
      // This path takes four components per coordinate: (u, v) becomes (u, v, 0, 1). The unindexed
      // coordinates below stay pairs on either path.
      std::shared_ptr<float[]> wide(new float[size_t{coords.count} * 4]);
      for (size_t i = 0; i < coords.count; ++i) {
        wide[4 * i] = pairs[2 * i];
        wide[4 * i + 1] = pairs[2 * i + 1];
        wide[4 * i + 2] = 0.0f;
        wide[4 * i + 3] = 1.0f;
      }
      geometry->SetTexCoords(std::move(wide), coords.count, 4);
    } else {
      geometry->SetTexCoords(std::move(pairs), coords.count, 2);
    }
  }
  if (const RecordArray& normals = arrays[kNormals]; normals.count != 0) {
    geometry->SetNormals(FloatValues(normals, size_t{normals.count} * 3, format.half), normals.count);
  }
  if (const RecordArray& colours = arrays[kColours]; colours.count != 0) {
    // The four bytes of a colour are copied as one 32-bit value, so the value count equals the
    // entry count.
    geometry->SetColors(Copied<uint32_t>(colours, colours.count), colours.count);
  }
  if (const RecordArray& positions = arrays[kRawPositions]; positions.count != 0) {
    // Three components even for flat records, since Positions has already added the z.
    geometry->SetRawPositions(Positions(positions, format), positions.count, 3);
  }
  if (const RecordArray& coords = arrays[kRawTexCoords]; coords.count != 0) {
    geometry->SetRawTexCoords(FloatValues(coords, size_t{coords.count} * 2, format.half), coords.count);
  }
  if (const RecordArray& normals = arrays[kRawNormals]; normals.count != 0) {
    geometry->SetRawNormals(FloatValues(normals, size_t{normals.count} * 3, format.half), normals.count);
  }
  if (const RecordArray& colours = arrays[kRawColours]; colours.count != 0) {
    geometry->SetRawColors(Copied<uint32_t>(colours, colours.count), colours.count);
  }
  if (const RecordArray& loops = arrays[kLoopLengths]; loops.count != 0) {
    geometry->SetWordArray(Copied<uint32_t>(loops, loops.count), loops.count);
  }
  return geometry;
}

}  // namespace

void HalfsToFloats(const uint16_t* source, float* target, size_t count) {
  // The buffers must not overlap: a float is twice as wide as a half, so writing target[0] in
  // place would destroy source[1] before it is read.
  for (size_t i = 0; i < count; ++i) target[i] = HalfToFloat(source[i]);
}

std::shared_ptr<JEX_Base> LoadGeometryFGL(LoaderContext& /*context*/, BinReaderMem& payload) {
  // The context goes unused in all four loaders, as a mesh record looks up no other object.
  return LoadMesh(payload, {.half = false, .flat = false});
}

std::shared_ptr<JEX_Base> LoadGeometry2DFGL(LoaderContext& /*context*/, BinReaderMem& payload) {
  return LoadMesh(payload, {.half = false, .flat = true});
}

std::shared_ptr<JEX_Base> LoadGeometryFGLHalf(LoaderContext& /*context*/, BinReaderMem& payload) {
  return LoadMesh(payload, {.half = true, .flat = false});
}

std::shared_ptr<JEX_Base> LoadGeometry2DFGLHalf(LoaderContext& /*context*/, BinReaderMem& payload) {
  // The most compact layout: a position takes 4 bytes, against 12 in LoadGeometryFGL.
  return LoadMesh(payload, {.half = true, .flat = true});
}
