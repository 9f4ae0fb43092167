// Mesh builder: turns immediate-style vertex calls into welded, indexed triangle lists or unindexed primitives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <sparsehash/dense_hash_map>

// Primitive modes, numbered as OpenGL numbers them. Any other mode welds vertices but makes no triangles.
inline constexpr int32_t kMeshModeUnindexed = 2;
inline constexpr int32_t kMeshModeTriangles = 4;
inline constexpr int32_t kMeshModeStrip = 5;
inline constexpr int32_t kMeshModeFan = 6;

// Indices are 16-bit, so one mesh holds at most this many welded vertices (indices 0 to 65535).
inline constexpr uint32_t kMeshMaxVertices = 65536;
// What a weld operation answers for a new vertex that no longer fits into the mesh.
inline constexpr int32_t kMeshVertexRefused = -1;

// One builder lives inside each geometry. A mesh runs from Clear to the exports; each primitive from
// BeginPrimitive to EndPrimitive. Engine thread only.
//
// Vertex limit: a primitive whose vertices would take the mesh past kMeshMaxVertices welded vertices is refused
// as a whole. The vertex call that overflows answers false and adds nothing; the triangles, indices and new
// vertices that the primitive had already added are taken back; every further vertex call of that primitive
// answers false and does nothing; Result() counts the refused primitive. Earlier primitives stay intact, so the
// mesh never holds a wrapped index or a fragment of a primitive.
class JEX_MeshBuilder {
 public:
  // The weld map's key: the quantised components of one vertex. Two vertices weld only when every quantised
  // component is equal bit for bit, so a collision of the 32-bit hash never merges different vertices.
  struct VertexKey {
    uint32_t hash;      // CRC register over the present components; kept so that rehashing costs no CRC
    uint32_t layout;    // bits for normal, texture coordinate, colour; other layouts never weld
    uint32_t words[9];  // bits of the quantised x, y, z, nx, ny, nz, u, v, then the colour; absent ones are 0
  };
  struct VertexKeyHash {
    size_t operator()(const VertexKey& key) const { return key.hash; }
  };
  struct VertexKeyEqual {
    bool operator()(const VertexKey& a, const VertexKey& b) const {
      if (a.hash != b.hash || a.layout != b.layout) {
        return false;
      }
      uint32_t difference = 0;
      for (int i = 0; i < 9; ++i) {
        difference |= a.words[i] ^ b.words[i];
      }
      return difference == 0;
    }
  };

  JEX_MeshBuilder();
  ~JEX_MeshBuilder();
  JEX_MeshBuilder(const JEX_MeshBuilder&) = delete;
  JEX_MeshBuilder& operator=(const JEX_MeshBuilder&) = delete;

  // Starts a primitive: sets the mode and clears the pending indices, their flags, the strip winding and the
  // unindexed count of the primitive. The vertex index continues.
  void BeginPrimitive(int32_t mode);
  // Ends the primitive: records its unindexed vertex count (when not 0) and resets the primitive state, so
  // a second call records nothing more.
  void EndPrimitive();
  int32_t Mode() const { return m_mode; }

  // Starts a new mesh: empties the index list, the welded and unindexed arrays, the primitive counts and the
  // weld map, releasing their memory; resets the primitive state, the vertex index and Result(). The unindexed
  // arrays go too, so a new mesh never carries the primitives of the previous one. The mode stays.
  void Clear();

  // Index of the vertex, appending its exact components when no equal vertex (components quantised to tenths)
  // is in the mesh yet; kMeshVertexRefused when the vertex is new and the mesh is full.
  int32_t WeldPosition(float x, float y, float z);
  int32_t WeldPositionNormal(float x, float y, float z, float nx, float ny, float nz);
  int32_t WeldPositionNormalTexCoord(float x, float y, float z, float nx, float ny, float nz, float u, float v);
  int32_t WeldPositionTexCoord(float x, float y, float z, float u, float v);
  int32_t WeldPositionColor(float x, float y, float z, uint32_t colour);
  int32_t WeldPositionNormalColor(float x, float y, float z, float nx, float ny, float nz, uint32_t colour);
  int32_t WeldPositionTexCoordColor(float x, float y, float z, float u, float v, uint32_t colour);
  int32_t WeldPositionNormalTexCoordColor(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                          uint32_t colour);

  // The vertex calls. In the unindexed mode the vertex is appended to the unindexed arrays and counted for the
  // primitive; in every other mode it is welded and its index goes to EmitIndex. False when the vertex was
  // refused (see the vertex limit above).
  bool AddPosition(float x, float y, float z);
  bool AddPositionNormal(float x, float y, float z, float nx, float ny, float nz);
  bool AddPositionNormalTexCoord(float x, float y, float z, float nx, float ny, float nz, float u, float v);
  bool AddPositionTexCoord(float x, float y, float z, float u, float v);
  bool AddPositionColor(float x, float y, float z, uint32_t colour);
  bool AddPositionNormalColor(float x, float y, float z, float nx, float ny, float nz, uint32_t colour);
  bool AddPositionTexCoordColor(float x, float y, float z, float u, float v, uint32_t colour);
  bool AddPositionNormalTexCoordColor(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                      uint32_t colour);

  // Assembles the triangles of the current primitive from its vertex indices.
  void EmitIndex(uint16_t index);

  // Number of primitives refused since the last Clear for exceeding the vertex limit; 0 for a complete mesh.
  // Clear resets it, so read it before clearing.
  uint32_t Result() const { return m_result; }

  // Element counts of the arrays: indices, welded vertices per array, unindexed vertices per array and
  // finished unindexed primitives.
  uint32_t IndexCount() const { return static_cast<uint32_t>(m_indices.size()); }
  uint32_t VertexCount() const { return m_vertexCount; }
  uint32_t PositionCount() const { return static_cast<uint32_t>(m_positions.size() / 3); }
  uint32_t NormalCount() const { return static_cast<uint32_t>(m_normals.size() / 3); }
  uint32_t TexCoordCount() const { return static_cast<uint32_t>(m_texCoords.size() / 2); }
  uint32_t ColorCount() const { return static_cast<uint32_t>(m_colors.size()); }
  uint32_t RawPositionCount() const { return static_cast<uint32_t>(m_rawPositions.size() / 3); }
  uint32_t RawNormalCount() const { return static_cast<uint32_t>(m_rawNormals.size() / 3); }
  uint32_t RawTexCoordCount() const { return static_cast<uint32_t>(m_rawTexCoords.size() / 2); }
  uint32_t RawColorCount() const { return static_cast<uint32_t>(m_rawColors.size()); }
  uint32_t PrimitiveCount() const { return static_cast<uint32_t>(m_primitiveCounts.size()); }

  // Exports: each a new array owned by the caller, or null when its source array is empty. The 2D forms drop
  // every z; the half forms hold IEEE 754 binary16 values; the wide form holds u, v, 0, 1 per coordinate.
  std::unique_ptr<float[]> ExportPositions() const;
  std::unique_ptr<uint16_t[]> ExportPositionsHalf() const;
  std::unique_ptr<uint16_t[]> ExportPositions2DHalf() const;
  std::unique_ptr<float[]> ExportNormals() const;
  std::unique_ptr<uint16_t[]> ExportNormalsHalf() const;
  std::unique_ptr<float[]> ExportTexCoords() const;
  std::unique_ptr<float[]> ExportTexCoordsWide() const;
  std::unique_ptr<uint16_t[]> ExportTexCoordsHalf() const;
  std::unique_ptr<uint16_t[]> ExportIndices() const;
  std::unique_ptr<uint32_t[]> ExportColors() const;
  std::unique_ptr<float[]> ExportRawPositions() const;
  std::unique_ptr<float[]> ExportRawPositions2D() const;
  std::unique_ptr<uint16_t[]> ExportRawPositionsHalf() const;
  std::unique_ptr<uint16_t[]> ExportRawPositions2DHalf() const;
  std::unique_ptr<float[]> ExportRawNormals() const;
  std::unique_ptr<uint16_t[]> ExportRawNormalsHalf() const;
  std::unique_ptr<float[]> ExportRawTexCoords() const;
  std::unique_ptr<uint16_t[]> ExportRawTexCoordsHalf() const;
  std::unique_ptr<uint32_t[]> ExportRawColors() const;
  std::unique_ptr<uint32_t[]> ExportWordArray() const;

 private:
  using WeldMap = google::dense_hash_map<VertexKey, uint16_t, VertexKeyHash, VertexKeyEqual>;

  // One vertex as the calls give it; layout says which of the optional parts are meaningful.
  struct Vertex {
    uint32_t layout;
    float position[3];
    float normal[3];
    float texCoord[2];
    uint32_t colour;
  };

  int32_t Weld(const Vertex& vertex);
  bool Add(const Vertex& vertex);
  void AppendUnindexed(const Vertex& vertex);
  // Takes back what the current primitive added and ignores the rest of it.
  void RefusePrimitive();
  // Remembers where the current primitive starts, for RefusePrimitive.
  void MarkPrimitiveStart();
  void ResetPrimitiveState();

  WeldMap m_weldMap;
  std::vector<uint16_t> m_indices;
  std::vector<float> m_positions;
  std::vector<float> m_normals;
  std::vector<float> m_texCoords;
  std::vector<uint32_t> m_colors;
  std::vector<float> m_rawPositions;
  std::vector<float> m_rawNormals;
  std::vector<float> m_rawTexCoords;
  std::vector<uint32_t> m_rawColors;
  std::vector<uint32_t> m_primitiveCounts;
  uint32_t m_rawCount = 0;  // unindexed vertices of the current primitive
  int32_t m_mode = kMeshModeTriangles;
  uint16_t m_first = 0;
  uint16_t m_second = 0;
  uint8_t m_hasFirst = 0;
  uint8_t m_hasSecond = 0;
  // Next vertex index; 32-bit so that a full mesh (65536 vertices) is told apart from an empty one.
  uint32_t m_vertexCount = 0;
  uint8_t m_windingFlipped = 0;
  bool m_primitiveRefused = false;
  uint32_t m_result = 0;

  // Sizes at the start of the current primitive.
  struct Mark {
    size_t indices = 0;
    size_t positions = 0;
    size_t normals = 0;
    size_t texCoords = 0;
    size_t colors = 0;
    uint32_t vertices = 0;
  } m_mark;
};
