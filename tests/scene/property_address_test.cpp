// Property addresses: the field a channel may write, its shape, and the change mark it raises.
#include "scene/property_address.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "scene/object_base.h"

namespace {

TEST(PropertyAddress, EmptyAnswerHasNeitherFieldNorMark) {
  const JEX_PropertyAddress none;
  EXPECT_FALSE(none.HasField());
  EXPECT_EQ(none.Kind(), JEX_PropertyKind::None);
  EXPECT_EQ(none.Components(), 0u);
  EXPECT_EQ(none.ChangeMark(), nullptr);
  EXPECT_EQ(none.Field<float>(0), nullptr);
  EXPECT_EQ(none.Field<float>(1), nullptr);
}

// The argument of Field is the number of components the caller means to write, not an index. With
// three floats, asking for 1 or 3 gives the start of the array, while asking for 4 gives null
// because the write would run past its end.
TEST(PropertyAddress, FieldIsGivenOnlyForItsTypeAndAtMostItsComponents) {
  float position[3] = {};
  uint8_t changed = 0;
  const JEX_PropertyAddress address(position, 3, &changed);

  EXPECT_TRUE(address.HasField());
  EXPECT_EQ(address.Kind(), JEX_PropertyKind::Float);
  EXPECT_EQ(address.Components(), 3u);
  EXPECT_EQ(address.ChangeMark(), &changed);
  EXPECT_EQ(address.Field<float>(1), position);
  EXPECT_EQ(address.Field<float>(3), position);
  EXPECT_EQ(address.Field<float>(4), nullptr);
  // These integer types are as wide as a float and still get null, so the match is on type and not
  // on size.
  EXPECT_EQ(address.Field<int32_t>(1), nullptr);
  EXPECT_EQ(address.Field<uint32_t>(1), nullptr);
  EXPECT_EQ(address.Field<uint8_t>(1), nullptr);
}

// A float track bound to a one-byte switch would write four bytes into it.
TEST(PropertyAddress, ByteFieldRefusesWiderWriters) {
  uint8_t active = 1;
  const JEX_PropertyAddress address(&active, 1);
  EXPECT_EQ(address.Kind(), JEX_PropertyKind::Byte);
  EXPECT_EQ(address.ChangeMark(), nullptr);
  EXPECT_EQ(address.Field<uint8_t>(1), &active);
  EXPECT_EQ(address.Field<float>(1), nullptr);
  EXPECT_EQ(address.Field<int32_t>(1), nullptr);
  EXPECT_EQ(address.Field<uint16_t>(1), nullptr);
}

TEST(PropertyAddress, MissingFieldKeepsTheChangeMark) {
  uint8_t changed = 0;
  // The cast gives the null pointer an element type for the constructor. The kind still comes out
  // as None, because without storage there is nothing of that type to write.
  const JEX_PropertyAddress nullField(static_cast<float*>(nullptr), 1, &changed);
  EXPECT_FALSE(nullField.HasField());
  EXPECT_EQ(nullField.Kind(), JEX_PropertyKind::None);
  EXPECT_EQ(nullField.ChangeMark(), &changed);

  int32_t value = 0;
  // A valid pointer with zero components counts as no field too. Asking for zero components then
  // still gives null, although zero is not more than zero.
  const JEX_PropertyAddress noComponents(&value, 0, &changed);
  EXPECT_FALSE(noComponents.HasField());
  EXPECT_EQ(noComponents.Field<int32_t>(0), nullptr);
  EXPECT_EQ(noComponents.ChangeMark(), &changed);
}

// A node that answers one code itself and passes another to a linked object, reporting its own mark for it.
class AlphaValue : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::ALPHAFUNC; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override {
    return code == 6 ? JEX_PropertyAddress(&alpha, 1) : JEX_PropertyAddress();
  }
  float alpha = 1.0f;
};

class Node : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::CONTAINER_START; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override {
    if (code == 6) {
      JEX_PropertyAddress address = alphaLink ? alphaLink->GetPropertyAddress(6) : JEX_PropertyAddress();
      // Set after the linked object has answered, so Node's mark replaces whatever mark came with
      // the address. It is also set on the empty address of a missing link, which lets a caller
      // raise the mark although there is no field to write.
      address.SetChangeMark(&alphaChanged);
      return address;
    }
    if (code == 18) return JEX_PropertyAddress(&active, 1);
    return JEX_Base::GetPropertyAddress(code);
  }
  std::shared_ptr<AlphaValue> alphaLink;
  uint8_t alphaChanged = 0;
  uint8_t active = 1;
};

TEST(PropertyAddress, ForwardedCodeCarriesTheForwardersMark) {
  auto node = std::make_shared<Node>();
  auto alpha = std::make_shared<AlphaValue>();

  // Without a link the answer for code 6 has Node's mark but no field. Once alpha is linked, the
  // field lies in that object and the mark still lies in Node.
  JEX_PropertyAddress unlinked = node->GetPropertyAddress(6);
  EXPECT_FALSE(unlinked.HasField());
  EXPECT_EQ(unlinked.ChangeMark(), &node->alphaChanged);

  node->alphaLink = alpha;
  JEX_PropertyAddress linked = node->GetPropertyAddress(6);
  EXPECT_EQ(linked.Field<float>(1), &alpha->alpha);
  EXPECT_EQ(linked.ChangeMark(), &node->alphaChanged);

  JEX_PropertyAddress own = node->GetPropertyAddress(18);
  EXPECT_EQ(own.Field<uint8_t>(1), &node->active);
  EXPECT_EQ(own.ChangeMark(), nullptr);

  // Codes other than 6 and 18 fall through to the base class, which answers with neither field nor
  // mark.
  for (int32_t code : {0, 1, 5, 33, -1}) {
    JEX_PropertyAddress other = node->GetPropertyAddress(code);
    EXPECT_FALSE(other.HasField()) << "code " << code;
    EXPECT_EQ(other.ChangeMark(), nullptr) << "code " << code;
  }
}

}  // namespace
