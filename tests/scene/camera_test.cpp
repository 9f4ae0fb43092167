// Cameras: view and projection in both conventions and every aspect mode, lazy rebuilding, animated fields.
#include "scene/camera.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/config.h"
#include "tests/scene/visit_recorder.h"

namespace {

// Checks JEX_Camera from the outside: a test sets the process-wide matrix convention, gives a
// camera its lens, viewport and pose, and compares the matrices its getters return with numbers
// worked out by hand. The convention is read when a matrix is built and not when it is fetched, so
// UseConvention has to come before the setter or getter that causes the build. Several tests turn
// this round and use a stale convention as proof that nothing was rebuilt. The later tests write
// fields through property addresses and change marks, the way an animation channel does, and
// expect the next getter to do the rebuilding.
constexpr float kWide = 1.7777778f;

// A configuration record for the test's life, so the camera's convention can be switched.
class CameraTest : public ::testing::Test {
 protected:
  // The first call creates the configuration record, which from then on is what
  // CurrentMatrixConvention reads; later calls flip the flag in that same record. Cameras are not
  // told about the switch, so a matrix that is already built keeps its old convention until a
  // changed value or a change mark rebuilds it.
  void UseConvention(JEX_MatrixConvention convention) {
    if (!m_config) m_config.emplace();
    m_config->useDirectX = convention == JEX_MatrixConvention::Direct3D;
  }

 private:
  // Empty until UseConvention is called, so a test can still see the state without any
  // configuration. It goes with the fixture, which gives the next test a clean start.
  std::optional<JEX_Config> m_config;
};

std::string ConventionName(JEX_MatrixConvention convention) {
  return convention == JEX_MatrixConvention::Direct3D ? "Direct3D" : "OpenGL";
}

// The expected array is taken by reference to exactly 16 floats, so a table of another length does
// not compile. The order is row after row with the translation in elements 12 to 14, as for row
// vectors multiplied from the left.
void ExpectMatrixNear(const JEX_Matrix4& actual, const float (&expected)[16], float tolerance, const std::string& what) {
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(actual.m[k], expected[k], tolerance) << what << ", element " << k;
  }
}

// Bounds on the near plane as signed distances from the view axis, so a centred frustum has left =
// -right and bottom = -top.
struct Frustum {
  double left, right, bottom, top;
};

// Reads the near-plane frustum back out of a perspective projection built with near plane n.
Frustum FrustumOf(const JEX_Matrix4& p, JEX_MatrixConvention convention, double n) {
  // Element 0 is 2n / (r - l), so dividing 2n by it gives the width back: with n = 1 and an
  // element of 0.5625 the width is 3.5556, that is 16/9 to either side.
  const double width = 2 * n / p.m[0];
  const double height = 2 * n / p.m[5];
  // Direct3D stores (l + r) / (l - r), OpenGL (r + l) / (r - l): the same shift with the opposite sign.
  const double sx = convention == JEX_MatrixConvention::Direct3D ? -p.m[8] : p.m[8];
  const double sy = convention == JEX_MatrixConvention::Direct3D ? -p.m[9] : p.m[9];
  // The shift is (r + l) / (r - l). For l = -1.4222 and r = 1.7778 the width is 3.2 and the shift
  // 0.1111, which gives back right = 3.2 x 1.1111 / 2 = 1.7778 and left = -3.2 x 0.8889 / 2 =
  // -1.4222.
  return {-width * (1 - sx) / 2, width * (1 + sx) / 2, -height * (1 - sy) / 2, height * (1 + sy) / 2};
}

void ExpectFrustum(const Frustum& actual, const Frustum& expected, const std::string& what) {
  const auto near = [&](double a, double e, const char* side) {
    // The tolerance is relative for bounds larger than 1 and absolute below that, so a small or
    // zero bound does not demand more than float precision can give.
    EXPECT_NEAR(a, e, 1e-5 * std::max(1.0, std::fabs(e))) << what << ", " << side;
  };
  near(actual.left, expected.left, "left");
  near(actual.right, expected.right, "right");
  near(actual.bottom, expected.bottom, "bottom");
  near(actual.top, expected.top, "top");
}

// A camera with e = near x tan(45 degrees) = 1, so the frustum bounds are the aspect factors themselves.
std::shared_ptr<JEX_Camera> UnitCamera() {
  // The viewport is left unset, so a test of the perspective matrix has to give a size first. The
  // near plane of 1 is also the value FrustumOf must be called with.
  auto camera = std::make_shared<JEX_Camera>();
  camera->SetFieldOfView(90.0f);
  camera->SetNear(1.0f);
  camera->SetFar(1000.0f);
  return camera;
}

TEST_F(CameraTest, StartsWithItsDefaults) {
  JEX_Camera camera;
  EXPECT_EQ(camera.GetType(), JEX_TokenType::CAMERA_FGL);
  EXPECT_EQ(camera.GetPosition().x, 0.0f);
  EXPECT_EQ(camera.GetPosition().z, -1.0f);
  EXPECT_EQ(camera.GetProjectionKind(), kProjectionPerspective);
  EXPECT_EQ(camera.GetAspectMode(), kAspectCover);
  // There is no usable lens by default; UnitCamera sets the angle for this reason.
  EXPECT_EQ(camera.GetFieldOfView(), 0.0f);
  EXPECT_EQ(camera.GetNear(), 0.01f);
  EXPECT_EQ(camera.GetFar(), 1000.0f);
  EXPECT_EQ(camera.GetAspect(), 0.0f);
  // A negative extent means that no size was given yet, and any real viewport differs from it and
  // therefore counts as a change.
  EXPECT_EQ(camera.GetViewportWidth(), -1.0f);
  EXPECT_EQ(camera.GetViewportHeight(), -1.0f);
  EXPECT_FALSE(camera.IsViewChanged());
  EXPECT_FALSE(camera.IsProjectionChanged());
  EXPECT_FALSE(camera.AreLinksResolved());
  EXPECT_FALSE(camera.GetContainerLinkA());
  EXPECT_FALSE(camera.GetContainerLinkB());
}

TEST_F(CameraTest, ConventionFollowsTheConfigurationAndDefaultsToDirect3D) {
  // A record left alive by something else would decide the convention and hide the default, so the
  // test stops here in that case.
  ASSERT_EQ(JEX_Config::Instance(), nullptr);
  EXPECT_EQ(CurrentMatrixConvention(), JEX_MatrixConvention::Direct3D);
  UseConvention(JEX_MatrixConvention::OpenGL);
  EXPECT_EQ(CurrentMatrixConvention(), JEX_MatrixConvention::OpenGL);
  UseConvention(JEX_MatrixConvention::Direct3D);
  EXPECT_EQ(CurrentMatrixConvention(), JEX_MatrixConvention::Direct3D);
}

// The views worked out by hand from the rotation order (z, then x, then y, each pre-multiplying) and the
// translation; Direct3D takes +z for the translation and flips the third row, OpenGL negates x and y angles.
TEST_F(CameraTest, ViewMatrixInBothConventions) {
  // One pose with its expected view under both conventions, written as four rows of four.
  struct Case {
    JEX_Vector3 position;
    JEX_Vector3 rotation;
    float direct3D[16];
    float openGL[16];
  };
  // In the second case a turn of 90 degrees about z makes the first row (0, 1, 0), so the
  // translation (-1, 0, 0) for a camera at x = 1 comes out as (0, -1, 0) in elements 12 to 14. In
  // the third case the two conventions differ in the sign of element 6 alone.
  const Case cases[] = {
      {{1, 2, 3}, {0, 0, 0},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -2, 3, 1},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}},
      {{1, 0, 0}, {0, 0, 90},
       {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, -1, 0, 1},
       {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1}},
      {{0, 0, 0}, {90, 90, 0},
       {0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0, 1},
       {0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const JEX_MatrixConvention convention : {JEX_MatrixConvention::Direct3D, JEX_MatrixConvention::OpenGL}) {
    UseConvention(convention);
    for (const Case& c : cases) {
      // A fresh camera for each case, made after the convention was set, so no matrix from the
      // pass before can be mistaken for the new one.
      auto camera = UnitCamera();
      camera->SetPosition(c.position);
      camera->SetRotation(c.rotation);
      const std::string what = ConventionName(convention) + " view of case " + std::to_string(&c - cases);
      ExpectMatrixNear(camera->GetViewMatrix(),
                       convention == JEX_MatrixConvention::Direct3D ? c.direct3D : c.openGL, 1e-6f, what);
    }
  }
}

// The frustum of every aspect mode for a 16:9 and a wider viewport, in both conventions.
TEST_F(CameraTest, PerspectiveFrustumForEachAspectMode) {
  struct Case {
    float width, height;
    int32_t mode;
    Frustum expected;
  };
  const double wide = kWide;
  // Half extents for 1920 x 1080: the fixed-width mode gives 1.7778 by 0.5625, keep-width
  // multiplies the height by 16/9 as well and gives 1.7778 by 1, and cover reaches the same from
  // the height. At 1920 x 800 the ratio is 2.4, above 16/9, so cover falls back to the full width
  // and a half height of 1.7778 x 800 / 1920 = 0.7407.
  const Case cases[] = {
      // 1920 x 1080 is exactly 16:9: mode 2 keeps the vertical extent.
      {1920, 1080, kAspectFixedWidth, {-wide, wide, -1080.0 / 1920, 1080.0 / 1920}},
      {1920, 1080, kAspectKeepWidth, {-wide, wide, -wide * 1080 / 1920, wide * 1080 / 1920}},
      {1920, 1080, kAspectCover, {-1920.0 / 1080, 1920.0 / 1080, -1, 1}},
      // 1920 x 800 is wider than 16:9: mode 2 behaves as mode 1.
      {1920, 800, kAspectFixedWidth, {-wide, wide, -800.0 / 1920, 800.0 / 1920}},
      {1920, 800, kAspectKeepWidth, {-wide, wide, -wide * 800 / 1920, wide * 800 / 1920}},
      {1920, 800, kAspectCover, {-wide, wide, -wide * 800 / 1920, wide * 800 / 1920}},
      // An unknown mode is mode 2.
      {1920, 1080, 7, {-1920.0 / 1080, 1920.0 / 1080, -1, 1}},
  };
  for (const JEX_MatrixConvention convention : {JEX_MatrixConvention::Direct3D, JEX_MatrixConvention::OpenGL}) {
    UseConvention(convention);
    for (const Case& c : cases) {
      auto camera = UnitCamera();
      camera->SetViewportInsets(0, 0, 0, 0, c.mode);
      camera->SetViewportSize(c.width, c.height);
      const std::string what = ConventionName(convention) + " " + std::to_string(static_cast<int>(c.width)) + "x" +
                               std::to_string(static_cast<int>(c.height)) + " mode " + std::to_string(c.mode);
      // The 1.0 must equal the near plane set in UnitCamera, because every recovered bound scales
      // with it.
      ExpectFrustum(FrustumOf(camera->GetProjectionMatrix(), convention, 1.0), c.expected, what);
    }
  }
}

// Whole matrices for the 16:9 viewport in mode 2 (frustum +-16/9 by +-1, near 1, far 1000).
TEST_F(CameraTest, PerspectiveMatrixElementsInBothConventions) {
  // Direct3D maps depth to 0..1: at z = 1 the sum 1000/999 - 1000/999 is 0, and at z = 1000 it is
  // 1000, which divided by w = 1000 gives 1. OpenGL looks along -z and maps to -1..1: at z = -1
  // the sum 1001/999 - 2000/999 is -1 with w = 1. Element 11 carries the sign of z into w.
  const float direct3D[16] = {0.5625f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1000.0f / 999.0f, 1, 0, 0, -1000.0f / 999.0f, 0};
  const float openGL[16] = {0.5625f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1001.0f / 999.0f, -1, 0, 0, -2000.0f / 999.0f, 0};
  for (const JEX_MatrixConvention convention : {JEX_MatrixConvention::Direct3D, JEX_MatrixConvention::OpenGL}) {
    UseConvention(convention);
    auto camera = UnitCamera();
    camera->SetViewportSize(1920, 1080);
    ExpectMatrixNear(camera->GetProjectionMatrix(), convention == JEX_MatrixConvention::Direct3D ? direct3D : openGL,
                     1e-5f, ConventionName(convention));
  }
}

// Insets are pixels taken from the half extent of their own side. With 10 on a width of 1000, 490
// of 500 pixels remain, the factor 980/1000. The height is measured against the half width too:
// 240 / 500 = 480/1000.
TEST_F(CameraTest, InsetsCutTheFrustumPerSide) {
  UseConvention(JEX_MatrixConvention::Direct3D);
  const double wide = kWide;
  auto camera = UnitCamera();
  camera->SetViewportSize(1000, 500);
  camera->SetViewportInsets(10, 10, 10, 10, kAspectKeepWidth);
  ExpectFrustum(FrustumOf(camera->GetProjectionMatrix(), JEX_MatrixConvention::Direct3D, 1.0),
                {-wide * 980 / 1000, wide * 980 / 1000, -wide * 480 / 1000, wide * 480 / 1000}, "even insets");

  // Uneven insets shift the frustum off centre, each side by its own inset.
  UseConvention(JEX_MatrixConvention::OpenGL);
  // The first inset cuts the left side to 400 of 500 pixels and the fourth cuts the bottom to 200
  // of 500. The viewport's ratio of 2 is above 16/9, so cover acts as keep-width here. The new
  // insets are also what makes the camera rebuild under the convention just chosen.
  camera->SetViewportInsets(100, 0, 0, 50, kAspectCover);
  ExpectFrustum(FrustumOf(camera->GetProjectionMatrix(), JEX_MatrixConvention::OpenGL, 1.0),
                {-wide * 800 / 1000, wide, -wide * 400 / 1000, wide * 500 / 1000}, "uneven insets");
}

TEST_F(CameraTest, AspectIsTheWidePictureUnlessModeTwoKeepsTheHeight) {
  struct Case {
    float width, height;
    int32_t mode;
    float aspect;
  };
  // The camera's own aspect survives when cover mode meets a viewport no wider than 16:9, as with
  // 1920 x 1080 and 800 x 800. In the other rows it is overwritten by 16/9, also for cover at 1920
  // x 800.
  const Case cases[] = {
      {1920, 1080, kAspectFixedWidth, kWide}, {1920, 1080, kAspectKeepWidth, kWide},
      {1920, 800, kAspectCover, kWide},       {1920, 1080, kAspectCover, 1.25f},
      {800, 800, kAspectCover, 1.25f},
  };
  for (const Case& c : cases) {
    // The overwritten aspect is lost for good, so a shared camera would carry one case's result
    // into the next.
    auto camera = UnitCamera();
    camera->SetAspect(1.25f);
    camera->SetViewportInsets(0, 0, 0, 0, c.mode);
    camera->SetViewportSize(c.width, c.height);
    EXPECT_EQ(camera->GetAspect(), c.aspect) << c.width << "x" << c.height << " mode " << c.mode;
  }
}

TEST_F(CameraTest, OrthographicBoxIgnoresSizeAndInsets) {
  for (const JEX_MatrixConvention convention : {JEX_MatrixConvention::Direct3D, JEX_MatrixConvention::OpenGL}) {
    UseConvention(convention);
    auto camera = UnitCamera();
    camera->SetProjectionKind(kProjectionOrthographic);
    camera->RebuildMatrices();
    // Taken as a copy: the getter hands out a reference to the camera's own matrix, and a
    // reference would be compared with itself after the setters below.
    const JEX_Matrix4 first = camera->GetProjectionMatrix();
    camera->SetViewportSize(640, 480);
    camera->SetViewportInsets(5, 6, 7, 8, kAspectKeepWidth);
    const JEX_Matrix4& p = camera->GetProjectionMatrix();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(p.m[k], first.m[k]) << ConventionName(convention) << ", element " << k;

    // The box -400..400 x -225..225, depth 1..20000.
    EXPECT_FLOAT_EQ(p.m[0], 2.0f / 800.0f);
    EXPECT_FLOAT_EQ(p.m[5], 2.0f / 450.0f);
    EXPECT_EQ(p.m[12], 0.0f);
    EXPECT_EQ(p.m[13], 0.0f);
    EXPECT_EQ(p.m[15], 1.0f);
    JEX_Matrix4 box;
    if (convention == JEX_MatrixConvention::Direct3D) {
      // Near / (near - far), which puts depth 0 at the near plane; the OpenGL branch has (near +
      // far) / (near - far) instead, for a range from -1 to 1.
      EXPECT_FLOAT_EQ(p.m[14], 1.0f / (1.0f - 20000.0f));
      box.OrthoOffCenterLH(-400, 400, -225, 225, 1, 20000);
    } else {
      EXPECT_FLOAT_EQ(p.m[14], 20001.0f / (1.0f - 20000.0f));
      box.OrthoOffCenterGL(-400, 400, -225, 225, 1, 20000);
    }
    // The sign of the depth scale depends on the convention, so it is compared with the matrix
    // class's own box, and exactly, since both must come from the same arithmetic.
    EXPECT_EQ(p.m[10], box.m[10]);
  }
}

// With a kind that is neither perspective nor orthographic, a rebuild leaves the last projection
// in place instead of clearing it. The angle of 30 degrees makes a wrong rebuild visible: element
// 5 would go from 1 to about 3.73.
TEST_F(CameraTest, UnknownProjectionKindBuildsNothing) {
  auto camera = UnitCamera();
  camera->SetViewportSize(1920, 1080);
  const JEX_Matrix4 before = camera->GetProjectionMatrix();
  camera->SetProjectionKind(2);
  camera->SetFieldOfView(30.0f);
  camera->RebuildMatrices();
  for (int k = 0; k < 16; ++k) EXPECT_EQ(camera->GetProjectionMatrix().m[k], before.m[k]) << k;
}

// The product must be view times projection for row vectors. The pose turns about three axes and
// the viewport scales x by 0.5625 and y by 1.35, so the factors in the other order would give
// different numbers.
TEST_F(CameraTest, ViewProjectionAppliesTheViewFirst) {
  UseConvention(JEX_MatrixConvention::OpenGL);
  auto camera = UnitCamera();
  camera->SetViewportSize(1920, 800);
  camera->SetPosition({3, -2, 5});
  camera->SetRotation({10, 20, 30});
  const JEX_Vector3 point{1.5f, -0.5f, 2.0f};
  JEX_Vector3 viewed;
  TransformPoint(viewed, camera->GetViewMatrix(), point);
  JEX_Vector3 stepwise;
  TransformPoint(stepwise, camera->GetProjectionMatrix(), viewed);
  JEX_Vector3 combined;
  TransformPoint(combined, camera->GetViewProjectionMatrix(), point);
  EXPECT_NEAR(combined.x, stepwise.x, 1e-4f);
  EXPECT_NEAR(combined.y, stepwise.y, 1e-4f);
  EXPECT_NEAR(combined.z, stepwise.z, 1e-4f);
}

// A setter given the values the camera already holds does not rebuild: a matrix built under one convention
// survives a later call made under the other.
TEST_F(CameraTest, SettersRebuildOnlyOnChange) {
  UseConvention(JEX_MatrixConvention::OpenGL);
  auto camera = UnitCamera();
  camera->SetPosition({0, 0, 5});
  // OpenGL stores -z and Direct3D +z, so the sign of element 14 tells under which convention the
  // view was last built.
  EXPECT_EQ(camera->GetViewMatrix().m[14], -5.0f);
  UseConvention(JEX_MatrixConvention::Direct3D);
  camera->SetPosition({0, 0, 5});
  camera->SetRotation({0, 0, 0});
  EXPECT_EQ(camera->GetViewMatrix().m[14], -5.0f);
  // One changed component is enough: the view is rebuilt, now under Direct3D, and the sign flips.
  camera->SetPosition({0, 0, 6});
  EXPECT_EQ(camera->GetViewMatrix().m[14], 6.0f);

  UseConvention(JEX_MatrixConvention::OpenGL);
  camera->SetViewportSize(1920, 1080);
  // Element 11 plays the same part for the projection: -1 when built for OpenGL, 1 for Direct3D.
  EXPECT_EQ(camera->GetProjectionMatrix().m[11], -1.0f);
  UseConvention(JEX_MatrixConvention::Direct3D);
  camera->SetViewportSize(1920, 1080);
  // Zero insets and cover mode are what a new camera holds, so this call changes nothing; the next
  // one differs in its mode alone and does rebuild.
  camera->SetViewportInsets(0, 0, 0, 0, kAspectCover);
  EXPECT_EQ(camera->GetProjectionMatrix().m[11], -1.0f);
  camera->SetViewportInsets(0, 0, 0, 0, kAspectKeepWidth);
  EXPECT_EQ(camera->GetProjectionMatrix().m[11], 1.0f);
}

TEST_F(CameraTest, PropertyAddressesRaiseTheMatchingChangeMark) {
  JEX_Camera camera;
  struct Case {
    int32_t code;
    const float* field;
    uint32_t components;
    bool projection;
  };
  // Codes 9, 10 and 11 address single angles inside the rotation that code 7 covers whole. Their
  // order is not that of the fields: 9 is y and 10 is x.
  const Case cases[] = {
      {1, &camera.GetPosition().x, 3, false}, {7, &camera.GetRotation().x, 3, false},
      {10, &camera.GetRotation().x, 1, false}, {9, &camera.GetRotation().y, 1, false},
      {11, &camera.GetRotation().z, 1, false},
  };
  const JEX_PropertyAddress fieldOfView = camera.GetPropertyAddress(8);
  ASSERT_NE(fieldOfView.Field<float>(1), nullptr);
  EXPECT_EQ(fieldOfView.Components(), 1u);
  // Kept for comparison: position and rotation must raise a different mark, or moving the camera
  // would rebuild its projection and leave the view stale.
  uint8_t* projectionMark = fieldOfView.ChangeMark();
  ASSERT_NE(projectionMark, nullptr);

  for (const Case& c : cases) {
    const JEX_PropertyAddress address = camera.GetPropertyAddress(c.code);
    EXPECT_EQ(address.Field<float>(c.components), c.field) << c.code;
    EXPECT_EQ(address.Components(), c.components) << c.code;
    ASSERT_NE(address.ChangeMark(), nullptr) << c.code;
    EXPECT_NE(address.ChangeMark(), projectionMark) << c.code;
  }
  // Codes the camera does not animate answer with an empty address, which is how a binder learns
  // that there is nothing to write to.
  for (const int32_t code : {0, 2, 3, 6, 12, 18, 33, -1}) {
    const JEX_PropertyAddress none = camera.GetPropertyAddress(code);
    EXPECT_FALSE(none.HasField()) << code;
    EXPECT_EQ(none.ChangeMark(), nullptr) << code;
  }
}

// A channel writes the field and raises the mark; the camera rebuilds when the matrix is next asked for.
TEST_F(CameraTest, ChannelWritesAreBuiltLazily) {
  UseConvention(JEX_MatrixConvention::OpenGL);
  auto camera = UnitCamera();
  camera->SetViewportSize(1920, 1080);
  // Builds everything first, so that the changes seen below can come from the marks alone.
  camera->RebuildMatrices();

  const JEX_PropertyAddress position = camera->GetPropertyAddress(1);
  position.Field<float>(3)[2] = 4.0f;
  *position.ChangeMark() = 1;
  EXPECT_TRUE(camera->IsViewChanged());
  EXPECT_EQ(camera->GetViewMatrix().m[14], -4.0f);
  EXPECT_FALSE(camera->IsViewChanged());
  const JEX_Matrix4& projection = camera->GetProjectionMatrix();
  // The last row of the view times the third column of the projection: -4 x -1.002 plus 1 x
  // -2.002, about 2.006. The combined matrix thus follows the new position although the view
  // getter has already cleared the mark.
  EXPECT_FLOAT_EQ(camera->GetViewProjectionMatrix().m[14], -4.0f * projection.m[10] + projection.m[14]);

  const JEX_PropertyAddress fieldOfView = camera->GetPropertyAddress(8);
  *fieldOfView.Field<float>(1) = 60.0f;
  *fieldOfView.ChangeMark() = 1;
  // Element 5 is 1 / tan of half the angle, about 1.732 for 60 degrees, because cover mode at 16:9
  // adds no vertical factor.
  const float expectedM5 = static_cast<float>(1.0 / std::tan(30.0 * 3.14159265358979323846 / 180.0));
  EXPECT_NEAR(camera->GetProjectionMatrix().m[5], expectedM5, 1e-5f);
  EXPECT_FALSE(camera->IsProjectionChanged());

  // The combined getter rebuilds for either mark and clears both.
  const JEX_PropertyAddress rotationZ = camera->GetPropertyAddress(11);
  *rotationZ.Field<float>(1) = 90.0f;
  *rotationZ.ChangeMark() = 1;
  *fieldOfView.ChangeMark() = 1;
  // A turn of 90 degrees about z makes the view's first row (0, 1, 0, 0), so element 1 of the
  // product is the projection's element 5. Both new values have to be in use for this number to
  // appear.
  EXPECT_NEAR(camera->GetViewProjectionMatrix().m[1], expectedM5, 1e-5f);
  EXPECT_FALSE(camera->IsViewChanged());
  EXPECT_FALSE(camera->IsProjectionChanged());
  EXPECT_NEAR(camera->GetViewMatrix().m[1], 1.0f, 1e-6f);
}

// Double dispatch must end in the visitor's camera method, which the recorder notes as slot 24,
// with this very object and exactly once.
TEST_F(CameraTest, AcceptCallsVisitCamera) {
  auto camera = std::make_shared<JEX_Camera>();
  pomly_test::VisitRecorder recorder;
  camera->Accept(recorder);
  ASSERT_EQ(recorder.slots, std::vector<int>{24});
  EXPECT_EQ(recorder.objects[0], camera.get());
}

}  // namespace
