// Object record readers: the layout of every fixed record, functions, interactivity, controls and particles,
// and payloads that are short or disagree with themselves.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "scene/camera.h"
#include "scene/colour.h"
#include "scene/control_image.h"
#include "scene/control_text.h"
#include "scene/expert.h"
#include "scene/function_interactive.h"
#include "scene/functions.h"
#include "scene/light.h"
#include "scene/look_at.h"
#include "scene/mask.h"
#include "scene/material.h"
#include "scene/transformation.h"
#include "tests/loader/payload_builder.h"
#include "text/particle.h"

namespace loader_test {
namespace {

using T = JEX_TokenType;

void ExpectVec(const JEX_Vector3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// The three floats a property code of the object addresses.
void ExpectProperty(JEX_Base& object, int32_t code, float x, float y, float z) {
  // Three floats are asked for in one piece, so x, y and z must lie next to each other from the
  // address the code gives.
  const float* field = object.GetPropertyAddress(code).Field<float>(3);
  // A failed assertion leaves only this helper: a missing address is reported with its code and
  // not dereferenced, and the calling test goes on to its next check.
  ASSERT_NE(field, nullptr) << "property " << code;
  EXPECT_FLOAT_EQ(field[0], x) << "property " << code;
  EXPECT_FLOAT_EQ(field[1], y) << "property " << code;
  EXPECT_FLOAT_EQ(field[2], z) << "property " << code;
}

// Reads one float through its property code. A function that returns a value can't use the ASSERT
// macros, so a missing address yields -12345, which no record here holds, and the caller's
// comparison fails instead of crashing.
float PropertyValue(JEX_Base& object, int32_t code) {
  const float* field = object.GetPropertyAddress(code).Field<float>(1);
  return field != nullptr ? *field : -12345.0f;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and there is no tolerance. That
// suits matrices computed by the same code from the same inputs, not matrices worked out by hand.
bool SameMatrix(const JEX_Matrix4& a, const JEX_Matrix4& b) { return std::memcmp(a.m, b.m, sizeof(a.m)) == 0; }

// Field order is rotation, position, aspect, far, near, field of view, projection kind, then the
// two container ids. Far (500) precedes near (0.5), and the numbers differ so that a swapped pair
// shows up.
PayloadBuilder CameraRecord(int32_t projectionKind) {
  PayloadBuilder p;
  p.Vec3(10, 20, 30).Vec3(1, 2, -5).F32(1.5f).F32(500).F32(0.5f).F32(45).I32(projectionKind).U32(7).U32(9);
  return p;
}

class ObjectReaderTest : public ReaderTest {};

TEST_F(ObjectReaderTest, CameraTakesItsFieldsLinksSecondIdFirstAndBuildsItsMatrices) {
  for (int32_t kind : {kProjectionOrthographic, kProjectionPerspective}) {
    SCOPED_TRACE(kind);
    const PayloadBuilder record = CameraRecord(kind);
    // Two vectors (24) + four floats (16) + the kind (4) + two ids (8) = 52 bytes, the size the
    // short-record test below uses for cameras too.
    ASSERT_EQ(record.Size(), 52u);
    auto camera = DispatchAs<JEX_Camera>(T::CAMERA_FGL, record.Bytes());
    // DispatchAs gives null both when the reader yields nothing and when it yields an object of
    // another class, so this one check covers both.
    ASSERT_NE(camera, nullptr);
    ExpectVec(camera->GetRotation(), 10, 20, 30);
    ExpectVec(camera->GetPosition(), 1, 2, -5);
    EXPECT_FLOAT_EQ(camera->GetFar(), 500.0f);
    EXPECT_FLOAT_EQ(camera->GetNear(), 0.5f);
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 45.0f);
    EXPECT_EQ(camera->GetProjectionKind(), kind);
    // The record gives the second container's id first.
    EXPECT_EQ(camera->GetContainerIdA(), 9u);
    EXPECT_EQ(camera->GetContainerIdB(), 7u);
    // Reading leaves plain ids behind. They become links to containers only during scene assembly,
    // when the containers exist.
    EXPECT_FALSE(camera->AreLinksResolved());

    // The matrices are those of a camera with the same fields, built once they were all set.
    JEX_Camera expected;
    expected.SetRotation({10, 20, 30});
    expected.SetPosition({1, 2, -5});
    expected.SetAspect(1.5f);
    expected.SetFar(500);
    expected.SetNear(0.5f);
    expected.SetFieldOfView(45);
    expected.SetProjectionKind(kind);
    expected.RebuildMatrices();
    EXPECT_TRUE(SameMatrix(camera->GetProjectionMatrix(), expected.GetProjectionMatrix()));
    // The perspective build may replace the record's aspect by the viewport's; the orthographic box keeps it.
    EXPECT_FLOAT_EQ(camera->GetAspect(), expected.GetAspect());
    if (kind == kProjectionOrthographic) {
      EXPECT_FLOAT_EQ(camera->GetAspect(), 1.5f);
    }
    EXPECT_TRUE(SameMatrix(camera->GetViewProjectionMatrix(), expected.GetViewProjectionMatrix()));
  }
  // Inside the loop each camera is compared with one of its own kind, which would pass even if the
  // kind had no effect on the matrix. Comparing the two kinds with each other rules that out.
  auto ortho = DispatchAs<JEX_Camera>(T::CAMERA_FGL, CameraRecord(kProjectionOrthographic).Bytes());
  auto perspective = DispatchAs<JEX_Camera>(T::CAMERA_FGL, CameraRecord(kProjectionPerspective).Bytes());
  EXPECT_FALSE(SameMatrix(ortho->GetProjectionMatrix(), perspective->GetProjectionMatrix()));
}

TEST_F(ObjectReaderTest, LightsPlaceTheirVectorsByPropertyAndLinkSecondIdFirst) {
  PayloadBuilder infinite;
  infinite.Vec3(0.1f, 0.2f, 0.3f).Vec3(1, 2, 3).Vec3(4, 5, 6).U32(7).U32(9);
  // Three vectors (36) and two ids (8) make 44 bytes.
  ASSERT_EQ(infinite.Size(), 44u);
  auto inf = DispatchAs<JEX_InfiniteLightF>(T::INFINITELIGHT_F, infinite.Bytes());
  ASSERT_NE(inf, nullptr);
  ExpectVec(inf->GetLightF()->GetColor()->GetRGB(), 0.1f, 0.2f, 0.3f);
  // The vector right after the colour is property 1 and the next one property 2. The spot light
  // below stores these two the other way round.
  ExpectProperty(*inf, 1, 1, 2, 3);
  ExpectProperty(*inf, 2, 4, 5, 6);
  EXPECT_EQ(inf->GetContainerIdA(), 9u);
  EXPECT_EQ(inf->GetContainerIdB(), 7u);
  EXPECT_FALSE(inf->AreLinksResolved());

  PayloadBuilder local;
  local.Vec3(1, 0.5f, 0).Vec3(-1, -2, -3).U32(7).U32(9);
  // A local light has one vector besides its colour: 12 + 12 + 8 = 32 bytes.
  ASSERT_EQ(local.Size(), 32u);
  auto loc = DispatchAs<JEX_LocalLightF>(T::LOCALLIGHT_F, local.Bytes());
  ASSERT_NE(loc, nullptr);
  ExpectVec(loc->GetLightF()->GetColor()->GetRGB(), 1, 0.5f, 0);
  ExpectProperty(*loc, 1, -1, -2, -3);
  EXPECT_EQ(loc->GetContainerIdA(), 9u);
  EXPECT_EQ(loc->GetContainerIdB(), 7u);

  // The spot record gives direction (property 2) before position (property 1), then properties 17 and 16.
  PayloadBuilder spot;
  spot.Vec3(0.5f, 0.5f, 0.5f).Vec3(0, 0, -1).Vec3(3, 4, 5).F32(30).F32(12).U32(7).U32(9);
  // 36 bytes of vectors, 8 of floats and 8 of ids give 52, the same as a camera record. Size can't
  // tell the two apart; the token type passed to the dispatcher does.
  ASSERT_EQ(spot.Size(), 52u);
  auto sp = DispatchAs<JEX_SpotLightF>(T::SPOTLIGHT_F, spot.Bytes());
  ASSERT_NE(sp, nullptr);
  ExpectProperty(*sp, 2, 0, 0, -1);
  ExpectProperty(*sp, 1, 3, 4, 5);
  // The first float after the vectors (30) belongs to property 17 and the second (12) to property
  // 16, so record order runs against code order here as well.
  EXPECT_FLOAT_EQ(PropertyValue(*sp, 17), 30.0f);
  EXPECT_FLOAT_EQ(PropertyValue(*sp, 16), 12.0f);
  EXPECT_EQ(sp->GetContainerIdA(), 9u);
  EXPECT_EQ(sp->GetContainerIdB(), 7u);
  EXPECT_FALSE(sp->AreLinksResolved());
}

TEST_F(ObjectReaderTest, MaterialColourAndTransformationTakeTheirVectorsInRecordOrder) {
  PayloadBuilder material;
  // The order is colour, ambient, emissive, specular, alpha, shininess. Each vector has its own
  // value, so reading specular before emissive would fail the checks below.
  material.Vec3(1, 0, 0).Vec3(0, 1, 0).Vec3(0, 0, 1).Vec3(0.5f, 0.5f, 0.5f).F32(0.25f).F32(0.75f);
  ASSERT_EQ(material.Size(), 56u);
  auto m = DispatchAs<JEX_MaterialF>(T::MATERIAL_F, material.Bytes());
  ASSERT_NE(m, nullptr);
  ExpectVec(m->GetRGB(), 1, 0, 0);
  ExpectVec(m->GetAmbient(), 0, 1, 0);
  ExpectVec(m->GetEmissive(), 0, 0, 1);
  ExpectVec(m->GetSpecular(), 0.5f, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(m->GetAlpha(), 0.25f);
  EXPECT_FLOAT_EQ(m->GetShininess(), 0.75f);

  PayloadBuilder colour;
  colour.Vec3(0.1f, 0.2f, 0.3f).F32(0.4f);
  auto c = DispatchAs<JEX_ColorF>(T::COLOR_F, colour.Bytes());
  ASSERT_NE(c, nullptr);
  // The 16-byte record splits into three floats under property 12 and a single one under property
  // 6.
  ExpectProperty(*c, 12, 0.1f, 0.2f, 0.3f);
  EXPECT_FLOAT_EQ(PropertyValue(*c, 6), 0.4f);

  PayloadBuilder transformation;
  transformation.Vec3(1, 2, 3).Vec3(90, 0, 45).Vec3(2, 2, 2).Vec3(-1, -1, 0);
  auto t = DispatchAs<JEX_TransformationFGL>(T::TRANSFORMATION_FGL, transformation.Bytes());
  ASSERT_NE(t, nullptr);
  // Here the record order and the codes agree: the four vectors are properties 1 to 4.
  ExpectProperty(*t, 1, 1, 2, 3);
  ExpectProperty(*t, 2, 90, 0, 45);
  ExpectProperty(*t, 3, 2, 2, 2);
  ExpectProperty(*t, 4, -1, -1, 0);
}

TEST_F(ObjectReaderTest, ExpertLookAtAndWindowMaskFields) {
  PayloadBuilder expert;
  // The fields are packed without padding: the first 32-bit value starts at offset 1, the next
  // ones at 7, 11 and 15, and the last two bytes are 19 and 20. A reader that aligned them would
  // go wrong from the second field on.
  expert.U8(1).U32(4).U8(1).U8(0).U32(1).F32(2.5f).U32(7).U8(0).U8(1);
  ASSERT_EQ(expert.Size(), 21u);
  auto e = DispatchAs<JEX_Expert>(T::EXPERT, expert.Bytes());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->twoSided, 1);
  EXPECT_EQ(e->blendMode, 4);
  EXPECT_EQ(e->twoSidedLighting, 1);
  EXPECT_EQ(e->smoothShading, 0);
  EXPECT_EQ(e->polygonMode, 1);
  EXPECT_FLOAT_EQ(e->lineWidth, 2.5f);
  EXPECT_EQ(e->winding, 7);
  EXPECT_EQ(e->depthWrites, 0);
  EXPECT_EQ(e->lastFlag, 1);

  // Both bytes widen with their sign.
  PayloadBuilder lookAt;
  // -2 is stored as the byte 0xFE; widened without its sign it would come back as 254.
  lookAt.I8(1).I8(-2);
  auto l = DispatchAs<JEX_LookAt>(T::LOOKAT, lookAt.Bytes());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetMode(), 1);
  EXPECT_EQ(l->GetAxis(), -2);

  PayloadBuilder mask;
  // Height comes before width: the third float, 30, is the height and the fourth, 40, the width.
  mask.F32(10).F32(20).F32(30).F32(40).U32(1234);
  auto w = DispatchAs<JEX_WindowMask_F>(T::WINDOWMASK_F, mask.Bytes());
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->GetLeft(), 10);
  EXPECT_FLOAT_EQ(w->GetTop(), 20);
  EXPECT_FLOAT_EQ(w->GetHeight(), 30);
  EXPECT_FLOAT_EQ(w->GetWidth(), 40);
  EXPECT_EQ(w->GetContainerId(), 1234u);
  // The reader leaves this off. A mask attached to a container reports true once its scene is
  // assembled.
  EXPECT_FALSE(w->IsTopDown());
}

// The value a function object holds, as a float whatever its type.
float FunctionValue(const std::shared_ptr<JEX_Base>& object) {
  // Tries the three value types in turn, since the base class alone doesn't tell which one an
  // object holds. A null object fails all three casts and ends in the failure below.
  if (auto f = std::dynamic_pointer_cast<JEX_ValueFunc<float>>(object)) return f->GetValue();
  if (auto f = std::dynamic_pointer_cast<JEX_ValueFunc<uint8_t>>(object)) return f->GetValue();
  if (auto f = std::dynamic_pointer_cast<JEX_ValueFunc<int32_t>>(object)) return static_cast<float>(f->GetValue());
  // Records the failure without stopping the test. The -1 returned next matches no expected value
  // in the cases.
  ADD_FAILURE() << "not a function object";
  return -1;
}

TEST_F(ObjectReaderTest, FunctionRecordsHoldTheirOneValue) {
  struct Case {
    T type;
    std::vector<uint8_t> payload;
    float value;
  };
  // Alpha is the one value here that changes on reading: 0.002 is kept, while 0.001 and -0.5
  // become 0. The negative character advance and camera index show that other functions keep
  // values below zero.
  const Case cases[] = {
      {T::ALPHAFUNC, PayloadBuilder().F32(0.5f).Bytes(), 0.5f},
      {T::ALPHAFUNC, PayloadBuilder().F32(0.002f).Bytes(), 0.002f},
      {T::ALPHAFUNC, PayloadBuilder().F32(0.001f).Bytes(), 0.0f},
      {T::ALPHAFUNC, PayloadBuilder().F32(-0.5f).Bytes(), 0.0f},
      {T::CLIPPERVALUEFUNC, PayloadBuilder().U8(0x21).Bytes(), 0x21},
      {T::ZSORTOFFFUNC, PayloadBuilder().U8(1).Bytes(), 1},
      {T::ACTIVEFUNC, PayloadBuilder().U8(0).Bytes(), 0},
      {T::CHARADVANCEFUNC, PayloadBuilder().F32(-0.125f).Bytes(), -0.125f},
      {T::MASKINVERTFUNC, PayloadBuilder().U8(1).Bytes(), 1},
      {T::ACTIVE_CAMERA_INDEX_FUNC, PayloadBuilder().I32(-3).Bytes(), -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    std::shared_ptr<JEX_Base> object = Dispatch(c.type, c.payload);
    ASSERT_NE(object, nullptr);
    // Several functions share a value type, so a right value alone would not show that the right
    // kind of object was made.
    EXPECT_EQ(object->GetType(), c.type);
    EXPECT_FLOAT_EQ(FunctionValue(object), c.value);
  }

  // The mask function stands apart from the table because its record has a second byte: the value
  // first, then the mode.
  auto mask = DispatchAs<JEX_MaskFunc>(T::MASKFUNC, PayloadBuilder().U8(2).U8(5).Bytes());
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetValue(), 2);
  EXPECT_EQ(mask->GetMode(), 5);
}

TEST_F(ObjectReaderTest, FixedRecordsOneByteShortYieldNothingWithoutWipingTheCache) {
  struct Case {
    T type;
    size_t size;
  };
  const Case cases[] = {
      {T::CAMERA_FGL, 52},     {T::INFINITELIGHT_F, 44}, {T::LOCALLIGHT_F, 32},    {T::SPOTLIGHT_F, 52},
      {T::MATERIAL_F, 56},     {T::COLOR_F, 16},         {T::TRANSFORMATION_FGL, 48}, {T::EXPERT, 21},
      {T::LOOKAT, 2},          {T::WINDOWMASK_F, 20},    {T::ALPHAFUNC, 4},        {T::MASKFUNC, 2},
      {T::CLIPPERVALUEFUNC, 1}, {T::ZSORTOFFFUNC, 1},    {T::ACTIVEFUNC, 1},       {T::CHARADVANCEFUNC, 4},
      {T::MASKINVERTFUNC, 1},  {T::ACTIVE_CAMERA_INDEX_FUNC, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const std::vector<uint8_t> whole(c.size, 0);
    // Loading a payload of exactly this size proves the number in the table, so the failure one
    // byte below it can only come from the missing byte.
    EXPECT_NE(Dispatch(c.type, whole), nullptr);
    // One byte less than a one-byte record is an empty payload, which is not tried here.
    if (c.size > 1) {
      EXPECT_EQ(Dispatch(c.type, std::vector<uint8_t>(c.size - 1, 0)), nullptr);
    }
  }
  // A fixed record that is too short costs only its own object; the store keeps its sentinel
  // through all the cases. Damaged particle tables further down do wipe it.
  EXPECT_FALSE(Wiped());
}

TEST_F(ObjectReaderTest, InteractiveFunctionIsEnabledOnlyWithAScript) {
  // Each text is an int32 byte count followed by the bytes, so "button" is a 6 and six characters.
  auto withScript = DispatchAs<JEX_InteractiveFunc>(
      T::INTERACTIVE_FUNCTION, PayloadBuilder().Text("button").Text("print('hi')").Bytes());
  ASSERT_NE(withScript, nullptr);
  EXPECT_EQ(withScript->GetName(), "button");
  EXPECT_EQ(withScript->GetScript(), "print('hi')");
  EXPECT_TRUE(withScript->IsEnabled());

  // A count of 0 is followed by no bytes: the script's count comes right after.
  auto noName = DispatchAs<JEX_InteractiveFunc>(T::INTERACTIVE_FUNCTION,
                                                PayloadBuilder().I32(0).Text("go()").Bytes());
  ASSERT_NE(noName, nullptr);
  EXPECT_EQ(noName->GetName(), "");
  EXPECT_EQ(noName->GetScript(), "go()");

  // A name without a script still yields an object; it is merely disabled.
  auto noScript =
      DispatchAs<JEX_InteractiveFunc>(T::INTERACTIVE_FUNCTION, PayloadBuilder().Text("label").I32(0).Bytes());
  ASSERT_NE(noScript, nullptr);
  EXPECT_FALSE(noScript->IsEnabled());
}

TEST_F(ObjectReaderTest, ControlsReadNameValueAndTargetAndWaitInTheBuildsList) {
  // The counts of wide texts are in bytes, not characters: "headline" is 8 units and so has a
  // count of 16.
  auto text = DispatchAs<JEX_ControlText>(
      T::CONTROLTEXT, PayloadBuilder().WideText(u"headline").WideText(u"Hello \u00e9").I32(4242).Bytes());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetControlName(), u"headline");
  EXPECT_EQ(text->GetInitialValue(), u"Hello \u00e9");
  EXPECT_EQ(text->GetTargetId(), 4242u);

  // An empty name still reads the value and the target.
  auto image =
      DispatchAs<JEX_ControlImage>(T::CONTROLIMAGE, PayloadBuilder().I32(0).WideText(u"logo.png").I32(77).Bytes());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetControlName(), u"");
  EXPECT_EQ(image->GetInitialValue(), u"logo.png");
  EXPECT_EQ(image->GetTargetId(), 77u);

  // The list holds the very objects returned above, in the order they were read. The size is
  // asserted first because the next lines index into it.
  ASSERT_EQ(Context().Controls().size(), 2u);
  EXPECT_EQ(Context().Controls()[0], text);
  EXPECT_EQ(Context().Controls()[1], image);

  // A control whose payload ends before its target id is dropped, and does not wait for a target either.
  EXPECT_EQ(Dispatch(T::CONTROLTEXT, PayloadBuilder().WideText(u"x").I32(0).Cut(0)), nullptr);
  // Cut(0) removes nothing; that payload is short because no target id was ever added to it.
  EXPECT_EQ(Context().Controls().size(), 2u);
}

// A particle record with distinct values in every field: property p holds p, setting s holds 1000 + s.
PayloadBuilder ParticleRecord(const PayloadBuilder& tables) {
  PayloadBuilder p;
  // Property 110 comes before 109 in the record, so the values can't be written in one run of
  // codes.
  p.I32(106).F32(107).F32(108).F32(110).F32(109);
  for (int code = 111; code <= 115; ++code) p.F32(static_cast<float>(code));
  // The tables sit in the middle of the record. Everything after them moves with their length, so
  // the later fields read correctly only if the reader consumes exactly the table bytes.
  p.I32(1001).Raw(tables.Bytes());
  p.F32(116).F32(117).I32(1002);
  for (int code = 118; code <= 128; ++code) p.F32(static_cast<float>(code));
  p.I32(1003);
  for (int code = 129; code <= 136; ++code) p.F32(static_cast<float>(code));
  for (int s = 1004; s <= 1008; ++s) p.I32(s);
  for (int code = 137; code <= 140; ++code) p.F32(static_cast<float>(code));
  return p;
}

TEST_F(ObjectReaderTest, ParticleTakesEveryParameterSettingAndTable) {
  PayloadBuilder tables;
  // The first block has a count of 8 for its two floats, the second a count of 4: both fill only
  // the start of their tables.
  tables.FloatBlock({0.25f, 0.75f}).ByteBlock({10, 20, 30, 40});
  auto particle = DispatchAs<JEX_Particle>(T::PARTICLE, ParticleRecord(tables).Bytes());
  ASSERT_NE(particle, nullptr);
  // The first field is an int32, so it is checked through the parameters and not with
  // PropertyValue, which reads floats.
  EXPECT_EQ(particle->Parameters().count, 106);
  for (int code = 107; code <= 140; ++code) EXPECT_FLOAT_EQ(PropertyValue(*particle, code), code) << code;
  const JEX_ParticleSettings& s = particle->Settings();
  EXPECT_EQ(s.alignToMotion, 1001);
  EXPECT_EQ(s.emitterShape, 1002);
  EXPECT_EQ(s.radialDirection, 1003);
  EXPECT_EQ(s.worldSpace, 1004);
  EXPECT_EQ(s.billboard, 1005);
  EXPECT_EQ(s.depthSort, 1006);
  EXPECT_EQ(s.noDepthWrite, 1007);
  EXPECT_EQ(s.vertexArray, 1008);

  const auto& alpha = particle->GetAlphaTable();
  EXPECT_FLOAT_EQ(alpha[0], 0.25f);
  EXPECT_FLOAT_EQ(alpha[1], 0.75f);
  // Entries the record doesn't supply must be zero up to the end of the table. The assertion stops
  // at the first wrong one instead of reporting hundreds.
  for (size_t i = 2; i < alpha.size(); ++i) ASSERT_EQ(alpha[i], 0.0f) << i;
  const auto& colour = particle->GetColourTable();
  EXPECT_EQ(colour[0], 10);
  EXPECT_EQ(colour[3], 40);
  EXPECT_EQ(colour[4], 0);
}

TEST_F(ObjectReaderTest, ParticleTablesWithoutBytesAreAbsent) {
  // A count of 0 or below is followed by nothing: the second count comes right after the first.
  for (int32_t absent : {0, -8}) {
    PayloadBuilder tables;
    // -8 must not be taken as an unsigned length, which would be about four billion, nor move the
    // read position backwards.
    tables.I32(absent).I32(absent);
    auto particle = DispatchAs<JEX_Particle>(T::PARTICLE, ParticleRecord(tables).Bytes());
    ASSERT_NE(particle, nullptr) << absent;
    // Property 116 is the first field after the tables and the last setting lies far behind it;
    // both are right only if nothing but the two counts was consumed.
    EXPECT_FLOAT_EQ(PropertyValue(*particle, 116), 116.0f);
    EXPECT_EQ(particle->Settings().vertexArray, 1008);
    EXPECT_EQ(particle->GetAlphaTable()[0], 0.0f);
  }
  // Whole tables fit exactly.
  PayloadBuilder full;
  // 2052 bytes are 513 floats. Both blocks sit exactly at their limit, one step below the sizes
  // the next test expects to be refused.
  full.ByteBlock(std::vector<uint8_t>(2052, 0)).ByteBlock(std::vector<uint8_t>(3075, 7));
  auto particle = DispatchAs<JEX_Particle>(T::PARTICLE, ParticleRecord(full).Bytes());
  ASSERT_NE(particle, nullptr);
  EXPECT_EQ(particle->GetColourTable()[3074], 7);
  EXPECT_FALSE(Wiped());
}

TEST_F(ObjectReaderTest, ParticleTableLargerThanItsTableOrThePayloadIsDamage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  };
  PayloadBuilder alphaTooLarge;
  // 2056 is one float above the limit. All its bytes are present, so the refusal comes from the
  // table's size and not from the end of the payload; the same holds for the 3076 bytes below.
  alphaTooLarge.ByteBlock(std::vector<uint8_t>(2056, 0)).I32(0);
  PayloadBuilder colourTooLarge;
  colourTooLarge.I32(0).ByteBlock(std::vector<uint8_t>(3076, 0));
  PayloadBuilder record;
  record.I32(106).F32(1).F32(2).F32(3).F32(4);
  for (int i = 0; i < 5; ++i) record.F32(0);
  // 400 is well within the 2052 allowed, so this case reaches the other check, the one against the
  // bytes left in the payload.
  record.I32(0).I32(400).F32(1);  // a table of 400 bytes with 4 present
  const Case cases[] = {
      {"alpha table above 2052 bytes", ParticleRecord(alphaTooLarge).Bytes()},
      {"colour table above 3075 bytes", ParticleRecord(colourTooLarge).Bytes()},
      {"table past the payload", record.Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case wipes the store and its sentinel with it. Without a fresh store, the second and
    // third cases would pass on the first one's wipe.
    RenewStore();
    EXPECT_EQ(Dispatch(T::PARTICLE, c.payload), nullptr);
    EXPECT_TRUE(Wiped());
  }
}

}  // namespace
}  // namespace loader_test
