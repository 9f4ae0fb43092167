// Live video inputs and the media passes over real media items of a recording media engine.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "scene/clip_dve_container.h"
#include "scene/container.h"
#include "scene/image.h"
#include "scene/texture.h"
#include "tests/engine/engine_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/playlist_writer.h"

namespace engine_test {
namespace {

// Runs the engine's commit, play, pause and close passes against a recording media engine and
// compares the calls it receives. Media items come either from naming a source in a viewport's
// video slot and committing, or from a clip handed straight to the media engine, as for a scene.
// Small scenes built by the fixture then make an item visible through a slot, a clip or a DVE
// container. Take returns the recorded calls and empties the record, so the tests call it after
// setup to leave only the calls of the step under test.
constexpr uint32_t kClient = 30;

std::shared_ptr<JEX_Clip> ClipNamed(const std::string& path) {
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetPath(path);
  clip->SetMediaIdToSelf();
  return clip;
}

// One window whose viewports 0 and 1 are used by the tests; the helpers build scenes and items
// without any scene file.
class MediaPassesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Window(kClient, 640, 360, 2);
  }

  // A scene whose root container shows video slot `slot` of the viewport it is drawn in.
  static std::shared_ptr<JEX_Scene> SlotScene(int32_t slot) {
    // The video flag together with the input index ties the image to a slot number, not to a
    // particular source. Which source appears is decided by the viewport the scene is shown in.
    auto image = std::make_shared<JEX_Image>();
    image->SetVideoFlag(1);
    image->SetInputIndex(slot);
    auto texture = std::make_shared<JEX_TextureF>();
    EXPECT_TRUE(texture->SetImage(image));
    auto root = std::make_shared<JEX_Container>();
    EXPECT_TRUE(root->AddTexture(texture));
    auto scene = std::make_shared<JEX_Scene>();
    EXPECT_TRUE(scene->SetRootContainer(root));
    return scene;
  }
  // A scene playing the clip in the last of `siblings` containers of one sibling chain.
  static std::shared_ptr<JEX_Scene> ClipScene(const std::shared_ptr<JEX_Clip>& clip, size_t siblings = 1) {
    // There must be at least one sibling, since front() and back() need an element. With 3, the
    // links are 0 to 1 and 1 to 2, the clip sits in container 2 and container 0 becomes the root,
    // so a search has to walk the whole chain.
    std::vector<std::shared_ptr<JEX_Container>> chain(siblings);
    for (auto& container : chain) container = std::make_shared<JEX_Container>();
    for (size_t i = 0; i + 1 < siblings; ++i) EXPECT_TRUE(chain[i]->SetNext(chain[i + 1]));
    EXPECT_TRUE(chain.back()->SetVideoClip(clip));
    auto scene = std::make_shared<JEX_Scene>();
    EXPECT_TRUE(scene->SetRootContainer(chain.front()));
    return scene;
  }
  // Wraps a scene in a fake playable, ready to be given to Show.
  std::shared_ptr<FakePlayable> Showing(uint32_t id, std::shared_ptr<JEX_Scene> scene) {
    auto playable = Playable(id);
    playable->scenes.push_back(std::move(scene));
    return playable;
  }
  // An item made the way a scene's clip is handed to the media engine (image not tied to a slot).
  std::shared_ptr<JEX_Clip> SceneItem(const std::string& path) {
    auto clip = ClipNamed(path);
    m_media->CreateMedia(clip, std::make_shared<JEX_Image>(), true, false);
    return clip;
  }
  bool Playing(const std::shared_ptr<JEX_Clip>& clip) { return m_media->IsPlaying(clip); }
  // The lock covers only the lookup. The returned pointer is not owned, so the tests use it only
  // while the item is still open.
  MediaItem* ItemOf(const std::string& name) {
    platform::RecursiveLock media(m_engine->GetMediaLock());
    return m_engine->FindMediaItemByName(name);
  }
};

// Takes one live source through its life: named twice, opened once, adjusted in level and closed
// when no slot names it.
TEST_F(MediaPassesTest, CommitOpensEachNamedSourceOnceAndRaisesItsLevelLater) {
  ASSERT_TRUE(m_engine->SetViewportVideoInput(0, kClient, 0, "cam1"));
  ASSERT_TRUE(m_engine->SetViewportVideoInput(5, kClient, 1, "cam1"));
  // The call reports false because there is no item to adjust, yet the level is kept for the slot:
  // after the commit below, the clip carries -500.
  EXPECT_FALSE(m_engine->SetViewportAudioLevel(0, -500, kClient, 0)) << "no item for the name yet";
  ASSERT_TRUE(m_engine->CommitVideoInputs(kClient));
  // Two slots in two viewports name cam1, but only one item is created and loaded. It starts at
  // volume -10000, while the wanted -500 is so far held only in the clip.
  EXPECT_EQ(m_media->Take(), std::vector<std::string>({"CreateMedia cam1", "Load cam1 -1 -1", "SetVolume cam1 -10000"}));

  MediaItem* item = ItemOf("cam1");
  ASSERT_NE(item, nullptr);
  const JEX_Clip& clip = *item->clip;
  // The media id is the CRC of the source name, so it follows from the name and not from the slot
  // or viewport.
  uint32_t crc = kCrcStart;
  EXPECT_EQ(clip.GetMediaId(), ComputeNameCrc(4, "cam1", crc));
  EXPECT_EQ(clip.GetAudioLevel(), -500);
  EXPECT_EQ(std::vector<int>({clip.GetFullPath(), clip.GetHasVideo(), clip.GetLiveInput(), clip.GetInputIndex(),
                              clip.GetStartValue(), clip.GetEndValue(), clip.GetLoops()}),
            std::vector<int>({1, 1, 1, 0, 0, 0, 1}));
  EXPECT_EQ(std::vector<int>({clip.GetMediaSettings().setting1, clip.GetMediaSettings().setting3,
                              clip.GetMediaSettings().setting5, clip.GetMediaSettings().setting9,
                              clip.GetMediaSettings().setting15}),
            std::vector<int>({0, 0, 1, 1, 1}));
  EXPECT_EQ(item->image->GetVideoFlag(), 1);
  EXPECT_EQ(item->image->GetInputIndex(), 0);

  // A second commit finds the item by name and only raises its clip's level to the slot's.
  item->clip->SetAudioLevel(-900);
  ASSERT_TRUE(m_engine->CommitVideoInputs(kClient));
  EXPECT_EQ(m_media->Take(), std::vector<std::string>());
  EXPECT_EQ(item->clip->GetAudioLevel(), -500);
  EXPECT_EQ(m_media->Size(), 1u);

  // With the item there, the level goes to the media engine at once (clamped to the audio range).
  EXPECT_TRUE(m_engine->SetViewportAudioLevel(0, 300, kClient, 0));
  // 300 is above the top of the range and arrives as 0.
  EXPECT_EQ(m_media->Take(), std::vector<std::string>({"SetVolume cam1 0"}));

  // Unnamed, the item is closed by the next commit's close pass.
  ASSERT_TRUE(m_engine->SetViewportVideoInput(0, kClient, 0, ""));
  ASSERT_TRUE(m_engine->SetViewportVideoInput(5, kClient, 1, ""));
  ASSERT_TRUE(m_engine->CommitVideoInputs(kClient));
  EXPECT_EQ(m_media->Take(), std::vector<std::string>({"CloseMedia cam1"}));
}

// Puts a live input and a scene's movie in the same viewport and switches its active bit, to show
// that the two kinds follow different rules.
TEST_F(MediaPassesTest, LiveVideoFollowsTheActiveBitAndSceneVideoOnlyItsVisibility) {
  ASSERT_TRUE(m_engine->SetViewportVideoInput(2, kClient, 0, "cam1"));
  ASSERT_TRUE(m_engine->CommitVideoInputs(kClient));
  // Holds the clip by shared pointer, so the checks below need no further lookup of the item.
  const std::shared_ptr<JEX_Clip> live = ItemOf("cam1")->clip;
  const std::shared_ptr<JEX_Clip> movie = SceneItem("movie.dav");
  m_media->Take();
  // The scene shows slot 2, the same slot that was given cam1 above; with another slot number the
  // live input would not count as shown.
  Show(kClient, 0, 0, Showing(1, SlotScene(2)));
  Show(kClient, 0, 1, Showing(2, ClipScene(movie)));
  // The movie is started by hand, since the steps check that it keeps playing, not that something
  // starts it. The Take after it removes this Play from the record.
  m_media->Play(movie);
  m_media->Take();

  struct Step {
    const char* name;
    bool active;
    std::vector<std::string> calls;
  };
  // The live input plays only while an active viewport shows it; the scene's video is paused only when no viewport
  // shows it at all.
  const std::vector<Step> steps = {
      {"active: the live input plays", true, {"Play cam1"}},
      {"inactive: the live input pauses, the movie goes on", false, {"Pause cam1"}},
      {"active again", true, {"Play cam1"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(m_engine->SetViewportActive(kClient, 0, step.active));
    EXPECT_EQ(m_media->Take(), step.calls);
    EXPECT_EQ(Playing(live), step.active);
    EXPECT_TRUE(Playing(movie));
    // The upload mark of the live clip stays 1 in each step, also while the input is paused.
    EXPECT_EQ(live->GetFrameUploadMark(), 1);
  }
  // Taken out of every viewport, the movie is paused too.
  Show(kClient, 0, 1, nullptr);
  // Clearing the place in the viewport is followed by an explicit pause pass, which pauses the
  // movie but does not close it.
  m_engine->PauseHiddenMedia();
  EXPECT_EQ(m_media->Take(), std::vector<std::string>({"Pause movie.dav"}));
  EXPECT_EQ(m_engine->IsMediaItemShown(m_media->Item(live), false, true), true);
  EXPECT_EQ(m_engine->IsMediaItemShown(m_media->Item(movie), false, false), false);
}

// Five items cover the ways to be in use: b is named in a slot, d is played by a shown scene, e is
// shown through a DVE container, and a and c are not used at all.
TEST_F(MediaPassesTest, ClosePassClosesEveryUnshownItemAndKeepsShownOnes) {
  std::vector<std::shared_ptr<JEX_Clip>> clips;
  for (const char* name : {"a", "b", "c", "d", "e"}) clips.push_back(SceneItem(name));
  // Slot 31 is the last one, and it is only named here, with no scene showing it. The name alone
  // keeps b open.
  ASSERT_TRUE(m_engine->SetViewportVideoInput(31, kClient, 1, "b"));
  Show(kClient, 0, 2, Showing(1, ClipScene(clips[3])));
  // DVE container: an image not tied to a slot is shown when it is the item's image.
  auto dve = std::make_shared<JEX_DVEContainer>();
  auto texture = std::make_shared<JEX_TextureF>();
  // The container gets the very image object of item e. An equal but separate image would not
  // match, as this image has no slot number to go by.
  ASSERT_TRUE(texture->SetImage(m_media->Item(clips[4])->image));
  ASSERT_TRUE(dve->SetTexture(texture));
  auto dveScene = std::make_shared<JEX_Scene>();
  ASSERT_TRUE(dveScene->AddDVEContainer(dve));
  Show(kClient, 1, 0, Showing(2, dveScene));
  m_media->Take();

  m_engine->CloseUnusedMediaItems();
  std::vector<std::string> closed = m_media->Take();
  // Sorted so that the test does not depend on the order in which the pass visits the items.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, std::vector<std::string>({"CloseMedia a", "CloseMedia c"}));
  EXPECT_EQ(m_media->Size(), 3u);
  m_engine->CloseUnusedMediaItems();
  EXPECT_EQ(m_media->Take(), std::vector<std::string>()) << "a second pass finds nothing more";
}

// The clip sits at the end of 100000 siblings. A walk that called itself for each sibling would
// need as many stack frames and could overflow the stack, so this guards the visit, the shown
// check and the release.
TEST_F(MediaPassesTest, LongSiblingChainsAreWalkedWithoutRecursion) {
  const std::shared_ptr<JEX_Clip> clip = SceneItem("deep");
  const std::shared_ptr<JEX_Scene> scene = ClipScene(clip, 100000);
  MediaItem* item = m_media->Item(clip);
  EXPECT_TRUE(m_engine->VisitMediaItemScene(item, scene));
  // An item the scene does not hold gives false, which also forces the walk to the end of the
  // chain without a match.
  EXPECT_FALSE(m_engine->VisitMediaItemScene(m_media->Item(SceneItem("other")), scene));
  Show(kClient, 0, 0, Showing(1, scene));
  EXPECT_TRUE(m_engine->IsMediaItemShown(item, false, true));
  m_media->Take();
  // Releasing the scene closes the item it plays. "other" was created too but is not in the scene,
  // and no close is recorded for it.
  m_engine->ReleaseInstanceResources(scene);
  EXPECT_EQ(m_media->Take(), std::vector<std::string>({"CloseMedia deep"}));
}

TEST_F(MediaPassesTest, VideoMethodsByClipName) {
  const std::shared_ptr<JEX_Clip> clip = SceneItem("clip.dav");
  m_media->Take();
  // An unknown name gives -1, so it cannot be confused with a position or duration of 0.
  EXPECT_EQ(m_engine->GetVideoDuration("nothing.dav"), -1);
  EXPECT_EQ(m_engine->GetVideoPosition("nothing.dav"), -1);
  EXPECT_EQ(m_engine->GetVideoDuration("clip.dav"), 5000);
  EXPECT_EQ(m_engine->GetVideoPosition("clip.dav"), 1250);
  EXPECT_FALSE(m_engine->PlayVideo("nothing.dav"));

  EXPECT_TRUE(m_engine->PlayVideo("clip.dav"));
  EXPECT_TRUE(m_engine->PlayVideo("clip.dav"));
  EXPECT_TRUE(m_engine->IsVideoPlaying("clip.dav"));
  EXPECT_TRUE(m_engine->PauseVideo("clip.dav"));
  EXPECT_TRUE(m_engine->PauseVideo("clip.dav"));
  EXPECT_FALSE(m_engine->IsVideoPlaying("clip.dav"));
  EXPECT_TRUE(m_engine->SeekVideo("clip.dav", 100)) << "a seek on a paused video starts it";
  EXPECT_TRUE(m_engine->IsVideoPlaying("clip.dav"));
  // Eight successful calls leave four entries: the second play and the second pause return true
  // without reaching the media engine again, and the seek on the paused clip is passed on before
  // the play.
  EXPECT_EQ(m_media->Take(),
            std::vector<std::string>({"Play clip.dav", "Pause clip.dav", "Seek clip.dav 100", "Play clip.dav"}));

  // Slot 3 of viewport 0 gets the name of an existing item, so the last case gets as far as the
  // item and fails only for want of a decoder. The first case uses slot 0, which was left unnamed.
  ASSERT_TRUE(m_engine->SetViewportVideoInput(3, kClient, 0, "clip.dav"));
  struct Case {
    const char* name;
    uint32_t client, slot, viewport;
  };
  // The test item has no decoder: every case answers "novideo".
  for (const Case& c : std::vector<Case>{{"slot without a name", kClient, 0, 0},
                                         {"slot beyond 31", kClient, 40, 0},
                                         {"unknown viewport", kClient, 3, 9},
                                         {"unknown window", 99, 3, 0},
                                         {"item without decoder", kClient, 3, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_engine->VideoDecoderCommand(c.client, c.slot, c.viewport, u"status"), u"novideo");
  }
}

// Follows a video input from a playlist file through take-in and start to the viewport slot and
// the media engine.
TEST_F(MediaPassesTest, PlaylistVideoInputsReachTheMediaEngineAfterTheWalk) {
  pomly_test::TempDir folder;
  pomly_tools::PlaylistContent content;
  content.scenes = {{"a", "http://host/a.jex"}};
  content.videos = {{"v1", "rtsp://cam/1"}};
  content.tracks = {{"1", {{"0", "5", "a"}}}};
  content.videoInputs = {{"1", {{"0", "8", "v1"}}}};
  const std::string path = folder.File("list.xml");
  ASSERT_TRUE(pomly_tools::WritePlaylistFile(path, pomly_tools::BuildPlaylist(content)));
  const std::shared_ptr<JEX_IPlayableObject> playlist = m_engine->CreatePlaylist(path, 40, 1);
  ASSERT_NE(playlist, nullptr);
  m_engine->AddPlayable(playlist);
  Bind(kClient, 1, 5, 2);
  Commit();
  ASSERT_TRUE(m_engine->ExecuteTakeIn(40, 5, 2, 0));
  {
    // Start is called directly on the playable here, so the test takes the playables lock itself.
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    ASSERT_EQ(playlist->Start(), 1);
  }
  m_media->Take();
  // Starting the playlist leaves the slot empty; the following Tick fills it and opens the source.
  // The slot receives the address listed for v1, not the id "v1".
  EXPECT_EQ(m_engine->FindViewport(kClient, 1)->videoSources[0], "") << "nothing before the frame";
  m_engine->Tick();
  EXPECT_EQ(m_engine->FindViewport(kClient, 1)->videoSources[0], "rtsp://cam/1");
  EXPECT_EQ(m_media->Take(), std::vector<std::string>({"CreateMedia rtsp://cam/1", "Load rtsp://cam/1 -1 -1",
                                                       "SetVolume rtsp://cam/1 -10000"}));
}

}  // namespace
}  // namespace engine_test
