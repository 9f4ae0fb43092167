// Images: still and video types, defaults, the video slots an input index may name, visiting.
#include "scene/image.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/visit_recorder.h"

namespace {

TEST(Image, StartsAsAnEmptyStillImage) {
  JEX_Image image;
  EXPECT_EQ(image.GetType(), JEX_TokenType::IMAGE);
  EXPECT_EQ(image.GetTypeCode(), 0);
  EXPECT_EQ(image.GetInputIndex(), -1);
  EXPECT_EQ(image.GetDataLength(), 0u);
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GetSourceHeight(), 0);
  EXPECT_EQ(image.GetAlphaFlag(), 0);
  EXPECT_EQ(image.GetSkipUpload(), 0);
  EXPECT_FALSE(image.GetPropertyAddress(11).HasField());
}

TEST(Image, VideoFlagMakesAVideoImage) {
  JEX_Image image;
  // The type follows the flag both ways, so clearing it makes a still image again.
  image.SetVideoFlag(1);
  EXPECT_EQ(image.GetType(), JEX_TokenType::VDOIMAGE);
  image.SetVideoFlag(0);
  EXPECT_EQ(image.GetType(), JEX_TokenType::IMAGE);
}

TEST(Image, OnlyIndicesOfTheThirtyTwoSlotsShowVideo) {
  // The slots run from 0 to 31. The cases stand on both edges, just outside them and far beyond;
  // -1 is also the index a new image has.
  const struct {
    int32_t index;
    bool shows;
  } cases[] = {{-1, false}, {0, true}, {31, true}, {32, false}, {-2, false}, {1000, false}};
  for (const auto& c : cases) {
    JEX_Image image;
    image.SetInputIndex(c.index);
    EXPECT_EQ(image.ShowsVideoSlot(), c.shows) << "index " << c.index;
    // The setter neither clamps nor rejects: 1000 is stored as 1000, and the range is judged only
    // when ShowsVideoSlot is asked.
    EXPECT_EQ(image.GetInputIndex(), c.index) << "the index is kept as given";
  }
}

TEST(Image, PixelDataCarriesItsLength) {
  JEX_Image image;
  image.SetTypeCode(kImageBGRA8888);
  image.SetSize(4, 2);
  // Four by two pixels at 4 bytes each make 32 bytes, so index 31 below is the last one.
  image.SetPixelData(std::vector<uint8_t>(32, 0x7F));
  EXPECT_EQ(image.GetDataLength(), 32u);
  EXPECT_EQ(image.GetPixelData()[31], 0x7F);
}

TEST(Image, VisitedAsImage) {
  // Still and video images differ in type but must reach the visitor through the same slot.
  for (uint8_t video : {0, 1}) {
    auto image = std::make_shared<JEX_Image>();
    image->SetVideoFlag(video);
    pomly_test::VisitRecorder recorder;
    image->Accept(recorder);
    EXPECT_EQ(recorder.slots, std::vector<int>{4});
    EXPECT_EQ(recorder.objects, std::vector<const void*>{image.get()});
  }
}

}  // namespace
