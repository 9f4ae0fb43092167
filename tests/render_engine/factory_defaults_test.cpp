// The object factory against the loader: the loader makes its scene objects itself, with each class's default
// constructor, and then stores what the record carries. Every object the factory makes must therefore start out
// as that default: the same type, the same animatable fields and the values the factory table gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "render/engine/factory_fgl.h"
#include "scene/camera.h"
#include "scene/channel_interpolate.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/director.h"
#include "scene/expert.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/property_address.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "scene/transformation.h"

namespace {

// Property codes run below 128 in every class.
constexpr int32_t kLastPropertyCode = 127;

// Bytes in one component of a field of this kind. FieldBytes multiplies it by the component count,
// so a kind added to the enum needs a case here and in the switch there.
size_t ElementSize(JEX_PropertyKind kind) {
  switch (kind) {
    case JEX_PropertyKind::Float:
    case JEX_PropertyKind::Int:
    case JEX_PropertyKind::Unsigned:
      return 4;
    case JEX_PropertyKind::UInt16:
      return 2;
    case JEX_PropertyKind::Byte:
      return 1;
    case JEX_PropertyKind::None:
      break;
  }
  // Reached for None: a size of zero makes FieldBytes append nothing after its prefix.
  return 0;
}

// The bytes of the field a property code names, with its kind and count in front; empty for no field.
std::string FieldBytes(JEX_Base& object, int32_t code) {
  const JEX_PropertyAddress address = object.GetPropertyAddress(code);
  // Two objects that both lack the field compare equal, while one that has it differs from one
  // that lacks it, because the prefix built below is never empty.
  if (!address.HasField()) return {};
  // The prefix keeps fields of different shape apart when their bytes agree: a float 0.0 and an
  // integer 0 are both four zero bytes, and only the kind number in front tells them apart.
  std::string bytes = std::to_string(static_cast<int>(address.Kind())) + "x" + std::to_string(address.Components());
  const void* field = nullptr;
  // The field is asked for with the C++ type that belongs to its kind and with its full component
  // count, so the pointer covers all the bytes copied below.
  switch (address.Kind()) {
    case JEX_PropertyKind::Float:
      field = address.Field<float>(address.Components());
      break;
    case JEX_PropertyKind::Int:
      field = address.Field<int32_t>(address.Components());
      break;
    case JEX_PropertyKind::Unsigned:
      field = address.Field<uint32_t>(address.Components());
      break;
    case JEX_PropertyKind::UInt16:
      field = address.Field<uint16_t>(address.Components());
      break;
    case JEX_PropertyKind::Byte:
      field = address.Field<uint8_t>(address.Components());
      break;
    case JEX_PropertyKind::None:
      break;
  }
  // Raw bytes are copied, not values: three floats add 12 bytes. The comparison is therefore
  // stricter than ==, since 0.0 and -0.0 differ, while two NaNs with the same bits match.
  bytes.append(static_cast<const char*>(field), ElementSize(address.Kind()) * address.Components());
  return bytes;
}

// One row of the comparison: a name for failure messages and two ways to make the same class. Both
// return the base pointer, so one loop can handle all classes.
struct Maker {
  const char* what;
  std::function<std::shared_ptr<JEX_Base>(JEX_FactoryFGL&)> factory;
  std::function<std::shared_ptr<JEX_Base>()> loader;
};

// Gives a function rather than an object, so nothing is made until the loop calls it. T must have
// a default constructor and derive from JEX_Base.
template <typename T>
std::function<std::shared_ptr<JEX_Base>()> Default() {
  return [] { return std::make_shared<T>(); };
}

TEST(FactoryDefaults, EveryMakerStartsWhereTheLoaderStarts) {
  // Each factory entry wraps its result in std::shared_ptr<JEX_Base>, so that the makers' own
  // return types need not agree. A class missing from this table is not compared; the channel
  // makers are checked in the next test instead.
  const Maker makers[] = {
      {"scene", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateScene()); }, Default<JEX_Scene>()},
      {"container", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateContainer()); },
       Default<JEX_Container>()},
      {"material", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateMaterial()); },
       Default<JEX_MaterialF>()},
      {"colour", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateColor()); },
       Default<JEX_ColorF>()},
      {"transformation", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateTransformation()); },
       Default<JEX_TransformationFGL>()},
      {"infinite light", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateInfiniteLight()); },
       Default<JEX_InfiniteLightF>()},
      {"local light", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateLocalLight()); },
       Default<JEX_LocalLightF>()},
      {"spot light", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateSpotLight()); },
       Default<JEX_SpotLightF>()},
      {"texture", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateTexture()); },
       Default<JEX_TextureF>()},
      {"image", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateImage()); }, Default<JEX_Image>()},
      {"camera", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateCamera()); },
       Default<JEX_Camera>()},
      {"geometry", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateGeometry()); },
       Default<JEX_GeometryFGL>()},
      {"expert", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateExpert()); },
       Default<JEX_Expert>()},
      {"mask function", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateMaskFunc()); },
       Default<JEX_MaskFunc>()},
      {"alpha function", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateAlphaFunc()); },
       Default<JEX_AlphaFunc>()},
      {"z-sort-off function", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateZSortOffFunc()); },
       Default<JEX_ZSortOffFunc>()},
      {"director", [](JEX_FactoryFGL& f) { return std::shared_ptr<JEX_Base>(f.CreateDirector()); },
       Default<JEX_DirectorF>()},
  };
  JEX_FactoryFGL factory;
  for (const Maker& maker : makers) {
    std::shared_ptr<JEX_Base> made = maker.factory(factory);
    std::shared_ptr<JEX_Base> loaded = maker.loader();
    // Stops the test here, because the next lines dereference the pointer. The loader's object
    // needs no such check: make_shared throws rather than return null.
    ASSERT_NE(made, nullptr) << maker.what;
    EXPECT_EQ(made->GetType(), loaded->GetType()) << maker.what;
    // The end is included, so 128 codes are tried for each class. Codes that a class does not use
    // give two empty strings and pass, which spares the test a list of codes per class.
    for (int32_t code = 0; code <= kLastPropertyCode; ++code) {
      EXPECT_EQ(FieldBytes(*made, code), FieldBytes(*loaded, code)) << maker.what << ", property " << code;
    }
  }
}

// The values the factory table names, which the loader's defaults must also hold.
TEST(FactoryDefaults, TheTableValuesAreTheDefaults) {
  JEX_FactoryFGL factory;
  // Runs the same checks on a factory-made object and a default-made one. The first is converted
  // to shared_ptr<JEX_ColorF> because both elements of the braced list must have one type.
  for (const auto& colour : {std::shared_ptr<JEX_ColorF>(factory.CreateColor()), std::make_shared<JEX_ColorF>()}) {
    EXPECT_EQ(colour->GetRGB().x, 0.0f);
    EXPECT_EQ(colour->GetRGB().y, 0.0f);
    EXPECT_EQ(colour->GetRGB().z, 0.0f);
    EXPECT_EQ(colour->GetAlpha(), 1.0f);
  }
  for (const auto& expert : {std::shared_ptr<JEX_Expert>(factory.CreateExpert()), std::make_shared<JEX_Expert>()}) {
    // Spelled out field by field, since the comparison in the test above would still pass if the
    // factory and the default constructor changed together.
    EXPECT_EQ(expert->lineWidth, 1.0f);
    EXPECT_EQ(expert->smoothShading, 1);
    EXPECT_EQ(expert->depthWrites, 1);
    EXPECT_EQ(expert->lastFlag, 0);
    EXPECT_EQ(expert->twoSided, 0);
    EXPECT_EQ(expert->twoSidedLighting, 0);
    EXPECT_EQ(expert->blendMode, 0);
    EXPECT_EQ(expert->polygonMode, 0);
    EXPECT_EQ(expert->winding, 0);
    EXPECT_EQ(expert->mirrorAxis, 0);
  }
  for (const auto& mask : {std::shared_ptr<JEX_MaskFunc>(factory.CreateMaskFunc()), std::make_shared<JEX_MaskFunc>()}) {
    EXPECT_EQ(mask->GetValue(), 0);
    EXPECT_EQ(mask->GetMode(), 0);
  }
  // The temporary object lives until the end of the statement, so its value is read before it is
  // destroyed.
  EXPECT_EQ(factory.CreateAlphaFunc()->GetValue(), 1.0f);
  EXPECT_EQ(std::make_shared<JEX_AlphaFunc>()->GetValue(), 1.0f);
  EXPECT_EQ(factory.CreateZSortOffFunc()->GetValue(), 0);
  EXPECT_EQ(std::make_shared<JEX_ZSortOffFunc>()->GetValue(), 0);
  // The numbered channel makers give the shape they are named for.
  const std::pair<std::unique_ptr<JEX_InterpolateChannel<float>>, uint32_t> floats[] = {
      {factory.CreateFloatChannel1(7), 1}, {factory.CreateFloatChannel2(7), 2}, {factory.CreateFloatChannel3(7), 3}};
  // The pairs are bound by reference because a unique_ptr cannot be copied. Seven keys match none
  // of the component counts 1 to 3, so a maker that mixed up the two numbers would fail.
  for (const auto& [channel, components] : floats) {
    EXPECT_EQ(channel->GetComponentCount(), components);
    EXPECT_EQ(channel->GetKeyCount(), 7u);
  }
  // Five keys here and seven above, so a key count fixed inside the makers would fail in one of
  // the two loops.
  const std::pair<std::unique_ptr<JEX_InterpolateChannel<int>>, uint32_t> ints[] = {
      {factory.CreateIntChannel1(5), 1}, {factory.CreateIntChannel2(5), 2}, {factory.CreateIntChannel3(5), 3}};
  for (const auto& [channel, components] : ints) {
    EXPECT_EQ(channel->GetComponentCount(), components);
    EXPECT_EQ(channel->GetKeyCount(), 5u);
  }
}

}  // namespace
