// Textures: defaults, animated fields with their change flags, the image link and the image name under the lock.
#include "scene/texture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scene/clip.h"
#include "scene/image.h"
#include "tests/scene/visit_recorder.h"

namespace {

// Exercises JEX_TextureF through its setters and getters and through the addresses it gives out
// for numeric property codes. A channel write takes three steps: ask for the address, store
// through its field pointer, then raise the mark that comes with it, which is the change flag or
// the refresh mark depending on the code. The image link and its override are plain object links.
// The image name is shared state under a recursive lock, and a pending change stays set until one
// reader takes it.
TEST(Texture, Defaults) {
  JEX_TextureF t;
  EXPECT_EQ(t.GetType(), JEX_TokenType::TEXTURE_F);
  EXPECT_FLOAT_EQ(t.GetScale()[0], 1.0f);
  EXPECT_FLOAT_EQ(t.GetScale()[1], 1.0f);
  EXPECT_EQ(t.GetFilterMode(), 1);
  EXPECT_EQ(t.GetEnvironmentMode(), 2);
  EXPECT_EQ(t.GetMappingMode(), 0);
  EXPECT_EQ(t.GetWrapMode(), 0);
  EXPECT_EQ(t.GetChangeFlag(), 1);
  EXPECT_EQ(t.GetRefreshMark(), 0);
  EXPECT_EQ(t.GetAlwaysRefresh(), 0);
  EXPECT_EQ(t.GetTextureMatrix(), nullptr);
  EXPECT_EQ(t.GetCurrentImage(), nullptr);
  EXPECT_EQ(t.GetImageName(), "");
  EXPECT_FALSE(t.IsImageNameChanged());
}

// The setters store the distinct values 1 to 12, so reading a value back through an address shows
// which component the code reached. Code 26, for example, must read 5 with three components left,
// and code 28 must read 7 with one left.
TEST(Texture, PropertyCodesReachTheFieldsWithTheirFlags) {
  JEX_TextureF t;
  t.SetSecondPair(1, 2);
  t.SetOffset(3, 4);
  t.SetRotation(5, 6, 7);
  t.SetScale(8, 9);
  t.SetBlendFactor(10);
  t.SetFirstPair(11, 12);
  struct Expected {
    int32_t code;
    float value;
    uint32_t components;
  };
  // A code naming one component of a pair or triple reaches the rest of that field and no further.
  const Expected floats[] = {{20, 1, 2}, {21, 2, 1}, {23, 3, 2}, {24, 4, 1}, {26, 5, 3},
                             {27, 6, 2}, {28, 7, 1}, {29, 8, 2}, {30, 9, 1}, {32, 10, 1}};
  for (const Expected& e : floats) {
    const JEX_PropertyAddress address = t.GetPropertyAddress(e.code);
    // The assertion comes before the dereference two lines down, so a missing field ends the test
    // instead of reading through null.
    ASSERT_NE(address.Field<float>(e.components), nullptr) << "code " << e.code;
    EXPECT_EQ(address.Components(), e.components) << "code " << e.code;
    EXPECT_FLOAT_EQ(*address.Field<float>(1), e.value) << "code " << e.code;
    EXPECT_EQ(address.ChangeMark(), t.GetChangeFlagAddress()) << "code " << e.code;
  }
  // These two codes reach 16-bit integers, and their mark is the refresh mark rather than the
  // change flag. It is set back to 0 at the end of each pass, so code 105 has to raise it again by
  // itself.
  for (int32_t code : {104, 105}) {
    const JEX_PropertyAddress address = t.GetPropertyAddress(code);
    ASSERT_EQ(address.Kind(), JEX_PropertyKind::UInt16) << "code " << code;
    EXPECT_EQ(*address.Field<uint16_t>(1), code == 104 ? 11 : 12);
    EXPECT_EQ(address.Components(), code == 104 ? 2u : 1u);
    ASSERT_NE(address.ChangeMark(), nullptr);
    *address.ChangeMark() = 1;
    EXPECT_EQ(t.GetRefreshMark(), 1) << "codes 104 and 105 raise the refresh mark";
    t.SetRefreshMark(0);
  }
  // Codes in the gaps, just outside the ranges, or negated have neither field nor mark, so a
  // caller must test the address before writing through it.
  for (int32_t code : {0, 19, 22, 25, 31, 33, 103, 106, -20}) {
    const JEX_PropertyAddress address = t.GetPropertyAddress(code);
    EXPECT_FALSE(address.HasField()) << "code " << code;
    EXPECT_EQ(address.ChangeMark(), nullptr) << "code " << code;
  }
}

TEST(Texture, AChannelWriteLandsInTheField) {
  JEX_TextureF t;
  // A new texture starts with the flag at 1. Without clearing it, the last check would pass even
  // if the mark pointed elsewhere.
  t.SetChangeFlag(0);
  const JEX_PropertyAddress address = t.GetPropertyAddress(27);
  *address.Field<float>(1) = 45.0f;
  *address.ChangeMark() = 1;
  EXPECT_FLOAT_EQ(t.GetRotation()[1], 45.0f);
  EXPECT_EQ(t.GetChangeFlag(), 1);
}

// The video flag makes no difference to acceptance. What is refused is null and objects of other
// classes.
TEST(Texture, SetImageTakesImagesOnly) {
  JEX_TextureF t;
  auto still = std::make_shared<JEX_Image>();
  auto video = std::make_shared<JEX_Image>();
  video->SetVideoFlag(1);
  EXPECT_TRUE(t.SetImage(still));
  EXPECT_EQ(t.GetImage(), still);
  EXPECT_TRUE(t.SetImage(video));
  EXPECT_EQ(t.GetImage(), video);

  const std::vector<std::shared_ptr<JEX_Base>> refused = {nullptr, std::make_shared<JEX_TextureF>(),
                                                           std::make_shared<JEX_Clip>()};
  for (const auto& object : refused) {
    EXPECT_FALSE(t.SetImage(object));
    EXPECT_EQ(t.GetImage(), video) << "a refused object leaves the image as it was";
  }
}

// The override hides the linked image without replacing it, so setting the override to null brings
// the first image back.
TEST(Texture, CurrentImageIsTheOverrideWhileOneIsSet) {
  JEX_TextureF t;
  auto image = std::make_shared<JEX_Image>();
  auto external = std::make_shared<JEX_Image>();
  t.SetImage(image);
  EXPECT_EQ(t.GetCurrentImage(), image);
  t.SetOverrideImage(external);
  EXPECT_EQ(t.GetCurrentImage(), external);
  t.SetOverrideImage(nullptr);
  EXPECT_EQ(t.GetCurrentImage(), image);
}

TEST(Texture, ImageNameChangeIsTakenOnce) {
  JEX_TextureF t;
  // A sentinel text: when no change is pending, the call must return false and leave its output
  // argument as it was.
  std::string name = "untouched";
  EXPECT_FALSE(t.TakeImageNameChange(name));
  EXPECT_EQ(name, "untouched");

  t.SetImageName("logo");
  EXPECT_TRUE(t.IsImageNameChanged());
  EXPECT_EQ(t.GetImageName(), "logo");
  EXPECT_TRUE(t.TakeImageNameChange(name));
  EXPECT_EQ(name, "logo");
  EXPECT_FALSE(t.IsImageNameChanged());
  EXPECT_FALSE(t.TakeImageNameChange(name));
  EXPECT_EQ(t.GetImageName(), "logo") << "taking the change keeps the name";
}

TEST(Texture, ImageNameReadersWaitForTheLock) {
  JEX_TextureF t;
  t.SetImageName("first");
  std::string taken;
  const std::vector<std::function<void()>> readers = {
      [&] { (void)t.GetImageName(); },
      [&] { (void)t.IsImageNameChanged(); },
      [&] { (void)t.TakeImageNameChange(taken); },
      [&] { t.SetImageName("third"); },
  };
  // Sized once here because atomics can't be moved. Each call gets its own slot, which starts at
  // zero.
  std::vector<std::atomic<int>> done(readers.size());
  std::vector<std::thread> threads;
  {
    // The inner scope ends the hold before the joins below. Joining while still holding the lock
    // would wait forever on the blocked threads.
    std::lock_guard hold(t.GetLock());
    for (size_t i = 0; i < readers.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, i] {
        readers[i]();
        done[i] = 1;
      });
    }
    // Gives the threads time to reach the lock. A thread that starts late still shows 0, so a slow
    // machine can't make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t i = 0; i < readers.size(); ++i) EXPECT_EQ(done[i].load(), 0) << "call " << i << " ignored the lock";
    // The lock is recursive: its holder may use the locked calls itself.
    t.SetImageName("second");
    EXPECT_EQ(t.GetImageName(), "second");
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < readers.size(); ++i) EXPECT_EQ(done[i].load(), 1);
}

TEST(Texture, ImageNameSurvivesAHostWritingWhileTheRendererReads) {
  JEX_TextureF t;
  // Names long enough to live on the heap, so an unguarded read of a name being replaced is caught.
  const std::string prefix = "external-image-name-number-";
  constexpr int kWrites = 2000;
  std::thread host([&] {
    for (int i = 0; i < kWrites; ++i) t.SetImageName(prefix + std::to_string(i));
  });
  int taken = 0;
  std::string name;
  // The two loops run at their own pace, so names may be skipped and the number taken isn't fixed.
  // An empty name is accepted because the host may not have written yet.
  for (int i = 0; i < kWrites; ++i) {
    if (t.TakeImageNameChange(name)) {
      ++taken;
      ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    }
    const std::string current = t.GetImageName();
    ASSERT_TRUE(current.empty() || current.compare(0, prefix.size(), prefix) == 0) << current;
  }
  host.join();
  EXPECT_EQ(t.GetImageName(), prefix + std::to_string(kWrites - 1));
  // A write that landed after the loop's last take is still pending here. Taking it guarantees a
  // count of at least one and leaves the change state clear for the last check.
  if (t.TakeImageNameChange(name)) ++taken;
  EXPECT_GE(taken, 1);
  EXPECT_FALSE(t.IsImageNameChanged());
}

TEST(Texture, VisitedAsTexture) {
  auto t = std::make_shared<JEX_TextureF>();
  pomly_test::VisitRecorder recorder;
  t->Accept(recorder);
  // 13 is the number VisitRecorder gives VisitTexture. A single entry also shows that Accept makes
  // one call and no more.
  EXPECT_EQ(recorder.slots, std::vector<int>{13});
  EXPECT_EQ(recorder.objects, std::vector<const void*>{t.get()});
}

}  // namespace
