// Mesh builder exports: caller-owned copies of the built arrays, as floats, half floats, 2D or widened.
#include <algorithm>

#include "core/math_half.h"
#include "render/mesh/mesh_builder.h"

namespace {

// The result carries no length. The caller takes it from the matching count method times the
// components per element, so PositionCount() = 5 means 15 floats.
template <typename T>
std::unique_ptr<T[]> Copy(const std::vector<T>& source) {
  if (source.empty()) {
    return nullptr;
  }
  // The array starts uninitialised, which is fine because the copy fills all of it.
  auto out = std::make_unique_for_overwrite<T[]>(source.size());
  std::copy(source.begin(), source.end(), out.get());
  return out;
}

std::unique_ptr<uint16_t[]> Half(const std::vector<float>& source) {
  if (source.empty()) {
    return nullptr;
  }
  auto out = std::make_unique_for_overwrite<uint16_t[]>(source.size());
  // Converts element by element, keeping order and count. Binary16 holds every whole number only
  // up to 2048, so large coordinates lose detail.
  std::transform(source.begin(), source.end(), out.get(), FloatToHalf);
  return out;
}

// x, y of every x, y, z triple.
template <typename T, typename Convert>
std::unique_ptr<T[]> Drop3rd(const std::vector<float>& source, Convert convert) {
  // Two vertices (1, 2, 3) and (4, 5, 6) become the four values 1, 2, 4, 5.
  const size_t vertices = source.size() / 3;
  if (vertices == 0) {
    return nullptr;
  }
  auto out = std::make_unique_for_overwrite<T[]>(vertices * 2);
  for (size_t i = 0; i < vertices; ++i) {
    out[2 * i] = convert(source[3 * i]);
    out[2 * i + 1] = convert(source[3 * i + 1]);
  }
  return out;
}

// Identity converter, so that Drop3rd can also serve the plain float form.
float Same(float v) {
  return v;
}

}  // namespace

std::unique_ptr<float[]> JEX_MeshBuilder::ExportPositions() const {
  return Copy(m_positions);
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportPositionsHalf() const {
  return Half(m_positions);
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportPositions2DHalf() const {
  return Drop3rd<uint16_t>(m_positions, FloatToHalf);
}

std::unique_ptr<float[]> JEX_MeshBuilder::ExportNormals() const {
  return Copy(m_normals);
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportNormalsHalf() const {
  return Half(m_normals);
}

std::unique_ptr<float[]> JEX_MeshBuilder::ExportTexCoords() const {
  return Copy(m_texCoords);
}

// Doubles the size of the data: the pair (0.25, 0.5) becomes 0.25, 0.5, 0, 1. With a fourth
// component of 1, a homogeneous divide leaves u and v unchanged.
std::unique_ptr<float[]> JEX_MeshBuilder::ExportTexCoordsWide() const {
  const size_t coords = m_texCoords.size() / 2;
  if (coords == 0) {
    return nullptr;
  }
  auto out = std::make_unique_for_overwrite<float[]>(coords * 4);
  for (size_t i = 0; i < coords; ++i) {
    out[4 * i] = m_texCoords[2 * i];
    out[4 * i + 1] = m_texCoords[2 * i + 1];
    out[4 * i + 2] = 0.0f;
    out[4 * i + 3] = 1.0f;
  }
  return out;
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportTexCoordsHalf() const {
  return Half(m_texCoords);
}

// Values index the welded arrays, three per triangle. Null here does not mean an empty mesh:
// vertices may have been welded without completing a triangle.
std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportIndices() const {
  return Copy(m_indices);
}

std::unique_ptr<uint32_t[]> JEX_MeshBuilder::ExportColors() const {
  return Copy(m_colors);
}

std::unique_ptr<float[]> JEX_MeshBuilder::ExportRawPositions() const {
  return Copy(m_rawPositions);
}

std::unique_ptr<float[]> JEX_MeshBuilder::ExportRawPositions2D() const {
  return Drop3rd<float>(m_rawPositions, Same);
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportRawPositionsHalf() const {
  return Half(m_rawPositions);
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportRawPositions2DHalf() const {
  return Drop3rd<uint16_t>(m_rawPositions, FloatToHalf);
}

std::unique_ptr<float[]> JEX_MeshBuilder::ExportRawNormals() const {
  return Copy(m_rawNormals);
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportRawNormalsHalf() const {
  return Half(m_rawNormals);
}

std::unique_ptr<float[]> JEX_MeshBuilder::ExportRawTexCoords() const {
  return Copy(m_rawTexCoords);
}

std::unique_ptr<uint16_t[]> JEX_MeshBuilder::ExportRawTexCoordsHalf() const {
  return Half(m_rawTexCoords);
}

std::unique_ptr<uint32_t[]> JEX_MeshBuilder::ExportRawColors() const {
  return Copy(m_rawColors);
}

// One vertex count per finished unindexed primitive, in order, and the only record of where each
// begins in the raw arrays. Counts 4 and 3 mean that the second starts at vertex 4. End the last
// primitive before exporting, or its count is absent.
std::unique_ptr<uint32_t[]> JEX_MeshBuilder::ExportWordArray() const {
  return Copy(m_primitiveCounts);
}
