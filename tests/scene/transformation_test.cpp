// Transformations: composition of the local matrix with pivot, offsets and tilt, lazy rebuilding, animated fields.
#include "scene/transformation.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/visit_recorder.h"

namespace {

// Checks how JEX_TransformationFGL turns its fields into a 4x4 matrix and when it does so. Setters
// only store values. The dirty byte decides whether BuildMatrix computes again, after which it
// clears that byte and records in a second one whether the matrix was left unchanged.
// RebuildMatrix obeys the dirty byte but writes neither. Points are treated as rows multiplied
// from the left, so the translation sits in elements 12 to 14, and results are compared within
// this tolerance.
constexpr float kTolerance = 1e-5f;

// The point is taken by value, so the in-place transform changes only this copy and the caller's
// point can be used again.
JEX_Vector3 Apply(const JEX_Matrix4& m, JEX_Vector3 p) {
  TransformPointInPlace(p, m);
  return p;
}

void ExpectPoint(const JEX_Vector3& actual, const JEX_Vector3& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

// Elements are compared in storage order, four to a row. The expected lists below can therefore be
// read row by row, with the translation in the last one.
void ExpectMatrix(const JEX_Matrix4& actual, const float (&expected)[16], const std::string& what) {
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(actual.m[k], expected[k], kTolerance) << what << ", element " << k;
}

TEST(Transformation, TranslationAloneFillsTheTranslationRow) {
  JEX_TransformationFGL t;
  t.SetTranslation({1, 2, 3});
  // No SetDirty is needed before a first build, because a new transformation starts out dirty.
  const JEX_Matrix4* m = t.BuildMatrix();
  ASSERT_NE(m, nullptr);
  ExpectMatrix(*m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}, "translation (1, 2, 3)");
}

// The pivot field holds the negated centre: -1 stands for the centre (1, 0, 0). The point (2, 0,
// 0) moves to 1, is scaled to 2, and moves back by 1 to 3.
TEST(Transformation, PivotModeScalesAboutTheNegatedPivot) {
  JEX_TransformationFGL t;
  t.SetScale({2, 2, 2});
  t.SetPivot({-1, 0, 0});
  t.SetPivotMode(1);
  const JEX_Matrix4& m = *t.BuildMatrix();
  // Translate(+1) first, scaled rows, then row 3 += pivot.x x row 0: m12 = 1 - 2.
  ExpectMatrix(m, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, 0, 0, 1}, "pivot mode");
  ExpectPoint(Apply(m, {1, 0, 0}), {1, 0, 0}, "the pivot point stays");
  ExpectPoint(Apply(m, {2, 0, 0}), {3, 0, 0}, "one unit out becomes two");
}

// The point (2, 0, 0) moves to 1 and is scaled to 2, where pivot mode would give 3. The -2 in the
// translation row is the pivot after scaling.
TEST(Transformation, PivotWithoutPivotModeOnlyMovesFirst) {
  JEX_TransformationFGL t;
  t.SetScale({2, 2, 2});
  t.SetPivot({-1, 0, 0});
  const JEX_Matrix4& m = *t.BuildMatrix();
  // p + pivot, then scaled; no move back.
  ExpectMatrix(m, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -2, 0, 0, 1}, "pivot without mode");
}

// The point (2, 0, 0) becomes (1, 0, 0) relative to the centre, turns to (0, 1, 0), and moving
// back and translating give (1, 1, 5).
TEST(Transformation, PivotModeTurnsAboutTheCentre) {
  JEX_TransformationFGL t;
  t.SetRotation({0, 0, 90});
  t.SetPivot({-1, 0, 0});
  t.SetPivotMode(1);
  t.SetTranslation({0, 0, 5});
  const JEX_Matrix4& m = *t.BuildMatrix();
  // Rows of RotateZ(90): x -> y, y -> -x; translation row: t - pivot rotated back in: (1, 0, 5) + (-1) x (0, 1, 0).
  ExpectMatrix(m, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, -1, 5, 1}, "turn about (1, 0, 0)");
  ExpectPoint(Apply(m, {1, 0, 0}), {1, 0, 5}, "the centre only moves");
  ExpectPoint(Apply(m, {2, 0, 0}), {1, 1, 5}, "a point beside it turns round it");
}

// Where the point (1, 0, 0) or (0, 1, 0) ends up, worked out by hand from the order a point meets the steps:
// pivot, scale, rotation about z, y, x, tilt about x, then y, then translation plus offset.
struct OrderCase {
  const char* what;
  JEX_Vector3 rotation;
  // Summed with the rotation angle by angle before anything turns, so 45 and 45 about z act as a
  // single turn of 90.
  JEX_Vector3 rotationOffset;
  // Angles in degrees for two further turns, made after the whole rotation and before the
  // translation.
  float tiltX, tiltY;
  JEX_Vector3 translation;
  JEX_Vector3 offset;
  JEX_Vector3 point;
  JEX_Vector3 expected;
};

// The points are chosen so that a swapped order ends elsewhere. In the first case, turning about y
// takes (1, 0, 0) to (0, 0, -1), and turning about x then gives (0, 1, 0). With x first, the point
// would not move until the y turn and would end at (0, 0, -1).
TEST(Transformation, StepsApplyInTheirOrder) {
  const std::vector<OrderCase> cases = {
      {"y before x", {90, 90, 0}, {}, 0, 0, {}, {}, {1, 0, 0}, {0, 1, 0}},
      {"z before y", {0, 90, 90}, {}, 0, 0, {}, {}, {1, 0, 0}, {0, 1, 0}},
      {"rotation offset adds to the rotation", {0, 0, 45}, {0, 0, 45}, 0, 0, {}, {}, {1, 0, 0}, {0, 1, 0}},
      {"tilt after the rotation", {0, 0, 90}, {}, 90, 0, {}, {}, {1, 0, 0}, {0, 0, 1}},
      {"tilt x before tilt y", {}, {}, 90, 90, {}, {}, {0, 1, 0}, {1, 0, 0}},
      {"translation last", {0, 0, 90}, {}, 0, 0, {5, 0, 0}, {}, {1, 0, 0}, {5, 1, 0}},
      {"offset adds to the translation", {}, {}, 0, 0, {1, 2, 3}, {10, 20, 30}, {0, 0, 0}, {11, 22, 33}},
  };
  for (const OrderCase& c : cases) {
    // A new object for each case starts dirty and carries nothing over from the case before.
    JEX_TransformationFGL t;
    t.SetRotation(c.rotation);
    t.SetRotationOffset(c.rotationOffset);
    t.SetTilt(c.tiltX, c.tiltY);
    t.SetTranslation(c.translation);
    t.SetOffset(c.offset);
    ExpectPoint(Apply(*t.BuildMatrix(), c.point), c.expected, c.what);
  }
}

TEST(Transformation, BuildsOnlyWhenDirty) {
  JEX_TransformationFGL t;
  EXPECT_EQ(t.IsDirty(), 1);
  t.SetTranslation({1, 0, 0});
  const JEX_Matrix4* first = t.BuildMatrix();
  EXPECT_EQ(t.IsDirty(), 0);
  EXPECT_EQ(t.IsUnchanged(), 0);

  // A setter does not mark the matrix stale: the caller does, with SetDirty.
  t.SetTranslation({7, 0, 0});
  const JEX_Matrix4* second = t.BuildMatrix();
  // The same pointer is returned, so a caller that kept the earlier one sees later rebuilds
  // through it.
  EXPECT_EQ(second, first);
  EXPECT_EQ(t.IsUnchanged(), 1);
  EXPECT_FLOAT_EQ(second->m[12], 1.0f);

  // Only now does the stored 7 reach the matrix. Until this mark, BuildMatrix went on returning
  // the translation of 1.
  t.SetDirty(1);
  EXPECT_FLOAT_EQ(t.BuildMatrix()->m[12], 7.0f);
  EXPECT_EQ(t.IsUnchanged(), 0);
  EXPECT_EQ(t.IsDirty(), 0);
}

TEST(Transformation, RebuildLeavesTheBytesAlone) {
  JEX_TransformationFGL t;
  t.BuildMatrix();
  // The second build finds the object clean and sets the unchanged byte to 1. RebuildMatrix would
  // have to alter that value to be noticed below.
  t.BuildMatrix();
  ASSERT_EQ(t.IsUnchanged(), 1);

  t.SetTranslation({3, 0, 0});
  EXPECT_FLOAT_EQ(t.RebuildMatrix()->m[12], 0.0f) << "clean: nothing is rebuilt";
  t.SetDirty(1);
  EXPECT_FLOAT_EQ(t.RebuildMatrix()->m[12], 3.0f);
  // Because the dirty byte stays up, the next BuildMatrix still computes again and reports a
  // change.
  EXPECT_EQ(t.IsDirty(), 1);
  EXPECT_EQ(t.IsUnchanged(), 1);
}

TEST(Transformation, PropertyCodesReachTheFieldsAndTheDirtyByte) {
  JEX_TransformationFGL t;
  struct Expected {
    int32_t code;
    const float* field;
    uint32_t components;
  };
  // The expected values are addresses inside the object, so the test proves that a code gives
  // access to the field itself and not to a copy.
  const Expected table[] = {
      {1, &t.GetTranslation().x, 3}, {2, &t.GetRotation().x, 3}, {3, &t.GetScale().x, 3},
      {4, &t.GetPivot().x, 3},       {49, t.GetTilt(), 2},
  };
  for (const Expected& e : table) {
    const JEX_PropertyAddress address = t.GetPropertyAddress(e.code);
    EXPECT_EQ(address.Field<float>(e.components), e.field) << "code " << e.code;
    EXPECT_EQ(address.Components(), e.components) << "code " << e.code;
    EXPECT_EQ(address.ChangeMark(), t.GetDirtyAddress()) << "code " << e.code;
  }
  for (int32_t code : {0, 5, 6, 33, 48, 50, -1}) {
    const JEX_PropertyAddress address = t.GetPropertyAddress(code);
    EXPECT_FALSE(address.HasField()) << "code " << code;
    EXPECT_EQ(address.ChangeMark(), nullptr) << "code " << code;
  }
}

TEST(Transformation, AChannelWriteIsBuiltOnTheNextRequest) {
  JEX_TransformationFGL t;
  // Building first clears the dirty byte, so the later build depends on the mark raised through
  // the address.
  t.BuildMatrix();
  const JEX_PropertyAddress address = t.GetPropertyAddress(1);
  float* translation = address.Field<float>(3);
  ASSERT_NE(translation, nullptr);
  translation[0] = 4;
  translation[1] = 5;
  translation[2] = 6;
  *address.ChangeMark() = 1;
  const JEX_Matrix4& m = *t.BuildMatrix();
  EXPECT_FLOAT_EQ(m.m[12], 4.0f);
  EXPECT_FLOAT_EQ(m.m[13], 5.0f);
  EXPECT_FLOAT_EQ(m.m[14], 6.0f);
}

// Each field set here would show in the matrix if the reset missed it. A leftover pivot, for
// example, would move the translation row even with pivot mode off.
TEST(Transformation, ResetFieldsRestoresTheInitialPlacement) {
  JEX_TransformationFGL t;
  t.SetTranslation({1, 2, 3});
  t.SetRotation({10, 20, 30});
  t.SetScale({2, 3, 4});
  t.SetPivot({5, 5, 5});
  t.SetOffset({1, 1, 1});
  t.SetRotationOffset({9, 9, 9});
  t.SetTilt(7, 8);
  t.ResetFields();
  t.SetDirty(1);
  ExpectMatrix(*t.BuildMatrix(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "after reset");
  EXPECT_FLOAT_EQ(t.GetScale().y, 1.0f);
  EXPECT_FLOAT_EQ(t.GetTilt()[1], 0.0f);
}

TEST(Transformation, VisitedAsTransformation) {
  auto t = std::make_shared<JEX_TransformationFGL>();
  EXPECT_EQ(t->GetType(), JEX_TokenType::TRANSFORMATION_FGL);
  pomly_test::VisitRecorder recorder;
  t->Accept(recorder);
  EXPECT_EQ(recorder.slots, std::vector<int>{14});
  EXPECT_EQ(recorder.objects, std::vector<const void*>{t.get()});
  EXPECT_FALSE(t->IsFlagClear());
}

}  // namespace
