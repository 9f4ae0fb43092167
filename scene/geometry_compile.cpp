// Publishing a built mesh: the builder's exports become the geometry's arrays, shaped for the graphics back-end.
#include <utility>

#include "scene/geometry.h"

namespace {

// Direct3D culls the other winding, so each triangle is turned round by exchanging its second and third corner.
void ReverseTriangles(uint16_t* indices, uint32_t count) {
  for (uint32_t i = 0; i + 2 < count; i += 3) std::swap(indices[i + 1], indices[i + 2]);
}

}  // namespace

void JEX_GeometryF::CompileIndices() {
  std::unique_ptr<uint16_t[]> indices = m_builder.ExportIndices();
  const uint32_t count = indices ? m_builder.IndexCount() : 0;
  if (indices && UseDirectXMeshData()) ReverseTriangles(indices.get(), count);
  SetIndexData(std::move(indices), count);
}

uint32_t JEX_GeometryF::CompileMesh() {
  const bool directX = UseDirectXMeshData();
  // Every array is replaced, an empty one by none with a count of 0: a count left over from an earlier mesh
  // would send the renderer past the end of the new, shorter array or into a missing one.
  CompileIndices();
  SetPositions(m_builder.ExportPositions(), m_builder.PositionCount());
  SetNormals(m_builder.ExportNormals(), m_builder.NormalCount());
  if (directX) {
    SetTexCoords(m_builder.ExportTexCoordsWide(), m_builder.TexCoordCount(), 4);
  } else {
    SetTexCoords(m_builder.ExportTexCoords(), m_builder.TexCoordCount(), 2);
  }
  SetColors(m_builder.ExportColors(), m_builder.ColorCount());

  if (Is2D()) {
    SetRawPositions(m_builder.ExportRawPositions2D(), m_builder.RawPositionCount(), 2);
  } else {
    SetRawPositions(m_builder.ExportRawPositions(), m_builder.RawPositionCount(), 3);
  }
  SetRawNormals(m_builder.ExportRawNormals(), m_builder.RawNormalCount());
  SetRawTexCoords(m_builder.ExportRawTexCoords(), m_builder.RawTexCoordCount());
  SetRawColors(m_builder.ExportRawColors(), m_builder.RawColorCount());
  SetWordArray(m_builder.ExportWordArray(), m_builder.PrimitiveCount());

  // Clear resets the result, so it is read first. Clearing also restarts the vertex index, so the next mesh's
  // indices count from its own first vertex.
  const uint32_t result = m_builder.Result();
  m_builder.Clear();
  return result;
}
