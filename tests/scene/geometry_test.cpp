// Geometry: the vertex calls and their flags, publishing a built mesh in both back-end forms, published arrays.
#include "scene/geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "tests/scene/visit_recorder.h"

namespace {

template <typename T>
std::vector<T> Values(const JEX_MeshArray<T>& array) {
  if (array.Data() == nullptr) return {};
  return std::vector<T>(array.Data(), array.Data() + array.ValueCount());
}

class GeometryTest : public ::testing::Test {
 protected:
  // A configuration record for the test's life, so USEDIRECTX can be switched.
  void UseDirectX(bool on) {
    // The record is made on the first call and lives as long as the fixture; later calls only flip
    // the switch. A test that never calls UseDirectX therefore runs with no configuration at all,
    // which is the state WithoutAConfigurationMeshesAreBuiltForDirect3D starts from.
    if (!m_config) m_config.emplace();
    m_config->useDirectX = on;
  }

  // Two triangles sharing an edge: four welded vertices, indices 0 1 2 2 1 3.
  static void AddQuad(JEX_GeometryF& g, float z, uint32_t colour) {
    // The fourth and fifth calls repeat the third and second in every value: position, coordinates
    // and colour. That is what lets them weld to indices 2 and 1, so six calls leave four
    // vertices. The compile tests spell out these corners in order, so a change here changes their
    // expected arrays.
    g.BeginPrimitive(kMeshModeTriangles);
    g.AddVertexTexCoordColor(0, 0, z, 0.0f, 0.0f, colour);
    g.AddVertexTexCoordColor(1, 0, z, 1.0f, 0.0f, colour);
    g.AddVertexTexCoordColor(0, 1, z, 0.0f, 1.0f, colour);
    g.AddVertexTexCoordColor(0, 1, z, 0.0f, 1.0f, colour);
    g.AddVertexTexCoordColor(1, 0, z, 1.0f, 0.0f, colour);
    g.AddVertexTexCoordColor(1, 1, z, 1.0f, 1.0f, colour);
    g.EndPrimitive();
  }

 private:
  std::optional<JEX_Config> m_config;
};

TEST_F(GeometryTest, StartsAsAnEmptyFlatMesh) {
  JEX_GeometryFGL g;
  EXPECT_EQ(g.GetType(), JEX_TokenType::GEOMETRY2D_FGL);
  EXPECT_TRUE(g.Is2D());
  EXPECT_FALSE(g.GetExtraFlag());
  EXPECT_EQ(g.GetDrawableKind(), 1);
  EXPECT_EQ(g.GetPrimitiveMode(), 4);
  EXPECT_EQ(g.GetComponentType(), 0x1406);
  EXPECT_EQ(g.GetIndexType(), 0x1403);
  EXPECT_EQ(g.GetComponentSize(), 4);
  EXPECT_FALSE(g.IsUploaded());
  EXPECT_EQ(g.GetIndexData().Count(), 0u);
  EXPECT_EQ(g.GetPositions().Data(), nullptr);
  EXPECT_EQ(g.GetBounds(), nullptr);
  // Starting at -1 tries a negative code too. An address without a field must also carry no change
  // mark, so both are checked for each code.
  for (int32_t code = -1; code <= 200; ++code) {
    const JEX_PropertyAddress address = g.GetPropertyAddress(code);
    EXPECT_FALSE(address.HasField()) << "code " << code;
    EXPECT_EQ(address.ChangeMark(), nullptr) << "code " << code;
  }
}

TEST_F(GeometryTest, FlagByteDecidesSharing) {
  JEX_GeometryFGL g;
  EXPECT_TRUE(g.IsFlagClear());
  g.SetFlag(1);
  EXPECT_FALSE(g.IsFlagClear());
}

// Every vertex call, given z and a colour where it takes one.
struct VertexCall {
  const char* name;
  // Also serves as the expected translucency: a call without a colour drops that argument, so
  // alpha 254 never reaches the geometry and its extra flag must stay false.
  bool hasColour;
  std::function<void(JEX_GeometryF&, float, uint32_t)> call;
};

// Each entry fixes x, y, normal and coordinates, leaving z and the colour as the only inputs that
// vary. The test below loops over this list, so a new vertex call is covered only once it is added
// here.
std::vector<VertexCall> AllVertexCalls() {
  return {
      {"AddVertex", false, [](JEX_GeometryF& g, float z, uint32_t) { g.AddVertex(1, 2, z); }},
      {"AddVertexTexCoord", false, [](JEX_GeometryF& g, float z, uint32_t) { g.AddVertexTexCoord(1, 2, z, 0, 0); }},
      {"AddVertexNormal", false, [](JEX_GeometryF& g, float z, uint32_t) { g.AddVertexNormal(1, 2, z, 0, 0, 1); }},
      {"AddVertexNormalTexCoord", false,
       [](JEX_GeometryF& g, float z, uint32_t) { g.AddVertexNormalTexCoord(1, 2, z, 0, 0, 1, 0, 0); }},
      {"AddVertexColor", true, [](JEX_GeometryF& g, float z, uint32_t c) { g.AddVertexColor(1, 2, z, c); }},
      {"AddVertexNormalColor", true,
       [](JEX_GeometryF& g, float z, uint32_t c) { g.AddVertexNormalColor(1, 2, z, 0, 0, 1, c); }},
      {"AddVertexTexCoordColor", true,
       [](JEX_GeometryF& g, float z, uint32_t c) { g.AddVertexTexCoordColor(1, 2, z, 0, 0, c); }},
      {"AddVertexNormalTexCoordColor", true,
       [](JEX_GeometryF& g, float z, uint32_t c) { g.AddVertexNormalTexCoordColor(1, 2, z, 0, 0, 1, 0, 0, c); }},
  };
}

TEST_F(GeometryTest, VertexCallsKeepTheFlatAndTranslucentFlags) {
  for (const VertexCall& v : AllVertexCalls()) {
    // Each case takes a new geometry because the flags accumulate over vertices: one translucent
    // or raised vertex would otherwise colour the checks that follow.
    JEX_GeometryFGL flat;
    v.call(flat, 0.0f, 0xFF000000u);
    EXPECT_EQ(flat.GetType(), JEX_TokenType::GEOMETRY2D_FGL) << v.name << " with z = 0";
    EXPECT_FALSE(flat.GetExtraFlag()) << v.name << " with alpha 255";

    JEX_GeometryFGL deep;
    // The first vertex is flat, so the change of type can only come from the second, whose z is
    // negative: being non-zero is enough, not being above zero.
    v.call(deep, 0.0f, 0xFFFFFFFFu);
    v.call(deep, -0.5f, 0xFFFFFFFFu);
    EXPECT_EQ(deep.GetType(), JEX_TokenType::GEOMETRY_FGL) << v.name << " with z = -0.5";
    v.call(deep, 0.0f, 0xFFFFFFFFu);
    EXPECT_FALSE(deep.Is2D()) << v.name << ": a later flat vertex does not make it flat again";

    JEX_GeometryFGL translucent;
    // Alpha is the top byte of the colour, so 0xFE gives 254, the nearest value to opaque that
    // must still count as translucent.
    v.call(translucent, 0.0f, 0xFE000000u);
    EXPECT_EQ(translucent.GetExtraFlag(), v.hasColour) << v.name << " with alpha 254";
  }
}

TEST_F(GeometryTest, CompileMeshPublishesOpenGLArrays) {
  UseDirectX(false);
  JEX_GeometryFGL g;
  AddQuad(g, 0.0f, 0x80FF0000u);
  // The result counts refused primitives, so 0 means the whole quad was taken.
  EXPECT_EQ(g.CompileMesh(), 0u);

  EXPECT_EQ(Values(g.GetIndexData()), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(g.GetPositions().Count(), 4u);
  // Indexed positions keep three floats a vertex even when the mesh is flat, with z written as 0.
  // Unindexed ones drop it, as UnindexedLoopsKeepTheirShape shows.
  EXPECT_EQ(Values(g.GetPositions()), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(g.GetTexCoords().Count(), 4u);
  EXPECT_EQ(g.GetTexCoords().Components(), 2u);
  EXPECT_EQ(Values(g.GetTexCoords()), (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(Values(g.GetColors()), (std::vector<uint32_t>(4, 0x80FF0000u)));
  EXPECT_EQ(g.GetNormals().Count(), 0u);
  EXPECT_EQ(g.GetNormals().Data(), nullptr);
  // The quad's colour has alpha 0x80, or 128, and the flag set while adding vertices survives the
  // compile.
  EXPECT_TRUE(g.GetExtraFlag());
  EXPECT_EQ(g.GetRawPositions().Count(), 0u);
  EXPECT_EQ(g.GetWordArray().Count(), 0u);
}

TEST_F(GeometryTest, CompileMeshPublishesDirect3DArrays) {
  UseDirectX(true);
  JEX_GeometryFGL g;
  AddQuad(g, 0.0f, 0xFFFFFFFFu);
  // For Direct3D the second and third index of each triangle trade places while the first stays: 0
  // 1 2 becomes 0 2 1, and 2 1 3 becomes 2 3 1.
  g.CompileMesh();
  // Each triangle turned round; positions are never touched.
  EXPECT_EQ(Values(g.GetIndexData()), (std::vector<uint16_t>{0, 2, 1, 2, 3, 1}));
  EXPECT_EQ(Values(g.GetPositions()), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(g.GetTexCoords().Count(), 4u);
  // Each pair u, v is widened to u, v, 0, 1 for Direct3D, so the second vertex's 1, 0 is published
  // as 1, 0, 0, 1. Readers must take the component count from the array instead of assuming two.
  EXPECT_EQ(g.GetTexCoords().Components(), 4u);
  EXPECT_EQ(Values(g.GetTexCoords()), (std::vector<float>{0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1}));
}

TEST_F(GeometryTest, WithoutAConfigurationMeshesAreBuiltForDirect3D) {
  ASSERT_EQ(JEX_Config::Instance(), nullptr);
  EXPECT_TRUE(UseDirectXMeshData());
  UseDirectX(false);
  EXPECT_FALSE(UseDirectXMeshData());
}

TEST_F(GeometryTest, ARebuiltMeshLeavesNoStaleArrays) {
  UseDirectX(false);
  JEX_GeometryFGL g;
  g.BeginPrimitive(kMeshModeTriangles);
  g.AddVertexNormalColor(0, 0, 0, 0, 0, 1, 0xFFFFFFFFu);
  g.AddVertexNormalColor(1, 0, 0, 0, 0, 1, 0xFFFFFFFFu);
  g.AddVertexNormalColor(0, 1, 0, 0, 0, 1, 0xFFFFFFFFu);
  g.EndPrimitive();
  // The mode belongs to the primitive, not the mesh, so one compile can fill the indexed and the
  // raw arrays together. Both kinds are needed here to have something that could go stale.
  g.BeginPrimitive(kMeshModeUnindexed);
  g.AddVertex(0, 0, 0);
  g.AddVertex(1, 1, 0);
  g.EndPrimitive();
  g.CompileMesh();
  // These stop the test if the first mesh is not as expected, since the zero counts checked later
  // prove nothing unless the arrays were filled before.
  ASSERT_EQ(g.GetNormals().Count(), 3u);
  ASSERT_EQ(g.GetColors().Count(), 3u);
  ASSERT_EQ(g.GetRawPositions().Count(), 2u);
  g.SetUploaded(true);

  // The next mesh has positions only: every array it lacks is gone with its count, and it must be uploaded.
  g.ClearMesh();
  g.BeginPrimitive(kMeshModeTriangles);
  g.AddVertex(0, 0, 0);
  g.AddVertex(2, 0, 0);
  g.AddVertex(0, 2, 0);
  g.EndPrimitive();
  g.CompileMesh();
  EXPECT_FALSE(g.IsUploaded());
  EXPECT_EQ(g.GetPositions().Count(), 3u);
  EXPECT_EQ(Values(g.GetIndexData()), (std::vector<uint16_t>{0, 1, 2}));
  for (const auto* array : {&g.GetNormals(), &g.GetTexCoords(), &g.GetRawPositions(), &g.GetRawNormals(),
                            &g.GetRawTexCoords()}) {
    EXPECT_EQ(array->Count(), 0u);
    EXPECT_EQ(array->Data(), nullptr);
  }
  // These arrays hold 32-bit integers and the ones above floats; a braced list needs one pointer
  // type, hence two loops.
  for (const auto* array : {&g.GetColors(), &g.GetRawColors(), &g.GetWordArray()}) {
    EXPECT_EQ(array->Count(), 0u);
    EXPECT_EQ(array->Data(), nullptr);
  }

  // An empty builder publishes nothing at all.
  g.CompileMesh();
  // The compile before this one emptied the builder and no primitive has been added since, so the
  // three indices published then must be replaced by nothing, not kept.
  EXPECT_EQ(g.GetIndexData().Count(), 0u);
  EXPECT_EQ(g.GetIndexData().Data(), nullptr);
  EXPECT_EQ(g.GetPositions().Count(), 0u);
  EXPECT_EQ(g.GetPositions().Data(), nullptr);
}

TEST_F(GeometryTest, EachCompiledMeshIndexesFromItsOwnFirstVertex) {
  UseDirectX(false);
  JEX_GeometryFGL g;
  AddQuad(g, 0.0f, 0xFFFFFFFFu);
  g.CompileMesh();
  g.BeginPrimitive(kMeshModeTriangles);
  g.AddVertex(5, 5, 0);
  g.AddVertex(6, 5, 0);
  g.AddVertex(5, 6, 0);
  g.EndPrimitive();
  g.CompileMesh();
  // The quad used vertices 0 to 3. If its count carried over into the next mesh, these indices
  // would be 4 5 6 and point past the three positions published with them.
  EXPECT_EQ(Values(g.GetIndexData()), (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(Values(g.GetPositions()), (std::vector<float>{5, 5, 0, 6, 5, 0, 5, 6, 0}));
}

TEST_F(GeometryTest, UnindexedLoopsKeepTheirShape) {
  UseDirectX(true);
  JEX_GeometryFGL flat;
  flat.BeginPrimitive(kMeshModeUnindexed);
  flat.AddVertexTexCoord(1, 2, 0, 0.25f, 0.5f);
  flat.AddVertexTexCoord(3, 4, 0, 0.75f, 1.0f);
  flat.AddVertexTexCoord(5, 6, 0, 0.0f, 0.0f);
  flat.EndPrimitive();
  flat.BeginPrimitive(kMeshModeUnindexed);
  flat.AddVertexTexCoord(7, 8, 0, 1.0f, 1.0f);
  flat.EndPrimitive();
  flat.CompileMesh();
  // While every vertex has z = 0 the raw positions are written as x, y pairs, so four vertices
  // give eight floats. The single vertex at z = 3 further down makes its geometry deep and keeps
  // all three.
  EXPECT_EQ(flat.GetRawPositions().Components(), 2u);
  EXPECT_EQ(Values(flat.GetRawPositions()), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Unindexed coordinates stay pairs for Direct3D too.
  EXPECT_EQ(flat.GetRawTexCoords().Components(), 2u);
  EXPECT_EQ(Values(flat.GetRawTexCoords()), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 0, 0, 1, 1}));
  // One word for each unindexed primitive, holding its vertex count in the order added. The raw
  // arrays run on without a break, so only these counts tell where a loop ends: here after vertex
  // 3, then after 1 more.
  EXPECT_EQ(Values(flat.GetWordArray()), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(flat.GetIndexData().Count(), 0u);

  JEX_GeometryFGL deep;
  deep.BeginPrimitive(kMeshModeUnindexed);
  deep.AddVertex(1, 2, 3);
  deep.EndPrimitive();
  deep.CompileMesh();
  EXPECT_EQ(deep.GetRawPositions().Components(), 3u);
  EXPECT_EQ(Values(deep.GetRawPositions()), (std::vector<float>{1, 2, 3}));
}

TEST_F(GeometryTest, CompileIndicesPublishesOnlyTheIndices) {
  UseDirectX(true);
  JEX_GeometryFGL g;
  AddQuad(g, 0.0f, 0xFFFFFFFFu);
  g.CompileIndices();
  EXPECT_EQ(Values(g.GetIndexData()), (std::vector<uint16_t>{0, 2, 1, 2, 3, 1}));
  EXPECT_EQ(g.GetPositions().Data(), nullptr);
  // The builder still holds the mesh.
  g.CompileMesh();
  EXPECT_EQ(g.GetPositions().Count(), 4u);
  EXPECT_EQ(Values(g.GetIndexData()), (std::vector<uint16_t>{0, 2, 1, 2, 3, 1}));
}

TEST_F(GeometryTest, CompileMeshAnswersTheRefusedPrimitives) {
  UseDirectX(false);
  JEX_GeometryFGL g;
  g.BeginPrimitive(kMeshModeTriangles);
  // One vertex more than 16-bit indices can address.
  for (uint32_t i = 0; i <= kMeshMaxVertices; ++i) g.AddVertex(static_cast<float>(i), 0, 0);
  g.EndPrimitive();
  // The primitive is refused whole, not cut down to the limit, and is counted in the result. Every
  // x differs, so welding cannot bring the vertices back within range.
  EXPECT_EQ(g.CompileMesh(), 1u);
  EXPECT_EQ(g.GetIndexData().Count(), 0u);
  EXPECT_EQ(g.GetPositions().Count(), 0u);
}

TEST_F(GeometryTest, PublishedArraysNeverCountWithoutData) {
  JEX_GeometryFGL g;
  g.SetPositions(nullptr, 12);
  EXPECT_EQ(g.GetPositions().Count(), 0u);
  g.SetIndexData(nullptr, 3);
  EXPECT_EQ(g.GetIndexData().Count(), 0u);

  std::shared_ptr<const float[]> coords(new float[8]{0, 0, 1, 0, 0, 1, 1, 1});
  // Three components are refused and the array stays as it was. Two are accepted, and the eight
  // floats then make four pairs.
  EXPECT_FALSE(g.SetTexCoords(coords, 4, 3));
  EXPECT_EQ(g.GetTexCoords().Data(), nullptr);
  EXPECT_TRUE(g.SetTexCoords(coords, 4, 2));
  // Comparing addresses shows that the geometry shares the caller's storage and makes no copy.
  EXPECT_EQ(g.GetTexCoords().Data(), coords.get());
  // Two vertices of four components would fit the eight floats exactly, so the refusal is about
  // the component count, not the amount of data.
  EXPECT_FALSE(g.SetRawPositions(coords, 2, 4));
  EXPECT_EQ(g.GetRawPositions().Data(), nullptr);
}

TEST_F(GeometryTest, ReplacingAnArrayAsksForAnUpload) {
  JEX_GeometryFGL g;
  std::shared_ptr<const float[]> positions(new float[3]{1, 2, 3});
  const std::vector<std::function<void()>> replacements = {
      [&] { g.SetPositions(positions, 1); },
      [&] { g.SetNormals(positions, 1); },
      [&] { g.SetTexCoords(positions, 1, 2); },
      [&] { g.SetRawPositions(positions, 1, 3); },
      [&] { g.SetRawNormals(positions, 1); },
      [&] { g.SetRawTexCoords(positions, 1); },
      [&] { g.SetIndexData(std::shared_ptr<const uint16_t[]>(new uint16_t[3]{0, 0, 0}), 3); },
      [&] { g.SetColors(std::shared_ptr<const uint32_t[]>(new uint32_t[1]{0}), 1); },
      [&] { g.SetRawColors(std::shared_ptr<const uint32_t[]>(new uint32_t[1]{0}), 1); },
      [&] { g.SetWordArray(std::shared_ptr<const uint32_t[]>(new uint32_t[1]{1}), 1); },
  };
  for (size_t i = 0; i < replacements.size(); ++i) {
    // Set again before each call, so every setter has to clear the mark by itself.
    g.SetUploaded(true);
    replacements[i]();
    EXPECT_FALSE(g.IsUploaded()) << "replacement " << i;
  }
}

TEST_F(GeometryTest, ASharedKeyArrayOutlivesTheGeometry) {
  // A geometry channel publishes its key arrays and keeps them; neither side frees the other's.
  std::shared_ptr<const float[]> key(new float[3]{1, 2, 3});
  {
    JEX_GeometryFGL g;
    g.SetPositions(key, 1);
    // One owner is the test, the other the geometry.
    EXPECT_EQ(key.use_count(), 2);
  }
  EXPECT_EQ(key.use_count(), 1);
  EXPECT_FLOAT_EQ(key[2], 3.0f);
}

class CountingBuffer : public JEX_IDeviceBuffer {
 public:
  explicit CountingBuffer(int& released) : m_released(released) {}
  // Counts destructions, so a buffer leaked or merely detached shows as a missing count. The
  // counter is held by reference and must still exist when a buffer dies.
  ~CountingBuffer() override { ++m_released; }

 private:
  int& m_released;
};

TEST_F(GeometryTest, ReleaseDeviceBuffersFreesEveryBuffer) {
  JEX_GeometryFGL g;
  int released = 0;
  for (size_t slot = 0; slot < kGeometryDeviceBufferCount; ++slot) {
    EXPECT_TRUE(g.SetDeviceBuffer(slot, std::make_unique<CountingBuffer>(released)));
  }
  // The first slot past the end: the call takes ownership even though it fails, so the buffer dies
  // at once and the count reaches 1.
  EXPECT_FALSE(g.SetDeviceBuffer(kGeometryDeviceBufferCount, std::make_unique<CountingBuffer>(released)));
  EXPECT_EQ(released, 1) << "a buffer for a slot that does not exist is dropped";
  EXPECT_EQ(g.GetDeviceBuffer(kGeometryDeviceBufferCount), nullptr);
  // A non-zero state and a set upload mark make the resets below visible.
  g.SetBufferState(7);
  g.SetUploaded(true);

  g.ReleaseDeviceBuffers();
  EXPECT_EQ(released, 1 + static_cast<int>(kGeometryDeviceBufferCount));
  for (size_t slot = 0; slot < kGeometryDeviceBufferCount; ++slot) EXPECT_EQ(g.GetDeviceBuffer(slot), nullptr);
  EXPECT_EQ(g.GetBufferState(), 0u);
  EXPECT_FALSE(g.IsUploaded());
}

TEST_F(GeometryTest, VisitedAsGeometry) {
  auto g = std::make_shared<JEX_GeometryFGL>();
  pomly_test::VisitRecorder recorder;
  g->Accept(recorder);
  // Comparing the whole list also proves that the visitor was called exactly once.
  EXPECT_EQ(recorder.slots, std::vector<int>{5});
  EXPECT_EQ(recorder.objects, std::vector<const void*>{g.get()});
}

}  // namespace
