// Video frames from a fake media engine uploaded by the engine's uploader into the render engine's textures, under
// both USEDIRECTX settings: the refused frames, the per-scene pass and the clips' audio levels. The picture of an
// uploaded frame through the coordinate fit is one of the scene pictures.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/render_engine/picture_fixture.h"

namespace {

constexpr const char* kClipPath = "clip.dav";
constexpr std::array<uint8_t, 3> kBlue = {255, 0, 0};  // B, G, R

using VideoUpload = PerBackEnd;

TEST_P(VideoUpload, FramesThatCannotBeUploadedAreRefused) {
  struct Case {
    const char* what;
    int32_t width, height, format;
    int32_t missingBytes;
  };
  const Case cases[] = {
      {"a frame one byte short of its size", 64, 48, kJexVideoRgb24, 1},
      {"a frame wider than any texture", 131073, 1, kJexVideoRgb24, 0},
      {"a frame of a format nobody knows", 64, 48, 99, 0},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("refused-") + c.what;
    const int32_t bytes = c.width * c.height * 3;
    MediaItem& item = m_host.media.AddItem(path, c.width, c.height, c.format, bytes);
    FrameMediaEngine::SetFrame(item, 40, [](int32_t) { return kBlue; });
    item.buffers->Video(0)->SetSize(bytes - c.missingBytes);
    EXPECT_FALSE(m_engine->UploadVideoFrames()) << c.what;
    EXPECT_EQ(item.image->GetGLTexture(), 0u) << c.what << ": no texture";
    EXPECT_TRUE(item.createTexture.load()) << c.what << ": the item still asks for its texture";
    EXPECT_EQ(item.buffers->Video(0)->GetState(), kJexBufferFree) << c.what << ": the frame is given back";
    m_host.media.GetMediaMap().erase(item.clip);
    delete &item;
  }
}

TEST_P(VideoUpload, PerScenePassTakesOnlyMarkedItemsTheSceneUses) {
  MediaItem& item = m_host.media.AddItem(kClipPath, 64, 48, kJexVideoRgb24, 64 * 48 * 3);
  auto scene = SceneWithRoot(ChainUnderRoot({}));
  struct Case {
    uint8_t mark;
    bool used;
    bool uploaded;
  };
  int32_t time = 0;
  for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{1, true, true}}) {
    item.clip->SetFrameUploadMark(c.mark);
    m_host.sceneUsesItems = c.used;
    FrameMediaEngine::SetFrame(item, time += 40, [](int32_t) { return kBlue; });
    EXPECT_EQ(m_engine->UploadClipVideoFrame(scene), c.uploaded) << "mark " << int{c.mark} << ", used " << c.used;
  }
}

TEST_P(VideoUpload, ClipsGiveTheirAudioLevelsToTheMediaEngine) {
  MediaItem& item = m_host.media.AddItem(kClipPath, 64, 48, kJexVideoRgb24, 64 * 48 * 3);
  struct Case {
    const char* what;
    bool video;           // the container's video clip, else its audio clip
    int32_t input;        // the clip's video input; below 0 a clip of its own
    int32_t clipLevel;    // the clip's level
    int32_t sourceLevel;  // the level of the clip the viewport's source of the input plays
    const char* source;   // the viewport's source of input 0
    bool heard;           // SetVolume is called
    bool onSource;        // ... for the source's clip rather than the clip itself
    int32_t level;
  };
  const Case cases[] = {
      {"a sound of its own", false, -1, -2500, 0, kClipPath, true, false, -2500},
      {"a video of its own", true, -1, -600, -5000, kClipPath, true, false, -600},
      {"an input at full level", true, 0, 0, 0, kClipPath, true, true, 0},
      {"an input: the gains multiply", true, 0, -5000, -5000, kClipPath, true, true, -7500},
      {"an input silenced by its source", true, 0, -1234, -10000, kClipPath, true, true, -10000},
      {"an input whose source plays nothing", true, 0, -5000, 0, "elsewhere.dav", false, false, 0},
      {"an input beyond the viewport's sources", true, 40, -5000, 0, kClipPath, false, false, 0},
  };
  for (const Case& c : cases) {
    auto clip = std::make_shared<JEX_Clip>();
    clip->SetHasVideo(c.video ? 1 : 0);
    clip->SetInputIndex(c.input);
    clip->SetAudioLevel(c.clipLevel);
    item.clip->SetAudioLevel(c.sourceLevel);
    auto node = MakeQuadNode(-0.5f, -0.5f, 0.5f, 0.5f, {1, 1, 1, 1});
    ASSERT_TRUE(c.video ? node->SetVideoClip(clip) : node->SetAudioClip(clip)) << c.what;
    m_viewport.videoSources[0] = c.source;
    if (auto shown = m_viewport.GetLayerInstance(0)) m_engine->ReleaseNode(shown->GetScene());
    ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({node})));
    m_host.media.volumes.clear();
    DrawFrame();
    ASSERT_EQ(m_host.media.volumes.size(), c.heard ? 1u : 0u) << c.what;
    if (!c.heard) continue;
    EXPECT_EQ(m_host.media.volumes[0].first, c.onSource ? item.clip : clip) << c.what;
    EXPECT_EQ(m_host.media.volumes[0].second, c.level) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(UseDirectX, VideoUpload, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
