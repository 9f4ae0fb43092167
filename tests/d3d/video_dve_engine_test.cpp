// A media item's video frame through the render engine under USEDIRECTX 1, by both filled CS_SELECTOR paths: the
// engine's uploader hands the item's frame (YUV 4:2:0 for path 1, 32-bit BGRA for path 3) to the Direct3D back-end
// the render engine made, and a video-effect container showing the viewport's video slot draws it upright, with
// only the frame's share of its power-of-two texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/decoder_plugin.h"
#include "render/d3d/graphics_d3d.h"
#include "scene/clip_dve_container.h"
#include "scene/texture.h"
#include "tests/render_engine/picture_fixture.h"

namespace {

constexpr const char* kClipPath = "camera.dav";
// Not powers of two: the texture is 64 x 32 and the frame fills three quarters of it each way.
constexpr int32_t kFrameWidth = 48;
constexpr int32_t kFrameHeight = 24;

// Frames whose first half of rows is red and second half blue, as each path's decoders deliver them.
std::vector<uint8_t> BgraFrame() {
  std::vector<uint8_t> bytes;
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    for (int32_t column = 0; column < kFrameWidth; ++column) {
      if (row < kFrameHeight / 2) {
        bytes.insert(bytes.end(), {0, 0, 255, 255});
      } else {
        bytes.insert(bytes.end(), {255, 0, 0, 255});
      }
    }
  }
  return bytes;
}
// Planar 4:2:0, studio-range values of the same red and blue.
std::vector<uint8_t> YuvFrame() {
  std::vector<uint8_t> bytes;
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    bytes.insert(bytes.end(), kFrameWidth, row < kFrameHeight / 2 ? 81 : 41);
  }
  const int32_t chromaRows = kFrameHeight / 2, chromaColumns = kFrameWidth / 2;
  for (int32_t row = 0; row < chromaRows; ++row) bytes.insert(bytes.end(), chromaColumns, row < chromaRows / 2 ? 90 : 240);
  for (int32_t row = 0; row < chromaRows; ++row) bytes.insert(bytes.end(), chromaColumns, row < chromaRows / 2 ? 240 : 110);
  return bytes;
}

class VideoThroughContainer : public PictureFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // 16:9, so the container's cover scale is 1 and it fills the window.
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 36;

  void SetUp() override {
    Start(true, kWidth, kHeight, [](JEX_Config& config) { config.csSelector = GetParam(); });
    m_viewport.videoSources[0] = kClipPath;
  }
};

TEST_P(VideoThroughContainer, TheItemsFrameFillsTheContainerUpright) {
  ASSERT_NE(dynamic_cast<JEX_GraphicsD3D*>(m_engine->GetGraphics()), nullptr) << "USEDIRECTX 1 draws by Direct3D";
  const bool yuv = GetParam() == 1;
  const std::vector<uint8_t> frame = yuv ? YuvFrame() : BgraFrame();
  MediaItem& item = m_host.media.AddItem(kClipPath, kFrameWidth, kFrameHeight,
                                         yuv ? kJexVideoYuv420 : kJexVideoRgb32Alt, static_cast<int32_t>(frame.size()));
  FrameMediaEngine::SetFrame(item, 40, frame);
  ASSERT_TRUE(m_engine->UploadVideoFrames());
  EXPECT_EQ(item.image->GetWidth(), 64);
  EXPECT_EQ(item.image->GetHeight(), 32);
  EXPECT_NE(item.image->GetGLTexture(), 0u) << "the back-end made the item's video texture";

  // The scene's video-effect container shows the viewport's video slot 0 over the whole viewport, at full alpha;
  // the render engine's frame draws it.
  auto slot = std::make_shared<JEX_Image>();
  slot->SetInputIndex(0);
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetImage(slot);
  auto container = std::make_shared<JEX_DVEContainer>();
  container->SetTexture(texture);
  container->SetPosition(0, 0);
  container->SetSize(1, 1);
  container->SetAlpha(1.0f);
  auto scene = SceneWithRoot(ChainUnderRoot({}));
  ASSERT_TRUE(scene->AddDVEContainer(container));
  Show(0, scene);
  DrawFrame();

  // Frames arrive bottom row first: the first (red) rows show at the bottom. Each corner of the window shows the
  // frame's own colour; a texel beyond the frame (never written) would pull the right or top edge off it.
  struct Point {
    int x, y;
    Rgb want;
    const char* where;
  };
  const Point points[] = {{1, 1, {0, 0, 255}, "top left"},         {kWidth - 2, 1, {0, 0, 255}, "top right"},
                          {32, 8, {0, 0, 255}, "upper middle"},    {1, kHeight - 2, {255, 0, 0}, "bottom left"},
                          {kWidth - 2, kHeight - 2, {255, 0, 0}, "bottom right"},
                          {32, 27, {255, 0, 0}, "lower middle"}};
  for (const Point& p : points) ExpectAt(p.x, p.y, p.want, p.where, 6);
}

INSTANTIATE_TEST_SUITE_P(, VideoThroughContainer, ::testing::Values(1u, 3u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 1 ? std::string("YuvConvertedPath") : std::string("BgraCopyPath");
                         });

}  // namespace
