// Particle systems as the scene file fills them: flags, parameters by property code and the bounded life tables.
#include "text/particle.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ParticleData, DrawsBlendedAndKnowsWhetherItIsAMaster) {
  auto system = std::make_shared<JEX_Particle>();
  // The default constructor makes a master; a system that is none must be asked for with false, as
  // in the last check.
  EXPECT_TRUE(system->IsMaster());
  EXPECT_EQ(system->GetType(), JEX_TokenType::PARTICLE);
  EXPECT_FALSE(system->Is2D());
  EXPECT_TRUE(system->GetExtraFlag());
  EXPECT_FALSE(std::make_shared<JEX_Particle>(false)->IsMaster());
}

// Every code from 106 to 140 reaches its own field, none has a change mark, and the neighbours reach nothing.
TEST(ParticleData, EveryParameterHasItsOwnPropertyCode) {
  auto system = std::make_shared<JEX_Particle>();
  // Start of the parameter block in bytes, so that each field address can be tested against the
  // block's bounds.
  const auto* begin = reinterpret_cast<const uint8_t*>(&system->Parameters());
  std::set<const void*> seen;
  for (int32_t code = 106; code <= 140; ++code) {
    SCOPED_TRACE(code);
    const JEX_PropertyAddress address = system->GetPropertyAddress(code);
    // Stops here when a code has no field, before Field() is asked for one.
    ASSERT_TRUE(address.HasField());
    EXPECT_EQ(address.Components(), 1u);
    EXPECT_EQ(address.ChangeMark(), nullptr);
    EXPECT_EQ(address.Kind(), code == 106 ? JEX_PropertyKind::Int : JEX_PropertyKind::Float);
    // The type asked for has to match the kind, an integer for 106 and a float otherwise. Both
    // results are cast to void* because the two branches need a common type.
    const void* field = code == 106 ? static_cast<void*>(address.Field<int32_t>(1))
                                    : static_cast<void*>(address.Field<float>(1));
    const auto* byte = static_cast<const uint8_t*>(field);
    EXPECT_GE(byte, begin);
    // The range is half open: begin plus the size is already the first byte past the block.
    EXPECT_LT(byte, begin + sizeof(JEX_ParticleParameters));
    // insert() reports false for an address already in the set, so two codes that share a field
    // fail here.
    EXPECT_TRUE(seen.insert(field).second);
  }
  // 105 and 141 border the range directly, and -106 shows that the sign of a code is not ignored.
  for (const int32_t code : {105, 141, 0, -106}) EXPECT_FALSE(system->GetPropertyAddress(code).HasField()) << code;
}

TEST(ParticleData, PropertyCodesNameTheDocumentedParameters) {
  auto system = std::make_shared<JEX_Particle>();
  JEX_ParticleParameters& p = system->Parameters();
  // The test above proves only that the fields differ; if 109 and 110 were swapped it would still
  // pass. These samples tie codes to named members.
  EXPECT_EQ(system->GetPropertyAddress(106).Field<int32_t>(1), &p.count);
  EXPECT_EQ(system->GetPropertyAddress(107).Field<float>(1), &p.emissionRate);
  EXPECT_EQ(system->GetPropertyAddress(109).Field<float>(1), &p.endHalfWidth);
  EXPECT_EQ(system->GetPropertyAddress(110).Field<float>(1), &p.startHalfHeight);
  EXPECT_EQ(system->GetPropertyAddress(120).Field<float>(1), &p.emitterSizeZ);
  EXPECT_EQ(system->GetPropertyAddress(129).Field<float>(1), &p.gravity);
  EXPECT_EQ(system->GetPropertyAddress(136).Field<float>(1), &p.drag);
  EXPECT_EQ(system->GetPropertyAddress(140).Field<float>(1), &p.endHeightVariance);
}

// Gives the floats as raw bytes in the machine's own order, four per value, which is the form
// LoadAlphaTable() takes.
std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(ParticleTables, ABlockReplacesTheWholeTable) {
  auto system = std::make_shared<JEX_Particle>();
  // A nonzero value in every entry makes anything left over from this load visible after the
  // shorter one.
  std::vector<float> full(JEX_Particle::kAlphaTableSize, 0.5f);
  ASSERT_TRUE(system->LoadAlphaTable(FloatBytes(full)));
  EXPECT_EQ(system->GetAlphaTable().back(), 0.5f);

  // A shorter block clears what it does not cover; a trailing part of a value is not a value.
  std::vector<uint8_t> shorter = FloatBytes({1.0f, 0.25f});
  // Nine bytes now: two whole floats and one spare byte. Entry 2 must read 0, neither the old 0.5
  // nor something built from the spare byte.
  shorter.push_back(0x3F);
  ASSERT_TRUE(system->LoadAlphaTable(shorter));
  EXPECT_EQ(system->GetAlphaTable()[0], 1.0f);
  EXPECT_EQ(system->GetAlphaTable()[1], 0.25f);
  EXPECT_EQ(system->GetAlphaTable()[2], 0.0f);
  EXPECT_EQ(system->GetAlphaTable().back(), 0.0f);

  std::vector<uint8_t> colours(3 * JEX_Particle::kColourTableEntries, 0xAB);
  ASSERT_TRUE(system->LoadColourTable(colours));
  // One entry of three bytes, so index 2 is the last byte covered and index 3 the first one
  // cleared.
  ASSERT_TRUE(system->LoadColourTable(std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(system->GetColourTable()[2], 3);
  EXPECT_EQ(system->GetColourTable()[3], 0);
  EXPECT_EQ(system->GetColourTable().back(), 0);
  // An empty block is valid and clears the whole table.
  ASSERT_TRUE(system->LoadColourTable({}));
  EXPECT_EQ(system->GetColourTable()[0], 0);
}

TEST(ParticleTables, ABlockLargerThanTheTableIsRefusedAndChangesNothing) {
  auto system = std::make_shared<JEX_Particle>();
  ASSERT_TRUE(system->LoadAlphaTable(FloatBytes({0.75f})));
  // The limit is 2052 bytes, or 513 floats. One byte more is refused although it completes no
  // value, so the length is checked in bytes before whole values are counted.
  EXPECT_FALSE(system->LoadAlphaTable(std::vector<uint8_t>(2053, 0xFF)));
  EXPECT_EQ(system->GetAlphaTable()[0], 0.75f);
  EXPECT_TRUE(system->LoadAlphaTable(std::vector<uint8_t>(2052, 0)));

  ASSERT_TRUE(system->LoadColourTable(std::vector<uint8_t>{9}));
  // Here the limit is 3075 bytes, 1025 entries of three.
  EXPECT_FALSE(system->LoadColourTable(std::vector<uint8_t>(3076, 0xFF)));
  EXPECT_EQ(system->GetColourTable()[0], 9);
  // The first load cleared this byte, so a refused block that was partly copied would show up as
  // 0xFF.
  EXPECT_EQ(system->GetColourTable()[1], 0);
  EXPECT_TRUE(system->LoadColourTable(std::vector<uint8_t>(3075, 1)));
}

}  // namespace
