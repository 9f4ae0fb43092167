// Meshes of the scene: the vertex calls with their flags, the published arrays and the device buffers.
#include "scene/geometry.h"

#include "scene/device_release.h"

#include "core/config.h"

namespace {

// The lowest colour word whose alpha byte is 255.
constexpr uint32_t kOpaqueAlpha = 0xFF000000u;

}  // namespace

// The configuration is read afresh on each call, so a mesh built before it exists takes the
// default and later ones follow the record.
bool UseDirectXMeshData() {
  const JEX_Config* config = JEX_Config::Instance();
  return config == nullptr ? true : config->useDirectX;
}

JEX_GeometryF::JEX_GeometryF() = default;

JEX_GeometryF::~JEX_GeometryF() = default;

// This only clears the flat flag: one vertex off the plane is enough, and neither later flat
// vertices nor ClearMesh set it back. A z of -0.0 still counts as flat, a NaN does not.
void JEX_GeometryF::NoteVertex(float z) {
  if (z != 0.0f) m_is2D = 0;
}

// Alpha is the top byte, so one unsigned comparison tests it: 0xFEFFFFFF lies below 0xFF000000 and
// marks the mesh translucent, while 0xFF000000 itself is opaque black and does not.
void JEX_GeometryF::NoteVertexColour(float z, uint32_t colour) {
  NoteVertex(z);
  if (colour < kOpaqueAlpha) m_translucent = 1;
}

// Empties the builder only; the published arrays and both flags stay as they are.
void JEX_GeometryF::ClearMesh() { m_builder.Clear(); }

void JEX_GeometryF::BeginPrimitive(int32_t mode) { m_builder.BeginPrimitive(mode); }

void JEX_GeometryF::EndPrimitive() { m_builder.EndPrimitive(); }

// The flag is noted before the builder gets the vertex, so it counts even if the builder refuses
// the primitive.
void JEX_GeometryF::AddVertex(float x, float y, float z) {
  NoteVertex(z);
  m_builder.AddPosition(x, y, z);
}

void JEX_GeometryF::AddVertexTexCoord(float x, float y, float z, float u, float v) {
  NoteVertex(z);
  m_builder.AddPositionTexCoord(x, y, z, u, v);
}

void JEX_GeometryF::AddVertexNormal(float x, float y, float z, float nx, float ny, float nz) {
  NoteVertex(z);
  m_builder.AddPositionNormal(x, y, z, nx, ny, nz);
}

void JEX_GeometryF::AddVertexNormalTexCoord(float x, float y, float z, float nx, float ny, float nz, float u,
                                            float v) {
  NoteVertex(z);
  m_builder.AddPositionNormalTexCoord(x, y, z, nx, ny, nz, u, v);
}

void JEX_GeometryF::AddVertexColor(float x, float y, float z, uint32_t colour) {
  NoteVertexColour(z, colour);
  m_builder.AddPositionColor(x, y, z, colour);
}

void JEX_GeometryF::AddVertexNormalColor(float x, float y, float z, float nx, float ny, float nz, uint32_t colour) {
  NoteVertexColour(z, colour);
  m_builder.AddPositionNormalColor(x, y, z, nx, ny, nz, colour);
}

void JEX_GeometryF::AddVertexTexCoordColor(float x, float y, float z, float u, float v, uint32_t colour) {
  NoteVertexColour(z, colour);
  m_builder.AddPositionTexCoordColor(x, y, z, u, v, colour);
}

void JEX_GeometryF::AddVertexNormalTexCoordColor(float x, float y, float z, float nx, float ny, float nz, float u,
                                                 float v, uint32_t colour) {
  NoteVertexColour(z, colour);
  m_builder.AddPositionNormalTexCoordColor(x, y, z, nx, ny, nz, u, v, colour);
}

// The uploaded mark covers the whole mesh, so changing one array makes all of it count as not
// uploaded. Values altered in place inside a shared array would not clear it; only a call such as
// this does.
void JEX_GeometryF::SetIndexData(std::shared_ptr<const uint16_t[]> data, uint32_t count) {
  m_indices.Set(std::move(data), count, 1);
  m_uploaded = 0;
}

void JEX_GeometryF::SetPositions(std::shared_ptr<const float[]> data, uint32_t count) {
  m_positions.Set(std::move(data), count, 3);
  m_uploaded = 0;
}

void JEX_GeometryF::SetNormals(std::shared_ptr<const float[]> data, uint32_t count) {
  m_normals.Set(std::move(data), count, 3);
  m_uploaded = 0;
}

bool JEX_GeometryF::SetTexCoords(std::shared_ptr<const float[]> data, uint32_t count, uint32_t components) {
  // Tested before anything is stored, so that array, width and upload mark still agree after a
  // refusal.
  if (components != 2 && components != 4) return false;
  m_texCoords.Set(std::move(data), count, components);
  m_uploaded = 0;
  return true;
}

void JEX_GeometryF::SetColors(std::shared_ptr<const uint32_t[]> data, uint32_t count) {
  m_colors.Set(std::move(data), count, 1);
  m_uploaded = 0;
}

// The width is kept with the array because readers must step by it: five flat positions are 10
// floats, five full ones 15.
bool JEX_GeometryF::SetRawPositions(std::shared_ptr<const float[]> data, uint32_t count, uint32_t components) {
  if (components != 2 && components != 3) return false;
  m_rawPositions.Set(std::move(data), count, components);
  m_uploaded = 0;
  return true;
}

void JEX_GeometryF::SetRawNormals(std::shared_ptr<const float[]> data, uint32_t count) {
  m_rawNormals.Set(std::move(data), count, 3);
  m_uploaded = 0;
}

void JEX_GeometryF::SetRawTexCoords(std::shared_ptr<const float[]> data, uint32_t count) {
  m_rawTexCoords.Set(std::move(data), count, 2);
  m_uploaded = 0;
}

void JEX_GeometryF::SetRawColors(std::shared_ptr<const uint32_t[]> data, uint32_t count) {
  m_rawColors.Set(std::move(data), count, 1);
  m_uploaded = 0;
}

// The count is the number of loops, not of vertices: loops of 4 and 3 vertices are passed as the
// words 4 and 3 with a count of 2.
void JEX_GeometryF::SetWordArray(std::shared_ptr<const uint32_t[]> data, uint32_t count) {
  m_wordArray.Set(std::move(data), count, 1);
  m_uploaded = 0;
}

void JEX_GeometryFGL::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitGeometry); }

// The type follows the flat flag, so it can change while vertices are being added and should not
// be remembered across a build.
JEX_TokenType JEX_GeometryFGL::GetType() const {
  return Is2D() ? JEX_TokenType::GEOMETRY2D_FGL : JEX_TokenType::GEOMETRY_FGL;
}

// The slot keeps ownership; the pointer is dead once the slot is refilled or the buffers are
// released.
JEX_IDeviceBuffer* JEX_GeometryFGL::GetDeviceBuffer(size_t slot) const {
  return slot < m_deviceBuffers.size() ? m_deviceBuffers[slot].get() : nullptr;
}

// Refilling a slot destroys its old buffer at once, on the calling thread.
bool JEX_GeometryFGL::SetDeviceBuffer(size_t slot, std::unique_ptr<JEX_IDeviceBuffer> buffer) {
  if (slot >= m_deviceBuffers.size()) return false;
  m_deviceBuffers[slot] = std::move(buffer);
  return true;
}

// The last link to a shared geometry may drop on a thread that does not own the contexts, so the
// buffers are handed over instead of being destroyed here.
JEX_GeometryFGL::~JEX_GeometryFGL() {
  for (auto& buffer : m_deviceBuffers) ReleaseDeviceBuffer(std::move(buffer));
}

// Unlike the destructor, this destroys the buffers on the spot, so it has to run on the thread
// that owns the contexts. The geometry stays usable and its slots can be filled again.
void JEX_GeometryFGL::ReleaseDeviceBuffers() {
  for (auto& buffer : m_deviceBuffers) buffer.reset();
  m_bufferState = 0;
  SetUploaded(false);
}
