// Controls: binding a target of the right kind only, changing a text under its mutex and naming a texture's image.
#include "scene/control_base.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scene/colour.h"
#include "scene/control_image.h"
#include "scene/control_text.h"
#include "scene/texture.h"
#include "tests/scene/visit_recorder.h"

namespace {

// Stands in for the text layer's displayed text. Records whether its mutex was held whenever it was used.
class FakeText final : public JEX_Base, public JEX_IControlledText {
 public:
  // The control accepts this fake because it reports the text code and also implements
  // JEX_IControlledText; NotAText below has only the code and is refused.
  JEX_TokenType GetType() const override { return JEX_TokenType::JEXTOKEN_TEXT2; }
  platform::RecursiveMutex& GetTextMutex() override { return m_mutex; }
  void SetText(const std::u16string& text) override {
    text_ = text;
    ++changes;
    // Once false, the flag stays false, so a single unlocked use fails the test however many
    // locked ones follow.
    heldEveryTime = heldEveryTime && HeldByCaller();
  }
  std::u16string GetText() const override {
    // Reads are probed as well, which is why the flag and the mutex are mutable in this const
    // method.
    heldEveryTime = heldEveryTime && HeldByCaller();
    return text_;
  }

  std::u16string text_;
  int changes = 0;
  mutable bool heldEveryTime = true;

 private:
  // Another thread cannot take a mutex that the calling thread holds.
  bool HeldByCaller() const {
    bool free = false;
    // The probe needs its own thread: the mutex is recursive, so try_lock from the thread already
    // holding it would succeed. Joining before the return makes it certain that the result has
    // been written.
    std::thread([&] {
      free = m_mutex.try_lock();
      // A successful probe must unlock on the same thread, or the mutex would stay locked and the
      // control's next lock would block.
      if (free) m_mutex.unlock();
    }).join();
    return !free;
  }

  mutable platform::RecursiveMutex m_mutex;
};

// Reports the text's type code without being a text the control can change.
class NotAText final : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::JEXTOKEN_TEXT2; }
};

TEST(Control, KeepsNameInitialValueAndTargetId) {
  JEX_ControlText control;
  EXPECT_EQ(control.GetType(), JEX_TokenType::CONTROLTEXT);
  EXPECT_EQ(JEX_ControlImage().GetType(), JEX_TokenType::CONTROLIMAGE);
  EXPECT_TRUE(control.GetControlName().empty());
  EXPECT_EQ(control.GetTargetId(), 0u);
  control.SetControlName(u"headline");
  control.SetInitialValue(u"Hello");
  control.SetTargetId(1234);
  // Set after the target id, with a different number, to show that an object's own id and the id
  // it targets are stored apart.
  control.SetId(99);
  EXPECT_EQ(control.GetControlName(), u"headline");
  EXPECT_EQ(control.GetInitialValue(), u"Hello");
  EXPECT_EQ(control.GetTargetId(), 1234u);
  EXPECT_EQ(control.GetId(), 99u);
  // Storing a target id binds nothing by itself; SetTarget does that.
  EXPECT_FALSE(control.GetTarget());
}

// A scene file whose target id names another kind of object must not make the control write into it.
TEST(Control, TargetOfTheWrongKindIsRefusedAndTheOldOneKept) {
  auto text = std::make_shared<FakeText>();
  auto texture = std::make_shared<JEX_TextureF>();
  auto colour = MakeSharedColorF();
  auto impostor = std::make_shared<NotAText>();

  JEX_ControlText textControl;
  EXPECT_TRUE(textControl.SetTarget(text));
  // A valid target is bound first, so each refusal can also be checked for leaving it in place.
  // Null is refused too, so it does not unbind.
  for (const std::shared_ptr<JEX_Base>& wrong :
       std::vector<std::shared_ptr<JEX_Base>>{texture, colour, impostor, nullptr}) {
    EXPECT_FALSE(textControl.SetTarget(wrong));
    EXPECT_EQ(textControl.GetTarget(), text);
  }

  JEX_ControlImage imageControl;
  EXPECT_TRUE(imageControl.SetTarget(texture));
  for (const std::shared_ptr<JEX_Base>& wrong : std::vector<std::shared_ptr<JEX_Base>>{text, colour, nullptr}) {
    EXPECT_FALSE(imageControl.SetTarget(wrong));
    EXPECT_EQ(imageControl.GetTarget(), texture);
  }
}

TEST(ControlText, ReplacesAndReadsTheTextUnderItsMutex) {
  auto text = std::make_shared<FakeText>();
  JEX_ControlText control;
  ASSERT_TRUE(control.SetTarget(text));

  // The empty text, the line break and the lone surrogate must all come back unit for unit, unlike
  // an image name, which has to convert to UTF-8.
  const std::u16string values[] = {u"Breaking news", u"", u"Line\n", std::u16string(1, u'\xD800'), u"\x00e9t\x00e9"};
  for (const std::u16string& value : values) {
    control.SetValue(value);
    // Reads the field directly, since calling GetText here without the mutex would itself clear
    // heldEveryTime.
    EXPECT_EQ(text->text_, value);
    EXPECT_EQ(control.GetValue(), value);
  }
  // Five values give five changes, the empty one included; reading back adds none.
  EXPECT_EQ(text->changes, 5);
  EXPECT_TRUE(text->heldEveryTime);
}

TEST(ControlText, DoesNothingOnceTheTargetIsGone) {
  auto text = std::make_shared<FakeText>();
  JEX_ControlText control;
  ASSERT_TRUE(control.SetTarget(text));
  control.SetValue(u"first");
  // Drops the last owner, which works only because the control does not keep its target alive.
  text.reset();
  EXPECT_FALSE(control.GetTarget());
  control.SetValue(u"second");
  EXPECT_EQ(control.GetValue(), u"");

  JEX_ControlText unbound;
  unbound.SetValue(u"anything");
  EXPECT_EQ(unbound.GetValue(), u"");
}

TEST(ControlImage, NamesTheTexturesImageAndMarksItChanged) {
  auto texture = std::make_shared<JEX_TextureF>();
  JEX_ControlImage control;
  ASSERT_TRUE(control.SetTarget(texture));
  EXPECT_FALSE(texture->IsImageNameChanged());

  // U+00E9 becomes the two bytes C3 A9 in UTF-8. An empty value still counts as a change.
  const struct {
    std::u16string value;
    std::string name;
  } cases[] = {{u"logo.png", "logo.png"}, {u"caf\x00e9.png", "caf\xc3\xa9.png"}, {u"", ""}};
  for (const auto& c : cases) {
    control.SetValue(c.value);
    // A non-empty start value shows that the empty name was really written.
    std::string name = "untouched";
    EXPECT_TRUE(texture->TakeImageNameChange(name));
    EXPECT_EQ(name, c.name);
    // The control never reads the name back.
    EXPECT_EQ(control.GetValue(), u"");
  }
}

TEST(ControlImage, IllFormedTextLeavesTheImageAsItIs) {
  auto texture = std::make_shared<JEX_TextureF>();
  JEX_ControlImage control;
  ASSERT_TRUE(control.SetTarget(texture));
  control.SetValue(u"shown.png");
  std::string name;
  // Taking the change clears the mark, so a mark found below could come only from the ill-formed
  // value.
  ASSERT_TRUE(texture->TakeImageNameChange(name));

  // An unpaired surrogate has no UTF-8 form, so the control drops the whole value instead of
  // passing on part of it.
  control.SetValue(u"bad\xD800name");
  EXPECT_FALSE(texture->IsImageNameChanged());
  EXPECT_EQ(texture->GetImageName(), "shown.png");
}

TEST(ControlImage, DoesNothingOnceTheTargetIsGone) {
  auto texture = std::make_shared<JEX_TextureF>();
  JEX_ControlImage control;
  ASSERT_TRUE(control.SetTarget(texture));
  texture.reset();
  control.SetValue(u"late.png");
  EXPECT_FALSE(control.GetTarget());
  EXPECT_EQ(control.GetValue(), u"");
}

TEST(Control, EachControlHasItsVisit) {
  auto text = std::make_shared<JEX_ControlText>();
  auto image = std::make_shared<JEX_ControlImage>();
  // Comparing whole vectors also catches a second visit, not just a wrong slot.
  EXPECT_EQ(pomly_test::SlotsVisited(*text), std::vector<int>{42});
  EXPECT_EQ(pomly_test::SlotsVisited(*image), std::vector<int>{43});
}

}  // namespace
