// Video-effect containers: links to a texture and clips, animated fields, handing the audio level to the clips.
#include "scene/clip_dve_container.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "scene/clip.h"
#include "scene/image.h"
#include "scene/texture.h"
#include "tests/scene/visit_recorder.h"

namespace {

// The three arguments together decide the type the clip reports: (1, 0, -1) gives a video clip,
// (0, 0, -1) an audio clip and (1, 1, 2) an external video input.
std::shared_ptr<JEX_Clip> MakeClip(uint8_t hasVideo, uint8_t live, int32_t index) {
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetHasVideo(hasVideo);
  clip->SetLiveInput(live);
  clip->SetInputIndex(index);
  return clip;
}

TEST(DVEContainer, Defaults) {
  JEX_DVEContainer dve;
  EXPECT_EQ(dve.GetType(), JEX_TokenType::DVE_CONTAINER);
  EXPECT_EQ(dve.GetVisible(), 1);
  EXPECT_FLOAT_EQ(dve.GetAlpha(), 0.0f);
  EXPECT_EQ(dve.GetAudioLevel(), 0);
  EXPECT_EQ(dve.GetLevelChanged(), 0);
  EXPECT_EQ(dve.GetTexture(), nullptr);
  EXPECT_EQ(dve.GetClipCount(), 0);
  EXPECT_EQ(pomly_test::SlotsVisited(dve), std::vector<int>{}) << "never visited";
}

TEST(DVEContainer, SetTextureTakesTexturesOnly) {
  JEX_DVEContainer dve;
  auto texture = std::make_shared<JEX_TextureF>();
  EXPECT_TRUE(dve.SetTexture(texture));
  // The last refused object is a clip, which this same container takes through AddClip, so the two
  // kinds of link must not be mixed up.
  const std::vector<std::shared_ptr<JEX_Base>> refused = {nullptr, std::make_shared<JEX_Image>(),
                                                           MakeClip(1, 0, -1)};
  for (const auto& object : refused) {
    EXPECT_FALSE(dve.SetTexture(object));
    // Compared with the texture set before the loop, so a refusal that cleared or replaced the
    // link would fail here too.
    EXPECT_EQ(dve.GetTexture(), texture);
  }
}

TEST(DVEContainer, AddClipTakesEveryKindOfClipOnly) {
  JEX_DVEContainer dve;
  const auto video = MakeClip(1, 0, -1);
  const auto audio = MakeClip(0, 0, -1);
  const auto live = MakeClip(1, 1, 2);
  EXPECT_TRUE(dve.AddClip(video));
  EXPECT_TRUE(dve.AddClip(audio));
  EXPECT_TRUE(dve.AddClip(live));
  EXPECT_FALSE(dve.AddClip(nullptr));
  EXPECT_FALSE(dve.AddClip(std::make_shared<JEX_TextureF>()));
  EXPECT_FALSE(dve.AddClip(std::make_shared<JEX_Image>()));
  // Counted after three accepted and three refused calls, so a refused object must not use up an
  // entry.
  ASSERT_EQ(dve.GetClipCount(), 3);
  EXPECT_EQ(dve.GetClip(0), video);
  EXPECT_EQ(dve.GetClip(1), audio);
  EXPECT_EQ(dve.GetClip(2), live);
  // With three clips the valid indexes are 0 to 2; the first index past the end and a negative one
  // both give null.
  EXPECT_EQ(dve.GetClip(3), nullptr);
  EXPECT_EQ(dve.GetClip(-1), nullptr);
}

TEST(DVEContainer, OnlyTheAudioLevelHasAChangeFlag) {
  JEX_DVEContainer dve;
  dve.SetPosition(0.1f, 0.2f);
  dve.SetSize(0.3f, 0.4f);
  dve.SetAlpha(0.5f);
  dve.SetCrop(0.6f, 0.7f, 0.8f, 0.9f);
  const struct {
    int32_t code;
    float value;
  } floats[] = {{23, 0.1f}, {24, 0.2f}, {42, 0.3f}, {43, 0.4f}, {6, 0.5f},
                {45, 0.6f}, {46, 0.7f}, {47, 0.8f}, {48, 0.9f}};
  // Every setter argument above is a different number, so two swapped codes show up: 23 must read
  // 0.1 and 24 must read 0.2.
  for (const auto& f : floats) {
    const JEX_PropertyAddress address = dve.GetPropertyAddress(f.code);
    ASSERT_NE(address.Field<float>(1), nullptr) << "code " << f.code;
    EXPECT_EQ(address.Components(), 1u);
    EXPECT_FLOAT_EQ(*address.Field<float>(1), f.value) << "code " << f.code;
    EXPECT_EQ(address.ChangeMark(), nullptr) << "code " << f.code;
  }
  EXPECT_NE(dve.GetPropertyAddress(44).Field<uint32_t>(1), nullptr);
  EXPECT_NE(dve.GetPropertyAddress(18).Field<uint8_t>(1), nullptr);
  EXPECT_EQ(dve.GetPropertyAddress(18).ChangeMark(), nullptr);
  const JEX_PropertyAddress level = dve.GetPropertyAddress(37);
  ASSERT_NE(level.Field<int32_t>(1), nullptr);
  EXPECT_NE(level.ChangeMark(), nullptr);
  // Several of these codes sit right beside valid ones, such as 36 and 38 around 37 and 49 after
  // 48, which catches a range check that is one too wide.
  for (int32_t code : {0, 1, 25, 36, 38, 49, 104}) EXPECT_FALSE(dve.GetPropertyAddress(code).HasField());
}

TEST(DVEContainer, AChangedLevelReachesEveryClipOnce) {
  JEX_DVEContainer dve;
  const auto first = MakeClip(1, 0, -1);
  const auto second = MakeClip(0, 0, -1);
  dve.AddClip(first);
  dve.AddClip(second);
  EXPECT_FALSE(dve.ApplyAudioLevel()) << "nothing changed yet";

  // A plain write through the address cannot raise the mark by itself, so whoever writes the level
  // must set the mark as well, or ApplyAudioLevel has nothing to hand out.
  const JEX_PropertyAddress level = dve.GetPropertyAddress(37);
  *level.Field<int32_t>(1) = -2500;
  *level.ChangeMark() = 1;
  EXPECT_TRUE(dve.ApplyAudioLevel());
  EXPECT_EQ(first->GetAudioLevel(), -2500);
  EXPECT_EQ(second->GetAudioLevel(), -2500);
  EXPECT_EQ(dve.GetLevelChanged(), 0);

  // The clip is moved away from -2500 on purpose: a second hand-out would bring that value back
  // and be noticed.
  first->SetAudioLevel(0);
  EXPECT_FALSE(dve.ApplyAudioLevel());
  EXPECT_EQ(first->GetAudioLevel(), 0) << "an unchanged level is not handed out again";
}

}  // namespace
