// Meshes of the scene: published vertex and index arrays, the immediate-style vertex calls and the device buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/math_vector.h"
#include "render/mesh/mesh_builder.h"
#include "scene/drawable.h"

// Whether mesh data is prepared for the Direct3D back-end: the configuration's USEDIRECTX, or its default (on)
// while there is no configuration record. Direct3D mesh data differs in two ways only: the second and third index
// of every triangle are exchanged, and the main texture coordinates carry four values (u, v, 0, 1) per vertex.
bool UseDirectXMeshData();

// One published array of a mesh with its element count and the values per element. The count is never above 0
// without data, so a reader of the pair cannot index an array that is not there. The data may be shared: a
// geometry channel publishes its key arrays, which it keeps as well.
template <typename T>
class JEX_MeshArray {
 public:
  explicit JEX_MeshArray(uint32_t components) : m_components(components) {}

  const T* Data() const { return m_data.get(); }
  const std::shared_ptr<const T[]>& Shared() const { return m_data; }
  // Elements (vertices, indices, loops); each holds Components() values.
  uint32_t Count() const { return m_count; }
  uint32_t Components() const { return m_components; }
  size_t ValueCount() const { return static_cast<size_t>(m_count) * m_components; }

  // The caller vouches that data holds count x components values. No data means a count of 0.
  void Set(std::shared_ptr<const T[]> data, uint32_t count, uint32_t components) {
    m_data = std::move(data);
    m_count = m_data ? count : 0;
    m_components = components;
  }

 private:
  std::shared_ptr<const T[]> m_data;
  uint32_t m_count = 0;
  uint32_t m_components;
};

// OpenGL's codes for the component and index types the renderer is handed.
inline constexpr int32_t kGeometryFloatComponents = 0x1406;
inline constexpr int32_t kGeometryUInt16Indices = 0x1403;

class JEX_Geometry : public JEX_Drawable {
 protected:
  JEX_Geometry() = default;
};

// The mesh of a container. Readers store ready arrays through the Set operations; the glyph builder drives the
// vertex calls and publishes them with CompileMesh. Every operation that changes a published array clears the
// uploaded byte, so the renderer uploads the new arrays before it draws them.
class JEX_GeometryF : public JEX_Geometry {
 public:
  // Flat until a vertex with z other than 0 arrives.
  bool Is2D() const override { return m_is2D != 0; }
  // The translucent flag: vertex colours with alpha below 255.
  bool GetExtraFlag() const override { return m_translucent != 0; }
  // A geometry whose flag byte is 0 was read unchanged from the scene file and may be shared by cache key.
  bool IsFlagClear() const override { return GetFlag() == 0; }

  // The mesh operations, in the order the glyph builder uses them.
  virtual void ClearMesh();
  // Publishes what the builder holds, replacing every published array; an array the builder left empty is
  // published as none with a count of 0. Empties the builder for the next mesh. Answers the number of primitives
  // the builder refused for exceeding its vertex limit (0 for a complete mesh).
  virtual uint32_t CompileMesh();
  virtual void BeginPrimitive(int32_t mode);
  virtual void AddVertex(float x, float y, float z);
  virtual void AddVertexTexCoord(float x, float y, float z, float u, float v);
  virtual void AddVertexNormal(float x, float y, float z, float nx, float ny, float nz);
  virtual void AddVertexNormalTexCoord(float x, float y, float z, float nx, float ny, float nz, float u, float v);
  virtual void AddVertexColor(float x, float y, float z, uint32_t colour);
  virtual void AddVertexNormalColor(float x, float y, float z, float nx, float ny, float nz, uint32_t colour);
  virtual void AddVertexTexCoordColor(float x, float y, float z, float u, float v, uint32_t colour);
  virtual void AddVertexNormalTexCoordColor(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                            uint32_t colour);
  virtual void EndPrimitive();
  // Publishes only the builder's triangle indices; the builder keeps its arrays.
  virtual void CompileIndices();

  // Published arrays. Positions and normals hold three floats per vertex, colours one packed word (red in the
  // lowest byte, alpha in the highest), the index data one 16-bit index per element. Texture coordinates hold two
  // floats per vertex, or four (u, v, 0, 1) when built for Direct3D. Unindexed positions hold three floats per
  // vertex, or two for a mesh built flat; unindexed texture coordinates are always pairs; the word array holds the
  // vertex count of each unindexed loop.
  const JEX_MeshArray<uint16_t>& GetIndexData() const { return m_indices; }
  const JEX_MeshArray<float>& GetPositions() const { return m_positions; }
  const JEX_MeshArray<float>& GetNormals() const { return m_normals; }
  const JEX_MeshArray<float>& GetTexCoords() const { return m_texCoords; }
  const JEX_MeshArray<uint32_t>& GetColors() const { return m_colors; }
  const JEX_MeshArray<float>& GetRawPositions() const { return m_rawPositions; }
  const JEX_MeshArray<float>& GetRawNormals() const { return m_rawNormals; }
  const JEX_MeshArray<float>& GetRawTexCoords() const { return m_rawTexCoords; }
  const JEX_MeshArray<uint32_t>& GetRawColors() const { return m_rawColors; }
  const JEX_MeshArray<uint32_t>& GetWordArray() const { return m_wordArray; }

  // Replace one published array; the data must hold count elements of the array's width. The two operations
  // with a width refuse, with false and nothing changed, any width the array cannot have.
  void SetIndexData(std::shared_ptr<const uint16_t[]> data, uint32_t count);
  void SetPositions(std::shared_ptr<const float[]> data, uint32_t count);
  void SetNormals(std::shared_ptr<const float[]> data, uint32_t count);
  bool SetTexCoords(std::shared_ptr<const float[]> data, uint32_t count, uint32_t components);
  void SetColors(std::shared_ptr<const uint32_t[]> data, uint32_t count);
  bool SetRawPositions(std::shared_ptr<const float[]> data, uint32_t count, uint32_t components);
  void SetRawNormals(std::shared_ptr<const float[]> data, uint32_t count);
  void SetRawTexCoords(std::shared_ptr<const float[]> data, uint32_t count);
  void SetRawColors(std::shared_ptr<const uint32_t[]> data, uint32_t count);
  void SetWordArray(std::shared_ptr<const uint32_t[]> data, uint32_t count);

  // The box of the positions as 12 triangles (kMeshBoundsVertexCount vertices, as ComputeMeshBounds makes
  // them), or null; mouse picking tests it.
  const JEX_Vector3* GetBounds() const { return m_bounds.get(); }
  void SetBounds(std::unique_ptr<JEX_Vector3[]> bounds) { m_bounds = std::move(bounds); }

  // The drawable kind that picking looks for: 1, a geometry.
  int32_t GetDrawableKind() const { return 1; }
  int32_t GetPrimitiveMode() const { return m_primitiveMode; }
  int32_t GetComponentType() const { return kGeometryFloatComponents; }
  int32_t GetIndexType() const { return kGeometryUInt16Indices; }
  // Bytes per vertex component; readers turn half floats into floats, so always 4.
  int32_t GetComponentSize() const { return 4; }

  // Set by the renderer once the device buffers hold the current arrays.
  bool IsUploaded() const { return m_uploaded != 0; }
  void SetUploaded(bool uploaded) { m_uploaded = uploaded ? 1 : 0; }
  // Readers set the two flags from the record.
  void Set2D(bool is2D) { m_is2D = is2D ? 1 : 0; }
  void SetTranslucent(bool translucent) { m_translucent = translucent ? 1 : 0; }

  JEX_MeshBuilder& GetMeshBuilder() { return m_builder; }

 protected:
  JEX_GeometryF();
  ~JEX_GeometryF() override;

 private:
  void NoteVertex(float z);
  void NoteVertexColour(float z, uint32_t colour);

  std::unique_ptr<JEX_Vector3[]> m_bounds;
  JEX_MeshArray<float> m_positions{3};
  JEX_MeshArray<float> m_normals{3};
  JEX_MeshArray<float> m_texCoords{2};
  JEX_MeshArray<uint32_t> m_colors{1};
  JEX_MeshArray<uint16_t> m_indices{1};
  JEX_MeshArray<float> m_rawPositions{3};
  JEX_MeshArray<float> m_rawNormals{3};
  JEX_MeshArray<float> m_rawTexCoords{2};
  JEX_MeshArray<uint32_t> m_rawColors{1};
  JEX_MeshArray<uint32_t> m_wordArray{1};
  int32_t m_primitiveMode = kMeshModeTriangles;
  uint8_t m_uploaded = 0;
  uint8_t m_is2D = 1;
  uint8_t m_translucent = 0;
  JEX_MeshBuilder m_builder;
};

// A back-end's buffer object; the back-end that makes it knows what it holds and frees it in its destructor.
class JEX_IDeviceBuffer {
 public:
  virtual ~JEX_IDeviceBuffer() = default;
};

inline constexpr size_t kGeometryDeviceBufferCount = 8;

// The geometry the scene file builds: type 13, or 14 while flat, and the device buffers of its mesh.
class JEX_GeometryFGL final : public JEX_GeometryF {
 public:
  JEX_GeometryFGL() = default;
  // Buffers still held go to the render engine's release queue, as the contexts belong to its thread.
  ~JEX_GeometryFGL() override;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;

  // Null for an empty slot or a slot at or beyond kGeometryDeviceBufferCount.
  JEX_IDeviceBuffer* GetDeviceBuffer(size_t slot) const;
  // False, and the buffer dropped, for a slot at or beyond kGeometryDeviceBufferCount.
  bool SetDeviceBuffer(size_t slot, std::unique_ptr<JEX_IDeviceBuffer> buffer);
  uint32_t GetBufferState() const { return m_bufferState; }
  void SetBufferState(uint32_t state) { m_bufferState = state; }
  // Frees every device buffer and clears the buffer state. The uploaded byte is cleared too: a geometry shared
  // by cache key may still be shown by another scene, and must be uploaded again before it is drawn there.
  void ReleaseDeviceBuffers();

 private:
  std::array<std::unique_ptr<JEX_IDeviceBuffer>, kGeometryDeviceBufferCount> m_deviceBuffers;
  uint32_t m_bufferState = 0;
};
