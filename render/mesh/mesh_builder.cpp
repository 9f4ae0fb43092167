// Mesh builder: welding of vertices, triangle assembly per primitive mode, and the vertex limit.
#include "render/mesh/mesh_builder.h"

#include <bit>
#include <cmath>

#include "core/crc32.h"

namespace {

// Which optional components a vertex carries; the position is always there.
constexpr uint32_t kLayoutNormal = 1;
constexpr uint32_t kLayoutTexCoord = 2;
constexpr uint32_t kLayoutColor = 4;
// Layout values no vertex has, reserved by the weld map for its empty and erased slots.
constexpr uint32_t kLayoutEmptySlot = 0x100;
// Real layouts are ORs of the three bits above and so run from 0 to 7. Both reserved values lie
// outside that range and differ from each other, so no vertex key can be taken for a vacant slot.
constexpr uint32_t kLayoutErasedSlot = 0x200;

// Tenths, rounded half up, computed in float as the key has always been made.
inline uint32_t QuantisedBits(float v) {
  // For example 0.24 gives floor(2.9) = 2 and so 0.2, 0.25 gives floor(3.0) = 3 and so 0.3, and
  // -0.25 gives floor(-2.0) = -2 and so -0.2. Adding 0.5 also brings -0.04 and -0.0 to +0.0, so
  // zeros of either sign share one bit pattern.
  const float q = std::floor(v * 10.0f + 0.5f) / 10.0f;
  return std::bit_cast<uint32_t>(q);
}

// Spells out the byte order, so the CRC of a vertex does not depend on the host. The bits of 1.0f,
// 0x3F800000, are stored as 00 00 80 3F.
inline void StoreLE(unsigned char* p, uint32_t w) {
  p[0] = static_cast<unsigned char>(w);
  p[1] = static_cast<unsigned char>(w >> 8);
  p[2] = static_cast<unsigned char>(w >> 16);
  p[3] = static_cast<unsigned char>(w >> 24);
}

JEX_MeshBuilder::VertexKey SlotKey(uint32_t layout) {
  JEX_MeshBuilder::VertexKey key{};
  key.layout = layout;
  return key;
}

}  // namespace

JEX_MeshBuilder::JEX_MeshBuilder() {
  // dense_hash_map needs its empty key before any insertion or lookup and its deleted key before
  // any erase. Weld relies on the first, RefusePrimitive on the second.
  m_weldMap.set_empty_key(SlotKey(kLayoutEmptySlot));
  m_weldMap.set_deleted_key(SlotKey(kLayoutErasedSlot));
}

JEX_MeshBuilder::~JEX_MeshBuilder() = default;

// Drops one or two pending indices, so an unfinished triangle at the end of a primitive leaves
// nothing in the index list.
void JEX_MeshBuilder::ResetPrimitiveState() {
  m_first = 0;
  m_second = 0;
  m_hasFirst = 0;
  m_hasSecond = 0;
  m_windingFlipped = 0;
  m_rawCount = 0;
  m_primitiveRefused = false;
}

void JEX_MeshBuilder::MarkPrimitiveStart() {
  // Each array is measured separately, because a vertex adds only the parts it carries and the
  // sizes cannot be worked out from the vertex count. The unindexed arrays need no mark, as their
  // vertices are never refused.
  m_mark.indices = m_indices.size();
  m_mark.positions = m_positions.size();
  m_mark.normals = m_normals.size();
  m_mark.texCoords = m_texCoords.size();
  m_mark.colors = m_colors.size();
  m_mark.vertices = m_vertexCount;
}

// End an unindexed primitive before beginning the next: the reset here zeroes its count without
// recording it, while its vertices stay in the unindexed arrays.
void JEX_MeshBuilder::BeginPrimitive(int32_t mode) {
  m_mode = mode;
  ResetPrimitiveState();
  MarkPrimitiveStart();
}

void JEX_MeshBuilder::EndPrimitive() {
  if (m_rawCount != 0) {
    m_primitiveCounts.push_back(m_rawCount);
  }
  ResetPrimitiveState();
  // Moves the mark past the finished primitive, so that a later refusal cannot take it back even
  // if no BeginPrimitive came between.
  MarkPrimitiveStart();
}

void JEX_MeshBuilder::Clear() {
  // Swapping with empty vectors releases the memory, as clear() alone would not.
  std::vector<uint16_t>().swap(m_indices);
  std::vector<float>().swap(m_positions);
  std::vector<float>().swap(m_normals);
  std::vector<float>().swap(m_texCoords);
  std::vector<uint32_t>().swap(m_colors);
  std::vector<float>().swap(m_rawPositions);
  std::vector<float>().swap(m_rawNormals);
  std::vector<float>().swap(m_rawTexCoords);
  std::vector<uint32_t>().swap(m_rawColors);
  std::vector<uint32_t>().swap(m_primitiveCounts);
  m_weldMap.clear();
  m_vertexCount = 0;
  m_result = 0;
  ResetPrimitiveState();
  // Must follow the emptying of the arrays, so that the mark is all zeros. With a mark from the
  // old mesh, a refusal could grow the arrays instead of cutting them back.
  MarkPrimitiveStart();
}

// Emits no index and never refuses the primitive itself. A direct caller of the WeldPosition
// family has to check for kMeshVertexRefused; for the vertex calls Add does so.
int32_t JEX_MeshBuilder::Weld(const Vertex& vertex) {
  VertexKey key{};
  key.layout = vertex.layout;
  key.words[0] = QuantisedBits(vertex.position[0]);
  key.words[1] = QuantisedBits(vertex.position[1]);
  key.words[2] = QuantisedBits(vertex.position[2]);
  size_t words = 3;
  // The hash folds only the components the vertex has, in the order position, normal, texture, colour.
  unsigned char bytes[sizeof(key.words)];
  StoreLE(bytes + 0, key.words[0]);
  StoreLE(bytes + 4, key.words[1]);
  StoreLE(bytes + 8, key.words[2]);
  // From here the key's fixed places and the packed hash bytes differ. Without a normal, u goes to
  // words[6] but to byte offset 12, because words is still 3. A bare position hashes 12 bytes, a
  // vertex with every part 36.
  if (vertex.layout & kLayoutNormal) {
    for (int i = 0; i < 3; ++i) {
      key.words[3 + i] = QuantisedBits(vertex.normal[i]);
      StoreLE(bytes + 4 * words++, key.words[3 + i]);
    }
  }
  if (vertex.layout & kLayoutTexCoord) {
    for (int i = 0; i < 2; ++i) {
      key.words[6 + i] = QuantisedBits(vertex.texCoord[i]);
      StoreLE(bytes + 4 * words++, key.words[6 + i]);
    }
  }
  if (vertex.layout & kLayoutColor) {
    key.words[8] = vertex.colour;
    StoreLE(bytes + 4 * words++, vertex.colour);
  }
  // The layout is not hashed: position with normal and position with texture and colour both fold
  // 24 bytes and can share a hash. VertexKeyEqual tells them apart by layout.
  uint32_t crc = kCrcStart;
  Crc32Update(4 * words, bytes, crc);
  key.hash = crc;

  // At 65536 vertices the next index would wrap to 0 in uint16_t, so nothing more may be inserted.
  // Known vertices are still found, so a full mesh can go on gaining triangles.
  if (m_vertexCount >= kMeshMaxVertices) {
    const auto found = m_weldMap.find(key);
    return found != m_weldMap.end() ? found->second : kMeshVertexRefused;
  }
  // Searches and inserts in one step. A known vertex keeps its stored index and the proposed one
  // is dropped; a new one gets the number of vertices before it, which is its place in
  // m_positions.
  const auto [slot, inserted] = m_weldMap.insert(WeldMap::value_type(key, static_cast<uint16_t>(m_vertexCount)));
  if (!inserted) {
    return slot->second;
  }
  // A new vertex keeps its exact components; only the key is quantised.
  ++m_vertexCount;
  m_positions.insert(m_positions.end(), vertex.position, vertex.position + 3);
  // The optional arrays line up with the vertex index only if every vertex of the mesh carries the
  // same parts; a vertex without a normal leaves no gap in m_normals.
  if (vertex.layout & kLayoutNormal) {
    m_normals.insert(m_normals.end(), vertex.normal, vertex.normal + 3);
  }
  if (vertex.layout & kLayoutTexCoord) {
    m_texCoords.insert(m_texCoords.end(), vertex.texCoord, vertex.texCoord + 2);
  }
  if (vertex.layout & kLayoutColor) {
    m_colors.push_back(vertex.colour);
  }
  return slot->second;
}

void JEX_MeshBuilder::AppendUnindexed(const Vertex& vertex) {
  m_rawPositions.insert(m_rawPositions.end(), vertex.position, vertex.position + 3);
  if (vertex.layout & kLayoutNormal) {
    m_rawNormals.insert(m_rawNormals.end(), vertex.normal, vertex.normal + 3);
  }
  if (vertex.layout & kLayoutTexCoord) {
    m_rawTexCoords.insert(m_rawTexCoords.end(), vertex.texCoord, vertex.texCoord + 2);
  }
  if (vertex.layout & kLayoutColor) {
    m_rawColors.push_back(vertex.colour);
  }
  ++m_rawCount;
}

void JEX_MeshBuilder::RefusePrimitive() {
  // Every vertex with an index from the mark on was added by this primitive; earlier ones may be shared with
  // other primitives and stay.
  for (auto it = m_weldMap.begin(); it != m_weldMap.end(); ++it) {
    if (it->second >= m_mark.vertices) {
      // Erasing in dense_hash_map only marks the slot with the deleted key and moves no entries,
      // so the iterator can still be advanced.
      m_weldMap.erase(it);
    }
  }
  m_indices.resize(m_mark.indices);
  m_positions.resize(m_mark.positions);
  m_normals.resize(m_mark.normals);
  m_texCoords.resize(m_mark.texCoords);
  m_colors.resize(m_mark.colors);
  m_vertexCount = m_mark.vertices;
  m_hasFirst = 0;
  m_hasSecond = 0;
  m_primitiveRefused = true;
  ++m_result;
}

bool JEX_MeshBuilder::Add(const Vertex& vertex) {
  if (m_mode == kMeshModeUnindexed) {
    AppendUnindexed(vertex);
    return true;
  }
  if (m_primitiveRefused) {
    return false;
  }
  const int32_t index = Weld(vertex);
  if (index == kMeshVertexRefused) {
    RefusePrimitive();
    return false;
  }
  EmitIndex(static_cast<uint16_t>(index));
  return true;
}

void JEX_MeshBuilder::EmitIndex(uint16_t index) {
  if (!m_hasFirst) {
    m_first = index;
    m_hasFirst = 1;
    return;
  }
  if (!m_hasSecond) {
    m_second = index;
    m_hasSecond = 1;
    return;
  }
  switch (m_mode) {
    case kMeshModeTriangles:
      // A triangle whose middle corner equals a neighbour, such as 4, 4, 7, is not written, but
      // its three indices are used up all the same.
      if (m_second != m_first && m_second != index) {
        m_indices.insert(m_indices.end(), {m_first, m_second, index});
      }
      m_hasFirst = 0;
      m_hasSecond = 0;
      break;
    case kMeshModeStrip:
      // Every other strip triangle is written with its first two corners swapped, so all keep one facing.
      if (m_second == m_first || m_second == index) {
        // The flip follows the place in the strip, not the triangles written: 0, 1, 2, 2, 3, 4
        // writes (0, 1, 2), skips two and then writes (3, 2, 4).
        m_windingFlipped ^= 1;
      } else {
        if (m_windingFlipped) {
          // The strip 0, 1, 2, 3 writes (0, 1, 2) and then, flipped, (2, 1, 3).
          m_indices.insert(m_indices.end(), {m_second, m_first, index});
        } else {
          m_indices.insert(m_indices.end(), {m_first, m_second, index});
        }
        m_windingFlipped ^= 1;
      }
      m_first = m_second;
      m_second = index;
      break;
    case kMeshModeFan:
      if (m_second != m_first && m_second != index) {
        m_indices.insert(m_indices.end(), {m_first, m_second, index});
      }
      // m_first stays as the shared corner and only the second moves on: 0, 1, 2, 3 writes (0, 1,
      // 2) and (0, 2, 3).
      m_second = index;
      break;
    default:
      break;
  }
}

int32_t JEX_MeshBuilder::WeldPosition(float x, float y, float z) {
  // The braces fill Vertex in member order: layout, position, normal, texture coordinate, colour.
  // Absent parts are zero, and the layout bits keep them from being stored, so bits and filled
  // parts must agree in each of these forms.
  return Weld({0, {x, y, z}, {}, {}, 0});
}

int32_t JEX_MeshBuilder::WeldPositionNormal(float x, float y, float z, float nx, float ny, float nz) {
  return Weld({kLayoutNormal, {x, y, z}, {nx, ny, nz}, {}, 0});
}

int32_t JEX_MeshBuilder::WeldPositionNormalTexCoord(float x, float y, float z, float nx, float ny, float nz, float u,
                                                    float v) {
  return Weld({kLayoutNormal | kLayoutTexCoord, {x, y, z}, {nx, ny, nz}, {u, v}, 0});
}

int32_t JEX_MeshBuilder::WeldPositionTexCoord(float x, float y, float z, float u, float v) {
  return Weld({kLayoutTexCoord, {x, y, z}, {}, {u, v}, 0});
}

int32_t JEX_MeshBuilder::WeldPositionColor(float x, float y, float z, uint32_t colour) {
  return Weld({kLayoutColor, {x, y, z}, {}, {}, colour});
}

int32_t JEX_MeshBuilder::WeldPositionNormalColor(float x, float y, float z, float nx, float ny, float nz,
                                                 uint32_t colour) {
  return Weld({kLayoutNormal | kLayoutColor, {x, y, z}, {nx, ny, nz}, {}, colour});
}

int32_t JEX_MeshBuilder::WeldPositionTexCoordColor(float x, float y, float z, float u, float v, uint32_t colour) {
  return Weld({kLayoutTexCoord | kLayoutColor, {x, y, z}, {}, {u, v}, colour});
}

int32_t JEX_MeshBuilder::WeldPositionNormalTexCoordColor(float x, float y, float z, float nx, float ny, float nz,
                                                         float u, float v, uint32_t colour) {
  return Weld({kLayoutNormal | kLayoutTexCoord | kLayoutColor, {x, y, z}, {nx, ny, nz}, {u, v}, colour});
}

bool JEX_MeshBuilder::AddPosition(float x, float y, float z) {
  return Add({0, {x, y, z}, {}, {}, 0});
}

bool JEX_MeshBuilder::AddPositionNormal(float x, float y, float z, float nx, float ny, float nz) {
  return Add({kLayoutNormal, {x, y, z}, {nx, ny, nz}, {}, 0});
}

bool JEX_MeshBuilder::AddPositionNormalTexCoord(float x, float y, float z, float nx, float ny, float nz, float u,
                                                float v) {
  return Add({kLayoutNormal | kLayoutTexCoord, {x, y, z}, {nx, ny, nz}, {u, v}, 0});
}

bool JEX_MeshBuilder::AddPositionTexCoord(float x, float y, float z, float u, float v) {
  return Add({kLayoutTexCoord, {x, y, z}, {}, {u, v}, 0});
}

bool JEX_MeshBuilder::AddPositionColor(float x, float y, float z, uint32_t colour) {
  return Add({kLayoutColor, {x, y, z}, {}, {}, colour});
}

bool JEX_MeshBuilder::AddPositionNormalColor(float x, float y, float z, float nx, float ny, float nz,
                                             uint32_t colour) {
  return Add({kLayoutNormal | kLayoutColor, {x, y, z}, {nx, ny, nz}, {}, colour});
}

bool JEX_MeshBuilder::AddPositionTexCoordColor(float x, float y, float z, float u, float v, uint32_t colour) {
  return Add({kLayoutTexCoord | kLayoutColor, {x, y, z}, {}, {u, v}, colour});
}

bool JEX_MeshBuilder::AddPositionNormalTexCoordColor(float x, float y, float z, float nx, float ny, float nz, float u,
                                                     float v, uint32_t colour) {
  return Add({kLayoutNormal | kLayoutTexCoord | kLayoutColor, {x, y, z}, {nx, ny, nz}, {u, v}, colour});
}
