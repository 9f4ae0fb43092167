// Mesh records: the ten arrays in float and half form, flat positions, the Direct3D index order and texture
// coordinates, and counts that disagree with their blocks or with the vertices.
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/math_pick.h"
#include "loader/media_readers.h"
#include "scene/geometry.h"
#include "tests/loader/payload_builder.h"

namespace loader_test {
namespace {

using T = JEX_TokenType;

// binary16 of a float that has an exact half form (normal values and zero only).
uint16_t Half(float value) {
  // The exponent moves from bias 127 to bias 15, and the top ten of the 23 mantissa bits are kept.
  // 0.5f is 0x3F000000 with exponent 126, which becomes 14 and gives 0x3800; -2 gives 0xC000.
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  // Zero has exponent 0, which the change of bias would take below zero and wrap.
  if ((bits & 0x7FFFFFFFu) == 0) return static_cast<uint16_t>(sign);
  const uint32_t exponent = ((bits >> 23) & 0xFFu) - 127 + 15;
  return static_cast<uint16_t>(sign | exponent << 10 | ((bits >> 13) & 0x3FFu));
}

// A mesh record; each array is written as count, byte count and values, or a count of 0 when empty.
struct MeshRecord {
  uint8_t flag = 1;
  uint8_t translucent = 0;
  bool half = false;
  bool flat = false;
  std::vector<uint16_t> indices;
  std::vector<float> positions, texCoords, normals;
  std::vector<uint8_t> colours;
  std::vector<float> rawPositions, rawTexCoords, rawNormals;
  std::vector<uint8_t> rawColours;
  // Vertex counts of the unindexed loops; together they may not pass the number of raw positions.
  std::vector<int32_t> loops;
  // A count written in place of the true one, by array number (0 to 9).
  std::optional<std::pair<int, int32_t>> countOverride;

  std::vector<uint8_t> Bytes() const {
    PayloadBuilder p;
    p.U8(flag).U8(translucent);
    int number = 0;
    // Writes the count and, unless it is 0, the byte size, and tells whether values follow. The
    // byte size comes from the real array, so an overridden count disagrees with its block. The
    // number goes up for empty arrays too, so each array keeps its place in the numbering.
    auto begin = [&](size_t entries, size_t bytes) {
      int32_t count = static_cast<int32_t>(entries);
      if (countOverride && countOverride->first == number) count = countOverride->second;
      ++number;
      p.I32(count);
      if (count != 0) p.I32(static_cast<int32_t>(bytes));
      return count != 0;
    };
    // The count is in entries, the size in bytes: six flat coordinates in half form are written as
    // 3 and 12.
    auto floats = [&](const std::vector<float>& values, size_t perEntry) {
      if (!begin(values.size() / perEntry, values.size() * (half ? 2 : 4))) return;
      for (float v : values) half ? (void)p.U16(Half(v)) : (void)p.F32(v);
    };
    auto bytes = [&](const std::vector<uint8_t>& values) {
      if (begin(values.size() / 4, values.size())) p.Raw(values);
    };
    const size_t positionValues = flat ? 2 : 3;
    // From here the order of the calls is both the record's layout and the numbering for
    // countOverride: indices are 0, positions 1, and so on to the loops, 9.
    if (begin(indices.size(), indices.size() * 2)) {
      for (uint16_t index : indices) p.U16(index);
    }
    floats(positions, positionValues);
    floats(texCoords, 2);
    floats(normals, 3);
    bytes(colours);
    floats(rawPositions, positionValues);
    floats(rawTexCoords, 2);
    floats(rawNormals, 3);
    bytes(rawColours);
    if (begin(loops.size(), loops.size() * 4)) {
      for (int32_t length : loops) p.I32(length);
    }
    return p.Bytes();
  }
};

// Two triangles over four vertices, every indexed array filled, and one unindexed loop of three vertices.
MeshRecord Quad() {
  MeshRecord m;
  m.indices = {0, 1, 2, 2, 1, 3};
  m.positions = {0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 2, -4};
  m.texCoords = {0.25f, 0.5f, 1, 0, 0, 1, 1, 1};
  m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1};
  // Four bytes a vertex; the last four, 1, 2, 3, 4, come out as the one word 0x04030201.
  m.colours = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 1, 2, 3, 4};
  m.rawPositions = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  m.rawTexCoords = {0, 0, 0.5f, 0.5f, 1, 1};
  m.rawNormals = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.rawColours = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7};
  m.loops = {3};
  return m;
}

// ValueCount counts single values where Count counts entries: four positions give twelve values.
template <typename V>
std::vector<V> Values(const JEX_MeshArray<V>& array) {
  return std::vector<V>(array.Data(), array.Data() + array.ValueCount());
}

class GeometryReaderTest : public ReaderTest {
 protected:
  // The configuration is made on the first call and lives as long as the fixture; a test that
  // never calls this runs without one.
  void SetDirectX(bool on) {
    if (!m_config) m_config.emplace();
    m_config->useDirectX = on;
  }
  std::shared_ptr<JEX_GeometryFGL> Read(RecordReader reader, const MeshRecord& record) {
    return std::dynamic_pointer_cast<JEX_GeometryFGL>(Run(reader, record.Bytes()));
  }

  std::optional<JEX_Config> m_config;
};

TEST_F(GeometryReaderTest, FloatMeshesStoreEveryArrayAndTheirBounds) {
  SetDirectX(false);
  MeshRecord record = Quad();
  record.flag = 0;
  record.translucent = 1;
  const auto geometry = Read(LoadGeometryFGL, record);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->GetType(), T::GEOMETRY_FGL);
  EXPECT_TRUE(geometry->IsFlagClear());
  EXPECT_TRUE(geometry->GetExtraFlag());
  EXPECT_EQ(geometry->GetComponentSize(), 4);
  EXPECT_EQ(Values(geometry->GetIndexData()), record.indices);
  EXPECT_EQ(geometry->GetPositions().Count(), 4u);
  EXPECT_EQ(Values(geometry->GetPositions()), record.positions);
  EXPECT_EQ(geometry->GetTexCoords().Components(), 2u);
  EXPECT_EQ(Values(geometry->GetTexCoords()), record.texCoords);
  EXPECT_EQ(Values(geometry->GetNormals()), record.normals);
  // Red in the lowest byte, alpha in the highest.
  EXPECT_EQ(Values(geometry->GetColors()), (std::vector<uint32_t>{0xFF0000FF, 0x8000FF00, 0xFFFF0000, 0x04030201}));
  EXPECT_EQ(Values(geometry->GetRawPositions()), record.rawPositions);
  EXPECT_EQ(Values(geometry->GetRawTexCoords()), record.rawTexCoords);
  EXPECT_EQ(Values(geometry->GetRawNormals()), record.rawNormals);
  EXPECT_EQ(geometry->GetRawColors().Count(), 3u);
  EXPECT_EQ(Values(geometry->GetWordArray()), (std::vector<uint32_t>{3}));

  ASSERT_NE(geometry->GetBounds(), nullptr);
  // The expected corners come from the same function run on the written positions, so this checks
  // what the reader feeds it, not the arithmetic of the bounds.
  const auto expected = ComputeMeshBounds(record.positions.data(), 4);
  for (size_t i = 0; i < kMeshBoundsVertexCount; ++i) {
    EXPECT_FLOAT_EQ(geometry->GetBounds()[i].z, expected[i].z);
  }
  EXPECT_FALSE(Wiped());
}

TEST_F(GeometryReaderTest, DirectXReversesEachTriangleAndWidensTheTextureCoordinates) {
  SetDirectX(true);
  const auto geometry = Read(LoadGeometryFGL, Quad());
  ASSERT_NE(geometry, nullptr);
  // The second and third index of each triangle change places: 0, 1, 2 becomes 0, 2, 1 and 2, 1, 3
  // becomes 2, 3, 1. The first stays, and the winding is turned round.
  EXPECT_EQ(Values(geometry->GetIndexData()), (std::vector<uint16_t>{0, 2, 1, 2, 3, 1}));
  EXPECT_EQ(geometry->GetTexCoords().Components(), 4u);
  const std::vector<float> coords = Values(geometry->GetTexCoords());
  EXPECT_EQ(std::vector<float>(coords.begin(), coords.begin() + 4), (std::vector<float>{0.25f, 0.5f, 0, 1}));
  // Positions, normals and the unindexed coordinates are the same in both modes.
  EXPECT_EQ(Values(geometry->GetPositions()), Quad().positions);
  EXPECT_EQ(Values(geometry->GetNormals()), Quad().normals);
  EXPECT_EQ(Values(geometry->GetRawTexCoords()), Quad().rawTexCoords);
}

TEST_F(GeometryReaderTest, FlatAndHalfRecordsBecomeThreeFloatPositions) {
  SetDirectX(false);
  struct Case {
    RecordReader reader;
    bool half, flat;
    T type;
  };
  const Case cases[] = {
      {LoadGeometry2DFGL, false, true, T::GEOMETRY2D_FGL},
      {LoadGeometryFGLHalf, true, false, T::GEOMETRY_FGL},
      {LoadGeometry2DFGLHalf, true, true, T::GEOMETRY2D_FGL},
  };
  for (const Case& c : cases) {
    // Adding 100 tells the half run of a type apart from its float run.
    SCOPED_TRACE(static_cast<int>(c.type) + (c.half ? 100 : 0));
    MeshRecord record;
    record.half = c.half;
    record.flat = c.flat;
    record.indices = {0, 1, 2};
    // Flat records carry no z. Both shapes describe the same vertices with z 0, so one expected
    // list serves all three readers.
    if (c.flat) {
      record.positions = {5, 7, 1, 0.5f, -2, 3};
      record.rawPositions = {5, 7, 1, 1};
    } else {
      record.positions = {5, 7, 0, 1, 0.5f, 0, -2, 3, 0};
      record.rawPositions = {5, 7, 0, 1, 1, 0};
    }
    record.texCoords = {0.25f, 0.5f, 1, 1, 0, 0};
    record.normals = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const auto geometry = Read(c.reader, record);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->GetType(), c.type);
    // The half readers widen to float as well, so the stored size stays four bytes.
    EXPECT_EQ(geometry->GetComponentSize(), 4);
    EXPECT_EQ(Values(geometry->GetPositions()), (std::vector<float>{5, 7, 0, 1, 0.5f, 0, -2, 3, 0}));
    EXPECT_EQ(Values(geometry->GetRawPositions()), (std::vector<float>{5, 7, 0, 1, 1, 0}));
    EXPECT_EQ(geometry->GetRawPositions().Components(), 3u);
    EXPECT_EQ(Values(geometry->GetTexCoords()), record.texCoords);
    EXPECT_EQ(Values(geometry->GetNormals()), record.normals);
  }

  float one = 0;
  // 0x3C00 has exponent 15, which is the bias itself, and no mantissa, so it is 1.
  const uint16_t half = 0x3C00;
  HalfsToFloats(&half, &one, 1);
  EXPECT_EQ(one, 1.0f);
}

TEST_F(GeometryReaderTest, EmptyArraysStayAbsent) {
  // The default record is two flag bytes and ten zero counts, with no byte sizes and no values.
  const auto geometry = Read(LoadGeometryFGL, MeshRecord());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->GetPositions().Data(), nullptr);
  EXPECT_EQ(geometry->GetIndexData().Count(), 0u);
  EXPECT_EQ(geometry->GetBounds(), nullptr);
  EXPECT_FALSE(geometry->IsFlagClear());
}

TEST_F(GeometryReaderTest, CountsThatDisagreeWithTheirBlocksOrTheVerticesAreDamage) {
  struct Case {
    const char* name;
    std::function<void(MeshRecord&)> spoil;
  };
  // The overridden counts stand beside true byte sizes: five positions need 60 bytes where the
  // block has 48. 0x40000000 loops of four bytes come to 4294967296, which is 0 in 32-bit
  // arithmetic. Three normals or coordinates do not cover four vertices, nor two raw colours three
  // raw vertices. Loops of 2 and 2 need four raw vertices where there are three, while -1 and 3
  // add up to 2 and would pass a check of the sum alone, so each length has to be looked at.
  const Case cases[] = {
      {"position count above its block", [](MeshRecord& m) { m.countOverride = {{1, 5}}; }},
      {"position count below its block", [](MeshRecord& m) { m.countOverride = {{1, 3}}; }},
      {"huge normal count", [](MeshRecord& m) { m.countOverride = {{3, 0x7FFFFFFF}}; }},
      {"negative colour count", [](MeshRecord& m) { m.countOverride = {{4, -1}}; }},
      {"huge loop count", [](MeshRecord& m) { m.countOverride = {{9, 0x40000000}}; }},
      {"index past the vertices", [](MeshRecord& m) { m.indices[5] = 4; }},
      {"indices without vertices", [](MeshRecord& m) { m.positions.clear(); }},
      {"fewer normals than vertices", [](MeshRecord& m) { m.normals.resize(9); }},
      {"fewer coordinates than vertices", [](MeshRecord& m) { m.texCoords.resize(6); }},
      {"fewer unindexed colours", [](MeshRecord& m) { m.rawColours.resize(8); }},
      {"loops longer than the unindexed vertices", [](MeshRecord& m) { m.loops = {2, 2}; }},
      {"negative loop length", [](MeshRecord& m) { m.loops = {-1, 3}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a store already wiped nobody could tell whether the next case wipes it, hence a fresh one
    // each time.
    RenewStore();
    MeshRecord record = Quad();
    c.spoil(record);
    EXPECT_EQ(Run(LoadGeometryFGL, record.Bytes()), nullptr);
    EXPECT_TRUE(Wiped());
  }

  // A block cut short at the end of the record.
  RenewStore();
  // The loop block comes last, so one byte off the end leaves three of the four it announces.
  const std::vector<uint8_t> bytes = Quad().Bytes();
  EXPECT_EQ(Run(LoadGeometryFGL, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), nullptr);
  EXPECT_TRUE(Wiped());
}

}  // namespace
}  // namespace loader_test
