// Clips: the type by kind of media, defaults, the audio level as an animated property, media identity, visiting.
#include "scene/clip.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/visit_recorder.h"

namespace {

TEST(Clip, Defaults) {
  JEX_Clip clip;
  EXPECT_EQ(clip.GetPath(), "");
  EXPECT_EQ(clip.GetPaused(), 1);
  EXPECT_EQ(clip.GetHasVideo(), 1);
  EXPECT_EQ(clip.GetLiveInput(), 1);
  EXPECT_EQ(clip.GetInputIndex(), -1);
  EXPECT_EQ(clip.GetAudioLevel(), 0);
  EXPECT_EQ(clip.GetFrameUploadMark(), 0);
  EXPECT_EQ(clip.GetFullPath(), 0);
  EXPECT_EQ(clip.GetMediaId(), 0u);
  EXPECT_EQ(clip.GetMediaSettings().setting16, 1);
  EXPECT_EQ(clip.GetMediaSettings().textureFlags, 1);
  // Live input starts at 1, but the input index of -1 names no input, so a fresh clip still counts
  // as a plain video clip.
  EXPECT_EQ(clip.GetType(), JEX_TokenType::VDOCLIP);
}

// A live clip with an index from 0 to 3 is an external video whatever its video flag says. In
// every other case the video flag alone chooses between video and audio, so live with index 4
// falls back to that choice.
TEST(Clip, TypeFollowsTheKindOfMedia) {
  const struct {
    uint8_t hasVideo;
    uint8_t live;
    int32_t index;
    JEX_TokenType type;
  } cases[] = {
      {1, 0, -1, JEX_TokenType::VDOCLIP},     {0, 0, -1, JEX_TokenType::AUDIOCLIP},
      {1, 1, 2, JEX_TokenType::EXTERNALVDO},  {1, 1, 0, JEX_TokenType::EXTERNALVDO},
      {1, 1, 3, JEX_TokenType::EXTERNALVDO},  {1, 1, 4, JEX_TokenType::VDOCLIP},
      {1, 1, -1, JEX_TokenType::VDOCLIP},     {1, 0, 2, JEX_TokenType::VDOCLIP},
      {0, 1, 3, JEX_TokenType::EXTERNALVDO},  {0, 1, 4, JEX_TokenType::AUDIOCLIP},
  };
  for (const auto& c : cases) {
    JEX_Clip clip;
    clip.SetHasVideo(c.hasVideo);
    clip.SetLiveInput(c.live);
    clip.SetInputIndex(c.index);
    // The flags are cast to int because a uint8_t would be printed as a character.
    EXPECT_EQ(clip.GetType(), c.type) << "video " << int(c.hasVideo) << ", live " << int(c.live) << ", index "
                                      << c.index;
  }
}

TEST(Clip, BindingTheAudioLevelSilencesTheClip) {
  JEX_Clip clip;
  clip.SetAudioLevel(-300);
  for (int32_t code : {0, 6, 36, 38, 61}) {
    EXPECT_FALSE(clip.GetPropertyAddress(code).HasField()) << "code " << code;
  }
  EXPECT_EQ(clip.GetAudioLevel(), -300) << "asking for other codes leaves the level";

  // Asking for code 37 has a side effect: the level drops to kClipAudioSilent at once and stays
  // there until the holder of the address writes a new one. Do not ask for it just to look at the
  // level.
  const JEX_PropertyAddress address = clip.GetPropertyAddress(37);
  EXPECT_EQ(clip.GetAudioLevel(), kClipAudioSilent);
  int32_t* level = address.Field<int32_t>(1);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(address.Components(), 1u);
  EXPECT_EQ(address.ChangeMark(), nullptr);
  *level = -50;
  EXPECT_EQ(clip.GetAudioLevel(), -50);
}

TEST(Clip, OwnMediaIdsDiffer) {
  JEX_Clip a;
  JEX_Clip b;
  a.SetMediaIdToSelf();
  b.SetMediaIdToSelf();
  EXPECT_NE(a.GetMediaId(), 0u);
  EXPECT_NE(a.GetMediaId(), b.GetMediaId());
}

TEST(Clip, VisitedAsClipWhateverItsKind) {
  // The flag makes the clip report an audio type for 0 and a video type for 1, yet both must
  // arrive in the same visitor slot.
  for (uint8_t hasVideo : {0, 1}) {
    auto clip = std::make_shared<JEX_Clip>();
    clip->SetHasVideo(hasVideo);
    pomly_test::VisitRecorder recorder;
    clip->Accept(recorder);
    EXPECT_EQ(recorder.slots, std::vector<int>{26});
    EXPECT_EQ(recorder.objects, std::vector<const void*>{clip.get()});
  }
}

}  // namespace
