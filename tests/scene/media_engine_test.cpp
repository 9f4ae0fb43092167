// The media engine without video, and the engine services through which scene objects find a media engine.
#include "scene/media_engine.h"

#include <memory>

#include <gtest/gtest.h>

#include "scene/clip.h"
#include "scene/engine_services.h"
#include "tests/scene/event_channel_fakes.h"

namespace {

// Goes through the whole interface with a real clip, so that code without video support can call
// any operation without first asking whether an engine is there.
TEST(MediaEngineNULL, DoesNothingAndAnswersNeutralValues) {
  JEX_MediaEngineNULL engine;
  // The calls are made through the interface, as scene objects make them.
  JEX_IMediaEngine& media = engine;
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetPath("clip.dav");

  media.Init();
  media.CreateMedia(clip, nullptr, true, true);
  media.Load(clip, -1.0f, -1.0f);
  media.LoadAndPlay(clip, "other.dav", 2.7f, 5.0f);
  media.Play(clip);
  media.Pause(clip);
  media.Seek(clip, 2000);
  media.Restart(clip);
  media.SetVolume(clip, -10000);
  media.Reserved6(clip);
  media.Reserved11(clip);
  media.Reserved13(clip);
  media.Reserved14(clip);
  media.Reserved15(clip, 1);
  media.Reserved22(1);
  media.Reserved23(1, 2);
  media.Lock();
  media.Unlock();

  EXPECT_FALSE(media.IsAudioAvailable());
  EXPECT_FALSE(media.IsOpen(clip));
  EXPECT_FALSE(media.IsPlaying(clip));
  EXPECT_FALSE(media.Reserved18(clip));
  EXPECT_EQ(media.Reserved21(clip), 0);
  EXPECT_EQ(media.GetDuration(clip), 0);
  EXPECT_EQ(media.GetPosition(clip), 0);
  // No frame is the neutral answer here, so a caller has to be ready for null.
  EXPECT_EQ(media.GetCurrentVideoFrame(nullptr), nullptr);
  EXPECT_TRUE(media.GetMediaMap().empty());
  // Both accessors must return one and the same map, not two that happen to be empty.
  EXPECT_EQ(&media.GetMediaMap(), &media.GetMediaMapConst());
  media.CloseMedia(clip);
  media.Shutdown();

  // Nothing was kept or changed: the clip is ours alone, with its own path.
  EXPECT_EQ(clip.use_count(), 1);
  // LoadAndPlay was given "other.dav" above; the null engine must not store that name in the clip.
  EXPECT_EQ(clip->GetPath(), "clip.dav");
}

// The services are installed for the lifetime of the InstalledServices object. The inner block
// ends that lifetime, and the lookup must then answer null again instead of keeping a pointer to
// the destroyed engine.
TEST(EngineServices, InstalledServicesHandOutTheirMediaEngine) {
  EXPECT_EQ(GetEngineServices(), nullptr);
  EXPECT_EQ(GetEngineMediaEngine(), nullptr);
  {
    JEX_MediaEngineNULL engine;
    pomly_test::InstalledServices services(&engine);
    ASSERT_NE(GetEngineServices(), nullptr);
    EXPECT_EQ(GetEngineMediaEngine(), &engine);
  }
  EXPECT_EQ(GetEngineServices(), nullptr);

  // Services may be present without a media engine, so a null engine does not imply that the
  // services are missing.
  pomly_test::InstalledServices withoutMedia(nullptr);
  EXPECT_EQ(GetEngineMediaEngine(), nullptr);
}

}  // namespace
