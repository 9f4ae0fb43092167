// Tests of the mesh builder: welding, triangle assembly per mode, unindexed primitives, exports, Clear, limits.
#include "render/mesh/mesh_builder.h"

#include <bit>
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crc32.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::vector<uint16_t> Indices(const JEX_MeshBuilder& b) {
  auto data = b.ExportIndices();
  return data ? std::vector<uint16_t>(data.get(), data.get() + b.IndexCount()) : std::vector<uint16_t>();
}

std::vector<float> Positions(const JEX_MeshBuilder& b) {
  auto data = b.ExportPositions();
  return data ? std::vector<float>(data.get(), data.get() + 3 * b.PositionCount()) : std::vector<float>();
}

// Feeds one primitive of the given mode whose vertices are points on the x axis, so vertex k welds to the k-th
// distinct x in order of first appearance.
void AddOnXAxis(JEX_MeshBuilder& b, int32_t mode, std::initializer_list<float> xs) {
  b.BeginPrimitive(mode);
  for (float x : xs) {
    ASSERT_TRUE(b.AddPosition(x, 0.0f, 0.0f));
  }
  b.EndPrimitive();
}

TEST(MeshBuilderWeld, QuantisesToTenthsAndKeepsTheFirstExactValue) {
  struct Case {
    float first;
    float second;
    bool weld;
  };
  const Case cases[] = {
      {0.04f, 0.0f, true},    // both quantise to 0
      {0.05f, 0.0f, false},   // rounds half up to 0.1
      {0.05f, 0.14f, true},   // both 0.1
      {-0.04f, 0.0f, true},   // -0.04 rounds up to 0
      {-0.06f, 0.0f, false},  // -0.1
      {1.0f, 1.04f, true},
      {1.0f, 2.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    JEX_MeshBuilder b;
    EXPECT_EQ(b.WeldPosition(c.first, 0.0f, 0.0f), 0);
    EXPECT_EQ(b.WeldPosition(c.second, 0.0f, 0.0f), c.weld ? 0 : 1);
    EXPECT_EQ(b.VertexCount(), c.weld ? 1u : 2u);
    // The stored position is the exact first value, not its quantised key.
    EXPECT_EQ(Positions(b)[0], c.first);
  }
}

TEST(MeshBuilderWeld, EveryComponentAndTheLayoutTellVerticesApart) {
  JEX_MeshBuilder b;
  EXPECT_EQ(b.WeldPositionNormalTexCoordColor(0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 0xFF00FF00u), 0);
  EXPECT_EQ(b.WeldPositionNormalTexCoordColor(0.01f, 0, 0, 0, 0, 1.02f, 0.51f, 0.5f, 0xFF00FF00u), 0);
  EXPECT_EQ(b.WeldPositionNormalTexCoordColor(0, 0, 0, 0, 0.3f, 1, 0.5f, 0.5f, 0xFF00FF00u), 1);  // normal
  EXPECT_EQ(b.WeldPositionNormalTexCoordColor(0, 0, 0, 0, 0, 1, 0.5f, 0.7f, 0xFF00FF00u), 2);     // tex v
  EXPECT_EQ(b.WeldPositionNormalTexCoordColor(0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 0xFF00FF01u), 3);     // colour

  // The same position under another layout is another vertex.
  JEX_MeshBuilder layouts;
  EXPECT_EQ(layouts.WeldPosition(1, 2, 3), 0);
  EXPECT_EQ(layouts.WeldPositionColor(1, 2, 3, 0), 1);
  EXPECT_EQ(layouts.WeldPositionNormal(1, 2, 3, 0, 0, 0), 2);
  EXPECT_EQ(layouts.WeldPositionTexCoord(1, 2, 3, 0, 0), 3);
  EXPECT_EQ(layouts.WeldPosition(1, 2, 3), 0);
}

// The weld hash is the CRC register over the quantised components. Because the colour word is folded in last and
// unchanged, a colour can be chosen that gives a second, different vertex the very same hash.
TEST(MeshBuilderWeld, AHashCollisionNeverWeldsDifferentVertices) {
  auto registerAfterPosition = [](float x, float y, float z) {
    uint32_t crc = kCrcStart;
    for (float v : {x, y, z}) {
      Crc32Step(std::bit_cast<uint32_t>(std::floor(v * 10.0f + 0.5f) / 10.0f), crc);
    }
    return crc;
  };
  const uint32_t colourA = 0xFF102030u;
  const uint32_t regA = registerAfterPosition(1, 2, 3);
  const uint32_t regB = registerAfterPosition(4, 5, 6);
  // Folding a word into a register r equals folding zero into r ^ word, so equal r ^ word gives equal results.
  const uint32_t colourB = colourA ^ regA ^ regB;
  uint32_t hashA = regA;
  uint32_t hashB = regB;
  Crc32Step(colourA, hashA);
  Crc32Step(colourB, hashB);
  ASSERT_EQ(hashA, hashB);

  JEX_MeshBuilder b;
  EXPECT_EQ(b.WeldPositionColor(1, 2, 3, colourA), 0);
  EXPECT_EQ(b.WeldPositionColor(4, 5, 6, colourB), 1);
  EXPECT_EQ(b.WeldPositionColor(1, 2, 3, colourA), 0);
  EXPECT_EQ(b.WeldPositionColor(4, 5, 6, colourB), 1);
  auto colours = b.ExportColors();
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(colours[0], colourA);
  EXPECT_EQ(colours[1], colourB);
}

TEST(MeshBuilderTriangles, ThreeIndicesPerTriangleAndDegenerateOnesDropped) {
  JEX_MeshBuilder b;
  // a b c, then c b d sharing two welded corners, then two triangles whose second corner repeats a neighbour.
  AddOnXAxis(b, kMeshModeTriangles, {0, 1, 2, 2, 1, 3, 4, 4, 5, 6, 7, 7});
  EXPECT_THAT(Indices(b), ElementsAre(0, 1, 2, 2, 1, 3));
  EXPECT_EQ(b.VertexCount(), 8u);

  // A trailing vertex that completes no triangle adds nothing, and the next primitive starts afresh.
  JEX_MeshBuilder t;
  t.BeginPrimitive(kMeshModeTriangles);
  t.AddPosition(0, 0, 0);
  t.AddPosition(1, 0, 0);
  t.EndPrimitive();
  AddOnXAxis(t, kMeshModeTriangles, {2, 3, 0});
  EXPECT_THAT(Indices(t), ElementsAre(2, 3, 0));
}

TEST(MeshBuilderStrip, AlternatesWindingAndSkipsDegenerateSteps) {
  struct Case {
    std::initializer_list<float> xs;
    std::vector<uint16_t> indices;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
      {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}},
      // A repeated vertex joins two strips: the degenerate steps add nothing but still flip the winding, so the
      // next triangle is the odd one of the whole strip.
      {{0, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 2, 4}},
      {{0, 1, 1, 2, 3}, {1, 2, 3}},
      {{0, 1}, {}},
  };
  for (const Case& c : cases) {
    JEX_MeshBuilder b;
    AddOnXAxis(b, kMeshModeStrip, c.xs);
    EXPECT_THAT(Indices(b), ElementsAreArray(c.indices));
  }
}

TEST(MeshBuilderFan, SharesTheFirstCorner) {
  JEX_MeshBuilder b;
  AddOnXAxis(b, kMeshModeFan, {0, 1, 2, 3, 4});
  EXPECT_THAT(Indices(b), ElementsAre(0, 1, 2, 0, 2, 3, 0, 3, 4));

  JEX_MeshBuilder degenerate;
  AddOnXAxis(degenerate, kMeshModeFan, {0, 1, 1, 2});
  EXPECT_THAT(Indices(degenerate), ElementsAre(0, 1, 2));
}

TEST(MeshBuilderModes, OtherModesWeldButMakeNoTriangles) {
  JEX_MeshBuilder b;
  AddOnXAxis(b, 1, {0, 1, 2, 3, 0});
  EXPECT_THAT(Indices(b), IsEmpty());
  EXPECT_EQ(b.VertexCount(), 4u);
}

TEST(MeshBuilderUnindexed, CountsVerticesPerPrimitiveAndMakesNoIndices) {
  JEX_MeshBuilder b;
  b.BeginPrimitive(kMeshModeUnindexed);
  EXPECT_TRUE(b.AddPosition(0, 0, 0));
  EXPECT_TRUE(b.AddPosition(0, 0, 0));  // never welded
  EXPECT_TRUE(b.AddPosition(1, 0, 0));
  b.EndPrimitive();
  b.EndPrimitive();  // a second end records nothing
  b.BeginPrimitive(kMeshModeUnindexed);
  b.EndPrimitive();  // an empty primitive records nothing
  b.BeginPrimitive(kMeshModeUnindexed);
  b.AddPosition(2, 0, 0);
  b.AddPosition(3, 0, 0);
  b.EndPrimitive();

  EXPECT_EQ(b.ExportIndices(), nullptr);
  EXPECT_EQ(b.ExportPositions(), nullptr);
  EXPECT_EQ(b.VertexCount(), 0u);
  EXPECT_EQ(b.RawPositionCount(), 5u);
  ASSERT_EQ(b.PrimitiveCount(), 2u);
  auto counts = b.ExportWordArray();
  EXPECT_EQ(counts[0], 3u);
  EXPECT_EQ(counts[1], 2u);
}

TEST(MeshBuilderExport, EveryExportIsNullWhileItsArrayIsEmpty) {
  JEX_MeshBuilder b;
  EXPECT_EQ(b.ExportPositions(), nullptr);
  EXPECT_EQ(b.ExportPositionsHalf(), nullptr);
  EXPECT_EQ(b.ExportPositions2DHalf(), nullptr);
  EXPECT_EQ(b.ExportNormals(), nullptr);
  EXPECT_EQ(b.ExportNormalsHalf(), nullptr);
  EXPECT_EQ(b.ExportTexCoords(), nullptr);
  EXPECT_EQ(b.ExportTexCoordsWide(), nullptr);
  EXPECT_EQ(b.ExportTexCoordsHalf(), nullptr);
  EXPECT_EQ(b.ExportIndices(), nullptr);
  EXPECT_EQ(b.ExportColors(), nullptr);
  EXPECT_EQ(b.ExportRawPositions(), nullptr);
  EXPECT_EQ(b.ExportRawPositions2D(), nullptr);
  EXPECT_EQ(b.ExportRawPositionsHalf(), nullptr);
  EXPECT_EQ(b.ExportRawPositions2DHalf(), nullptr);
  EXPECT_EQ(b.ExportRawNormals(), nullptr);
  EXPECT_EQ(b.ExportRawNormalsHalf(), nullptr);
  EXPECT_EQ(b.ExportRawTexCoords(), nullptr);
  EXPECT_EQ(b.ExportRawTexCoordsHalf(), nullptr);
  EXPECT_EQ(b.ExportRawColors(), nullptr);
  EXPECT_EQ(b.ExportWordArray(), nullptr);

  // Positions alone leave the other welded arrays empty, and their exports null.
  b.WeldPosition(1, 2, 3);
  EXPECT_NE(b.ExportPositions(), nullptr);
  EXPECT_EQ(b.ExportNormals(), nullptr);
  EXPECT_EQ(b.ExportTexCoordsWide(), nullptr);
  EXPECT_EQ(b.ExportColors(), nullptr);
}

// One full-layout vertex, welded and unindexed, with values whose half forms are known: 1 -> 0x3C00,
// -2.5 -> 0xC100, 0.5 -> 0x3800, 2 -> 0x4000, 0 -> 0, 0.25 -> 0x3400, 65520 -> infinity 0x7C00.
TEST(MeshBuilderExport, CopiesConvertAndReshapeTheArrays) {
  JEX_MeshBuilder b;
  b.BeginPrimitive(kMeshModeTriangles);
  b.AddPositionNormalTexCoordColor(1.0f, -2.5f, 0.5f, 0.0f, 2.0f, 65520.0f, 0.25f, 0.5f, 0x80FFEEDDu);
  b.AddPositionNormalTexCoordColor(2.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0x11223344u);
  b.AddPositionNormalTexCoordColor(0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0x55667788u);
  b.EndPrimitive();
  b.BeginPrimitive(kMeshModeUnindexed);
  b.AddPositionNormalTexCoordColor(1.0f, -2.5f, 0.5f, 0.0f, 2.0f, 65520.0f, 0.25f, 0.5f, 0x80FFEEDDu);
  b.EndPrimitive();

  auto ind = b.ExportIndices();
  EXPECT_THAT(std::vector<uint16_t>(ind.get(), ind.get() + 3), ElementsAre(0, 1, 2));

  auto pos = b.ExportPositions();
  EXPECT_THAT(std::vector<float>(pos.get(), pos.get() + 9), ElementsAre(1, -2.5f, 0.5f, 2, 0, 1, 0, 2, 0));
  auto posHalf = b.ExportPositionsHalf();
  EXPECT_THAT(std::vector<uint16_t>(posHalf.get(), posHalf.get() + 3), ElementsAre(0x3C00, 0xC100, 0x3800));
  auto pos2DHalf = b.ExportPositions2DHalf();
  EXPECT_THAT(std::vector<uint16_t>(pos2DHalf.get(), pos2DHalf.get() + 6),
              ElementsAre(0x3C00, 0xC100, 0x4000, 0, 0, 0x4000));
  auto nrm = b.ExportNormals();
  EXPECT_THAT(std::vector<float>(nrm.get(), nrm.get() + 3), ElementsAre(0, 2, 65520.0f));
  auto nrmHalf = b.ExportNormalsHalf();
  EXPECT_THAT(std::vector<uint16_t>(nrmHalf.get(), nrmHalf.get() + 3), ElementsAre(0, 0x4000, 0x7C00));
  auto tex = b.ExportTexCoords();
  EXPECT_THAT(std::vector<float>(tex.get(), tex.get() + 6), ElementsAre(0.25f, 0.5f, 1, 0, 0, 1));
  auto wide = b.ExportTexCoordsWide();
  EXPECT_THAT(std::vector<float>(wide.get(), wide.get() + 12),
              ElementsAre(0.25f, 0.5f, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1));
  auto texHalf = b.ExportTexCoordsHalf();
  EXPECT_THAT(std::vector<uint16_t>(texHalf.get(), texHalf.get() + 2), ElementsAre(0x3400, 0x3800));
  auto col = b.ExportColors();
  EXPECT_THAT(std::vector<uint32_t>(col.get(), col.get() + 3), ElementsAre(0x80FFEEDDu, 0x11223344u, 0x55667788u));

  auto raw = b.ExportRawPositions();
  EXPECT_THAT(std::vector<float>(raw.get(), raw.get() + 3), ElementsAre(1, -2.5f, 0.5f));
  auto raw2D = b.ExportRawPositions2D();
  EXPECT_THAT(std::vector<float>(raw2D.get(), raw2D.get() + 2), ElementsAre(1, -2.5f));
  auto rawHalf = b.ExportRawPositionsHalf();
  EXPECT_THAT(std::vector<uint16_t>(rawHalf.get(), rawHalf.get() + 3), ElementsAre(0x3C00, 0xC100, 0x3800));
  auto raw2DHalf = b.ExportRawPositions2DHalf();
  EXPECT_THAT(std::vector<uint16_t>(raw2DHalf.get(), raw2DHalf.get() + 2), ElementsAre(0x3C00, 0xC100));
  auto rawNrm = b.ExportRawNormals();
  EXPECT_THAT(std::vector<float>(rawNrm.get(), rawNrm.get() + 3), ElementsAre(0, 2, 65520.0f));
  auto rawNrmHalf = b.ExportRawNormalsHalf();
  EXPECT_THAT(std::vector<uint16_t>(rawNrmHalf.get(), rawNrmHalf.get() + 3), ElementsAre(0, 0x4000, 0x7C00));
  auto rawTex = b.ExportRawTexCoords();
  EXPECT_THAT(std::vector<float>(rawTex.get(), rawTex.get() + 2), ElementsAre(0.25f, 0.5f));
  auto rawTexHalf = b.ExportRawTexCoordsHalf();
  EXPECT_THAT(std::vector<uint16_t>(rawTexHalf.get(), rawTexHalf.get() + 2), ElementsAre(0x3400, 0x3800));
  auto rawCol = b.ExportRawColors();
  EXPECT_EQ(rawCol[0], 0x80FFEEDDu);
  auto counts = b.ExportWordArray();
  EXPECT_EQ(counts[0], 1u);

  // Exports are copies: changing one changes neither the builder nor the next export.
  pos[0] = 99.0f;
  EXPECT_EQ(b.ExportPositions()[0], 1.0f);
}

TEST(MeshBuilderClear, StartsANewMeshFromIndexZero) {
  JEX_MeshBuilder b;
  b.BeginPrimitive(kMeshModeStrip);
  b.AddPositionColor(5, 0, 0, 1);
  b.AddPositionColor(6, 0, 0, 1);
  b.AddPositionColor(7, 0, 0, 1);
  b.EndPrimitive();
  b.BeginPrimitive(kMeshModeUnindexed);
  b.AddPosition(1, 1, 1);
  b.EndPrimitive();
  b.BeginPrimitive(kMeshModeFan);
  b.AddPosition(9, 9, 9);  // pending when the mesh is cleared

  b.Clear();
  EXPECT_EQ(b.VertexCount(), 0u);
  EXPECT_EQ(b.ExportIndices(), nullptr);
  EXPECT_EQ(b.ExportPositions(), nullptr);
  EXPECT_EQ(b.ExportColors(), nullptr);
  EXPECT_EQ(b.ExportRawPositions(), nullptr);
  EXPECT_EQ(b.ExportWordArray(), nullptr);
  EXPECT_EQ(b.Mode(), kMeshModeFan);

  // The map is empty too: a vertex of the old mesh is new again, and the pending fan corner is gone.
  EXPECT_TRUE(b.AddPositionColor(7, 0, 0, 1));
  EXPECT_TRUE(b.AddPositionColor(8, 0, 0, 1));
  EXPECT_TRUE(b.AddPositionColor(9, 0, 0, 1));
  EXPECT_THAT(Indices(b), ElementsAre(0, 1, 2));
  EXPECT_THAT(Positions(b), ElementsAre(7, 0, 0, 8, 0, 0, 9, 0, 0));
}

// Vertex k of a 256 x 256 grid of points one unit apart: 65536 distinct vertices.
void AddGridPoint(JEX_MeshBuilder& b, uint32_t k, bool expectTaken = true) {
  EXPECT_EQ(b.AddPosition(static_cast<float>(k % 256), static_cast<float>(k / 256), 0.0f), expectTaken) << k;
}

TEST(MeshBuilderLimit, RefusesThePrimitiveThatWouldNeedIndex65536) {
  JEX_MeshBuilder b;
  // First primitive: one triangle of grid points 0, 1, 2.
  b.BeginPrimitive(kMeshModeTriangles);
  for (uint32_t k = 0; k < 3; ++k) AddGridPoint(b, k);
  b.EndPrimitive();

  // Second primitive: a fan over the rest of the grid fills the mesh to exactly 65536 vertices.
  b.BeginPrimitive(kMeshModeFan);
  for (uint32_t k = 3; k < kMeshMaxVertices; ++k) AddGridPoint(b, k);
  EXPECT_EQ(b.VertexCount(), kMeshMaxVertices);
  EXPECT_EQ(b.WeldPosition(255.0f, 255.0f, 0.0f), 65535);
  EXPECT_EQ(b.Result(), 0u);
  const uint32_t fullIndexCount = b.IndexCount();
  EXPECT_EQ(fullIndexCount, 3u + 3u * (kMeshMaxVertices - 3 - 2));
  // Existing vertices still weld when the mesh is full; a new one is refused by the weld itself.
  EXPECT_EQ(b.WeldPosition(0, 0, 0), 0);
  EXPECT_EQ(b.WeldPosition(0, 0, 1), kMeshVertexRefused);
  EXPECT_EQ(b.VertexCount(), kMeshMaxVertices);

  // The 65537th vertex would need index 65536: the fan is refused as a whole and the triangle stays.
  EXPECT_FALSE(b.AddPosition(0.0f, 0.0f, 5.0f));
  EXPECT_EQ(b.Result(), 1u);
  EXPECT_EQ(b.VertexCount(), 3u);
  EXPECT_THAT(Indices(b), ElementsAre(0, 1, 2));
  EXPECT_EQ(b.PositionCount(), 3u);
  // The rest of the refused primitive is ignored, even vertices the mesh already holds.
  EXPECT_FALSE(b.AddPosition(0, 0, 0));
  EXPECT_EQ(b.IndexCount(), 3u);
  b.EndPrimitive();

  // The next primitive goes on from the triangle; the fan's vertices are new again.
  b.BeginPrimitive(kMeshModeTriangles);
  AddGridPoint(b, 2);
  AddGridPoint(b, 3);
  AddGridPoint(b, 4);
  b.EndPrimitive();
  EXPECT_THAT(Indices(b), ElementsAre(0, 1, 2, 2, 3, 4));
  EXPECT_EQ(b.VertexCount(), 5u);
  EXPECT_EQ(b.Result(), 1u);

  // The unindexed mode has no index and no such limit.
  b.BeginPrimitive(kMeshModeUnindexed);
  for (uint32_t k = 0; k < kMeshMaxVertices + 1; ++k) AddGridPoint(b, k);
  b.EndPrimitive();
  EXPECT_EQ(b.ExportWordArray()[0], kMeshMaxVertices + 1);

  b.Clear();
  EXPECT_EQ(b.Result(), 0u);
}

}  // namespace
