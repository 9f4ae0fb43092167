// Playlist playback: the clock over entries, gaps and the loop, seeks and navigation, and the queued video requests.
#include "scene/playlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "tests/support/temp_dir.h"
#include "tools/playlist_writer.h"

namespace {

std::string Text(const char* call, float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %g", call, static_cast<double>(value));
  return buffer;
}

// Records the calls a playlist makes into the playables it sequences, prefixed with the playable's label.
class RecordingPlayable final : public JEX_IPlayableObject {
 public:
  RecordingPlayable(uint32_t id, std::string label, std::vector<std::string>& log)
      : JEX_IPlayableObject(id, 0), m_label(std::move(label)), m_log(log) {}

  int32_t ResetAll() override { return Note("ResetAll"); }
  int32_t IsSingleScene() override { return 1; }
  int32_t GetTrackCount() override { return 1; }
  std::shared_ptr<JEX_Scene> GetScene() override { return nullptr; }
  int32_t Update(float dt) override { return Note(Text("Update", dt)); }
  int32_t MarkForUnload() override { return Note("MarkForUnload"); }
  int32_t QueryKind(int32_t, std::shared_ptr<JEX_IPlayableObject>*) override { return 0; }
  int32_t Start() override { return Note("Start"); }
  int32_t Stop() override { return Note("Stop"); }
  int32_t Continue() override { return Note("Continue"); }
  int32_t Reset() override { return Note("Reset"); }
  int32_t Show(float time) override { return Note(Text("Show", time)); }
  int32_t SetReverse(int32_t) override { return Note("SetReverse"); }
  int32_t ShowTag(std::string_view) override { return Note("ShowTag"); }
  int32_t PlayToTag(std::string_view) override { return Note("PlayToTag"); }
  int32_t PlayToTime(float) override { return Note("PlayToTime"); }
  int32_t ShowAtFraction(float) override { return Note("ShowAtFraction"); }
  int32_t SetTagData(std::string_view, std::string_view) override { return Note("SetTagData"); }
  int32_t SetActiveCameraIndex(int32_t) override { return Note("SetActiveCameraIndex"); }
  float GetCurrentTime() override { return 0.0f; }
  float GetStartTime() override { return 0.0f; }
  float GetEndTime() override { return 0.0f; }
  void SetControlChannelData(const std::u16string&, const std::u16string&) override { Note("SetControlChannelData"); }
  std::u16string GetControlChannelData(const std::u16string&) override { return u"from " + Wide(m_label); }
  void RefreshTextures() override { Note("RefreshTextures"); }
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>&) override { Note("CollectScenes"); }

 private:
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  int32_t Note(const std::string& call) {
    m_log.push_back(m_label + " " + call);
    return 1;
  }

  std::string m_label;
  std::vector<std::string>& m_log;
};

// Records what the engine is asked; `collection` is the engine's playable collection, which must be free.
class RecordingHost final : public JEX_IPlaylistHost {
 public:
  explicit RecordingHost(const JEX_PlayableMap* collection = nullptr) : m_collection(collection) {}

  bool SetViewportVideoInput(uint32_t slot, uint32_t window, uint32_t viewportKey,
                             const std::string& source) override {
    CheckCollectionFree();
    calls.push_back("set " + std::to_string(slot) + " " + std::to_string(window) + "/" +
                    std::to_string(viewportKey) + " '" + source + "'");
    return true;
  }
  bool CommitVideoInputs(uint32_t window) override {
    CheckCollectionFree();
    calls.push_back("commit " + std::to_string(window));
    return true;
  }

  std::vector<std::string> calls;

 private:
  void CheckCollectionFree() {
    if (m_collection == nullptr) return;
    bool free = false;
    std::thread probe([&] {
      if (m_collection->GetLock().try_lock()) {
        free = true;
        m_collection->GetLock().unlock();
      }
    });
    probe.join();
    EXPECT_TRUE(free) << "the host was called while the collection's lock was held";
  }

  const JEX_PlayableMap* m_collection;
};

constexpr uint32_t kWindow = 7;
constexpr uint32_t kViewport = 3;

// Track 1: a (0-5), b (5-9, touching), gap, a (12-18). Track 2: b (2-4). Video input 1: v1 (0-8), gap, v2
// (10-15), v1 again (15-19, touching). Duration 20. Scene instances for a and b are handed to the playlist; "c"
// is declared but never loaded.
class PlaylistPlay : public testing::Test {
 protected:
  void SetUp() override { Load(false); }

  void Load(bool loop, std::vector<pomly_tools::PlaylistTrackContent> tracks = {}) {
    pomly_tools::PlaylistContent content;
    content.duration = "20";
    content.loop = loop ? "true" : "";
    content.scenes = {{"a", "http://host/a.jex"}, {"b", "http://host/b.jex"}, {"c", "http://host/c.jex"}};
    content.videos = {{"v1", "rtsp://cam/1"}, {"v2", "rtsp://cam/2"}};
    content.tracks = std::move(tracks);
    if (content.tracks.empty()) {
      content.tracks = {{"1", {{"0", "5", "a"}, {"5", "9", "b"}, {"12", "18", "a"}}}, {"2", {{"2", "4", "b"}}}};
    }
    content.videoInputs = {{"1", {{"0", "8", "v1"}, {"10", "15", "v2"}, {"15", "19", "v1"}}}};
    const std::string path = dir.File("list.xml");
    ASSERT_TRUE(pomly_tools::WritePlaylistFile(path, pomly_tools::BuildPlaylist(content)));

    requests = std::make_shared<JEX_PlaylistRequestQueue>();
    playlist = std::make_shared<JEX_Playlist>(40, 0, requests);
    playlist->SetRenderTarget(kWindow, kViewport);
    ASSERT_EQ(playlist->Load(path), 1);
    std::vector<DeclaredSceneLoad> loads;
    playlist->LoadDeclaredScenes(loads);
    for (const DeclaredSceneLoad& load : loads) {
      const std::string label = load.url.substr(12, 1);
      if (label == "c") continue;
      auto playable = std::make_shared<RecordingPlayable>(load.instanceId, label, log);
      EXPECT_EQ(playlist->AddPlayable(playable), 1);
      (label == "a" ? a : b) = playable;
    }
  }

  // The requests queued since the last call, as the engine would carry them out.
  std::vector<std::string> Requests() {
    RecordingHost host;
    requests->DeliverTo(host);
    return host.calls;
  }
  std::vector<std::string> TakeLog() { return std::exchange(log, {}); }
  // A call made of both playables by a broadcast, which visits them in instance-id order.
  std::vector<std::string> Both(const std::string& call) const {
    const bool aFirst = a->GetInstanceId() < b->GetInstanceId();
    return {(aFirst ? "a " : "b ") + call, (aFirst ? "b " : "a ") + call};
  }
  static std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }
  std::string Shown(uint32_t track) {
    auto playable = playlist->FindPlayable(track);
    return playable == a ? "a" : playable == b ? "b" : playable ? "?" : "-";
  }
  // Plays on from `time` without anything queued or logged before the frame under test.
  void PlayFrom(float time) {
    ASSERT_EQ(playlist->Show(time), 1);
    ASSERT_EQ(playlist->Continue(), 1);
    Requests();
    TakeLog();
  }

  pomly_test::TempDir dir;
  std::vector<std::string> log;
  std::shared_ptr<JEX_PlaylistRequestQueue> requests;
  std::shared_ptr<JEX_Playlist> playlist;
  std::shared_ptr<RecordingPlayable> a;
  std::shared_ptr<RecordingPlayable> b;
};

const std::string kSetV1 = "set 0 7/3 'rtsp://cam/1'";
const std::string kSetV2 = "set 0 7/3 'rtsp://cam/2'";
const std::string kSetNone = "set 0 7/3 ''";
const std::string kCommit = "commit 7";

TEST_F(PlaylistPlay, StartShowsTheFirstEntriesAndStartsEveryPlayable) {
  ASSERT_EQ(playlist->Start(), 1);
  EXPECT_TRUE(playlist->IsPlaying());
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(Shown(2), "-");
  EXPECT_EQ(a->GetState(), PlayableState::Active);
  EXPECT_EQ(b->GetState(), PlayableState::Idle);
  EXPECT_EQ(TakeLog(), Join({"a Show 0"}, Both("Start")));
  EXPECT_EQ(Requests(), (std::vector<std::string>{kSetV1, kCommit}));

  // Inside the same entries nothing changes and nothing is asked of the engine; the shown playable is updated.
  EXPECT_EQ(playlist->Update(1.0f), 1);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a Update 1"}));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(PlaylistPlay, UpdateSwitchesOnlyWhenWhatATrackShowsChanges) {
  PlayFrom(1.0f);
  EXPECT_EQ(playlist->Update(1.5f), 501);  // track 2 enters b at 2.5
  EXPECT_EQ(Shown(2), "b");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"b Show 0.5", "b Continue", "a Update 1.5", "b Update 1.5"}));

  EXPECT_EQ(playlist->Update(1.0f), 1);
  TakeLog();
  EXPECT_EQ(playlist->Update(1.0f), 501);  // 4.5: track 2 leaves b
  EXPECT_EQ(Shown(2), "-");
  EXPECT_EQ(b->GetState(), PlayableState::Idle);
  TakeLog();
  // Every further frame in the gap changes nothing.
  EXPECT_EQ(playlist->Update(0.25f), 1);
  EXPECT_EQ(Shown(2), "-");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(PlaylistPlay, EntryBoundaries) {
  // Touching entries: the next one is shown from the frame the clock reaches its start.
  PlayFrom(4.5f);
  EXPECT_EQ(playlist->Update(0.5f), 501);
  EXPECT_EQ(Shown(1), "b");
  EXPECT_EQ(a->GetState(), PlayableState::Idle);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"b Show 0", "b Continue", "b Update 0.5"}));

  // An entry followed by a gap: at its end exactly the track shows nothing.
  PlayFrom(8.5f);
  EXPECT_EQ(Shown(1), "b");
  EXPECT_EQ(playlist->Update(0.5f), 501);
  EXPECT_EQ(Shown(1), "-");
  EXPECT_EQ(playlist->Update(0.5f), 1);
  EXPECT_FLOAT_EQ(playlist->GetNextEntryStart(1), 12.0f);  // in the gap: the upcoming entry
  EXPECT_FLOAT_EQ(playlist->GetPreviousEntryStart(1), 5.0f);   // and the one before the gap
  EXPECT_EQ(playlist->Update(2.5f), 501);  // 12: a again, from its start
  EXPECT_EQ(Shown(1), "a");
}

TEST_F(PlaylistPlay, TouchingEntriesOfOneSceneKeepItPlaying) {
  Load(false, {{"1", {{"0", "5", "a"}, {"5", "9", "a"}, {"10", "12", "a"}}}});
  PlayFrom(4.5f);
  EXPECT_EQ(playlist->Update(1.0f), 1);
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a Update 1"}));
  // Over a gap in one frame the scene starts over at its place in the new entry.
  EXPECT_EQ(playlist->Update(5.0f), 501);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a Show 0.5", "a Continue", "a Update 5"}));
}

TEST_F(PlaylistPlay, ALongFrameAdvancesOverEveryEntryItCovers) {
  PlayFrom(1.0f);
  EXPECT_EQ(playlist->Update(11.5f), 501);  // 12.5: past b and the gap, into a's second entry
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(Shown(2), "-");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a Show 0.5", "a Continue", "a Update 11.5"}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{kSetV2, kCommit}));
  EXPECT_FLOAT_EQ(playlist->GetPreviousEntryStart(1), 5.0f);
}

TEST_F(PlaylistPlay, VideoInputsAreAskedForOnlyWhenTheirVideoChanges) {
  PlayFrom(7.5f);
  EXPECT_EQ(playlist->Update(1.0f), 1);  // 8.5: v1 has ended; no track changes
  EXPECT_EQ(Requests(), (std::vector<std::string>{kSetNone, kCommit}));
  EXPECT_EQ(playlist->GetVideoInputCurrent(0), "");
  playlist->Update(0.5f);
  playlist->Update(0.5f);
  EXPECT_TRUE(Requests().empty());
  playlist->Update(0.75f);  // 10.25: v2
  EXPECT_EQ(Requests(), (std::vector<std::string>{kSetV2, kCommit}));
  EXPECT_EQ(playlist->GetVideoInputCurrent(0), "v2");
  playlist->Update(0.5f);
  EXPECT_TRUE(Requests().empty());
}

// A seek records the video it shows, so that playing on from there into another entry of the video shown before
// the seek still switches the input back to it.
TEST_F(PlaylistPlay, PlayingOnAfterASeekFollowsWhatTheSeekShowed) {
  PlayFrom(1.0f);
  EXPECT_EQ(playlist->GetVideoInputCurrent(0), "v1");
  ASSERT_EQ(playlist->Show(14.9f), 1);
  ASSERT_EQ(playlist->Continue(), 1);
  EXPECT_EQ(Requests(), (std::vector<std::string>{kSetV2, kCommit}));
  EXPECT_EQ(playlist->GetVideoInputCurrent(0), "v2");
  playlist->Update(0.05f);
  EXPECT_TRUE(Requests().empty());
  playlist->Update(0.1f);  // 15.05: the second v1 entry
  EXPECT_EQ(Requests(), (std::vector<std::string>{kSetV1, kCommit}));
}

TEST_F(PlaylistPlay, WithoutLoopTheClockStopsAtTheDuration) {
  PlayFrom(19.5f);
  EXPECT_EQ(playlist->Update(1.0f), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 20.0f);
  EXPECT_FALSE(playlist->IsPlaying());
  EXPECT_EQ(playlist->Update(1.0f), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 20.0f);
}

TEST_F(PlaylistPlay, WithLoopTheClockWrapsByTheRemainderAndTracksStartOver) {
  Load(true);
  PlayFrom(17.0f);
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(playlist->Update(3.3f), 501);  // 20.3 becomes 0.3
  EXPECT_NEAR(playlist->GetCurrentTime(), 0.3f, 1e-5f);
  EXPECT_TRUE(playlist->IsPlaying());
  EXPECT_EQ(Shown(1), "a");
  const std::vector<std::string> calls = TakeLog();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].substr(0, 7), "a Show ");  // a starts over from its first entry
  EXPECT_NEAR(std::stof(calls[0].substr(7)), 0.3f, 1e-5f);
  EXPECT_EQ(calls[1], "a Continue");
  EXPECT_TRUE(Requests().empty());  // v1 before and after the wrap

  // A frame longer than several rounds lands where the remainder says.
  EXPECT_EQ(playlist->Update(45.5f), 501);  // 0.3 + 45.5 = 45.8, 5.8 after two rounds
  EXPECT_NEAR(playlist->GetCurrentTime(), 5.8f, 1e-4f);
  EXPECT_EQ(Shown(1), "b");
}

TEST_F(PlaylistPlay, ShowSeeksWithoutPlayingOnAndMinusOneIsRefused) {
  PlayFrom(1.0f);
  EXPECT_EQ(playlist->Show(-1.0f), -503);
  EXPECT_TRUE(playlist->IsPlaying());
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 1.0f);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(Requests().empty());

  EXPECT_EQ(playlist->Show(12.0f), 1);
  EXPECT_FALSE(playlist->IsPlaying());
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 12.0f);
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(Shown(2), "-");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a Show 0"}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{kSetV2, kCommit}));

  // Stopped, the clock stands still while the shown playables are still updated.
  EXPECT_EQ(playlist->Update(1.0f), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 12.0f);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a Update 1"}));

  EXPECT_EQ(playlist->Show(5.0f), 1);  // where two entries touch, the later one
  EXPECT_EQ(Shown(1), "b");
}

TEST_F(PlaylistPlay, NextAndPreviousMoveBetweenEntriesAndAnswerMinusFiveOhThreeAtTheEnds) {
  PlayFrom(1.0f);
  playlist->Update(0.0f);
  EXPECT_EQ(playlist->Previous(1), -503);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 1.0f);
  EXPECT_EQ(Shown(1), "a");

  EXPECT_EQ(playlist->Next(1), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 5.0f);
  EXPECT_TRUE(playlist->IsPlaying());
  EXPECT_EQ(Shown(1), "b");
  EXPECT_EQ(playlist->Next(1), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 12.0f);
  EXPECT_EQ(Shown(1), "a");

  TakeLog();
  Requests();
  EXPECT_EQ(playlist->Next(1), -503);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 12.0f);
  EXPECT_TRUE(playlist->IsPlaying());
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(Requests().empty());

  EXPECT_EQ(playlist->Previous(1), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 5.0f);
  EXPECT_EQ(Shown(1), "b");

  EXPECT_EQ(playlist->Next(99), -503);
  EXPECT_FLOAT_EQ(playlist->GetNextEntryStart(99), -1.0f);
  EXPECT_EQ(playlist->FindPlayable(99), nullptr);
}

// In a gap Next goes to the entry the clock waits for, also when that is the last one, and Previous to the entry
// before the gap; before the first entry there is nothing to go back to, after the last nothing ahead.
TEST_F(PlaylistPlay, NextAndPreviousInAGap) {
  PlayFrom(10.0f);  // track 1: b (5-9), gap, a (12-18), the last entry
  EXPECT_EQ(playlist->Next(1), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 12.0f);
  EXPECT_TRUE(playlist->IsPlaying());
  EXPECT_EQ(Shown(1), "a");

  PlayFrom(10.0f);
  playlist->Update(0.5f);
  EXPECT_EQ(playlist->Previous(1), 1);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 5.0f);
  EXPECT_EQ(Shown(1), "b");

  PlayFrom(1.0f);  // track 2 waits for its only entry, b (2-4)
  EXPECT_FLOAT_EQ(playlist->GetNextEntryStart(2), 2.0f);
  EXPECT_EQ(playlist->Previous(2), -503);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 1.0f);

  PlayFrom(19.0f);  // after the last entries
  EXPECT_EQ(playlist->Next(1), -503);
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 19.0f);
  EXPECT_FLOAT_EQ(playlist->GetPreviousEntryStart(1), 12.0f);
  EXPECT_FLOAT_EQ(playlist->GetPreviousEntryStart(2), 2.0f);
}

// One scene instance shown by two tracks is one timeline: updated once per frame, and active while either shows it.
TEST_F(PlaylistPlay, ASceneOnTwoTracksIsUpdatedOnceAndStaysActiveWhileEitherShowsIt) {
  Load(false, {{"1", {{"0", "6", "a"}}}, {"2", {{"0", "3", "a"}, {"3", "9", "b"}}}});
  PlayFrom(1.0f);
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(Shown(2), "a");
  EXPECT_EQ(playlist->Update(1.0f), 1);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a Update 1"}));

  EXPECT_EQ(playlist->Update(1.5f), 501);  // 3.5: track 2 moves on to b, track 1 still shows a
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(Shown(2), "b");
  EXPECT_EQ(a->GetState(), PlayableState::Active);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"b Show 0.5", "b Continue", "a Update 1.5", "b Update 1.5"}));

  EXPECT_EQ(playlist->Update(3.0f), 501);  // 6.5: no track shows a any more
  EXPECT_EQ(Shown(1), "-");
  EXPECT_EQ(a->GetState(), PlayableState::Idle);
  EXPECT_EQ(b->GetState(), PlayableState::Active);

  // A seek where both tracks show a, then one where only track 1 does.
  EXPECT_EQ(playlist->Show(0.5f), 1);
  EXPECT_EQ(a->GetState(), PlayableState::Active);
  EXPECT_EQ(b->GetState(), PlayableState::Idle);
  EXPECT_EQ(playlist->Show(4.0f), 1);
  EXPECT_EQ(a->GetState(), PlayableState::Active);
  EXPECT_EQ(b->GetState(), PlayableState::Active);
}

TEST_F(PlaylistPlay, AnEntryWithoutItsSceneInstanceLeavesTheTrackAsItWas) {
  Load(false, {{"1", {{"0", "5", "a"}, {"5", "9", "c"}}}});
  PlayFrom(4.5f);
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(playlist->Update(1.0f), 1);
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(playlist->Show(6.0f), 1);
  EXPECT_EQ(Shown(1), "a");
  EXPECT_EQ(playlist->Show(10.0f), 1);
  EXPECT_EQ(Shown(1), "-");
}

TEST_F(PlaylistPlay, PlayControlsReachThePlayablesOfThePlaylist) {
  EXPECT_EQ(playlist->Stop(), 1);
  EXPECT_EQ(playlist->Continue(), 1);
  EXPECT_EQ(playlist->ResetAll(), 1);
  EXPECT_EQ(playlist->SetActiveCameraIndex(2), 1);
  playlist->SetControlChannelData(u"k", u"v");
  std::vector<std::string> expected;
  for (const char* call : {"Stop", "Continue", "ResetAll", "SetActiveCameraIndex", "SetControlChannelData"}) {
    expected = Join(expected, Both(call));
  }
  EXPECT_EQ(TakeLog(), expected);
  EXPECT_EQ(playlist->GetControlChannelData(u"k"), a->GetInstanceId() < b->GetInstanceId() ? u"from a" : u"from b");

  PlayFrom(3.0f);
  EXPECT_EQ(playlist->Reset(), 1);
  EXPECT_FALSE(playlist->IsPlaying());
  EXPECT_FLOAT_EQ(playlist->GetCurrentTime(), 0.0f);
  EXPECT_EQ(Shown(2), "-");
  EXPECT_EQ(TakeLog(), Join({"a Show 0"}, Both("Reset")));

  playlist->RefreshTextures();
  std::vector<std::shared_ptr<JEX_Scene>> scenes;
  playlist->CollectScenes(scenes);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a RefreshTextures", "a CollectScenes"}));

  EXPECT_EQ(playlist->SetReverse(1), 0);
  EXPECT_EQ(playlist->ShowTag("t"), 0);
  EXPECT_EQ(playlist->PlayToTag("t"), 0);
  EXPECT_EQ(playlist->PlayToTime(1.0f), 0);
  EXPECT_EQ(playlist->ShowAtFraction(0.5f), 0);
  EXPECT_EQ(playlist->SetTagData("t", "d"), 0);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_FLOAT_EQ(playlist->GetStartTime(), 0.0f);
}

TEST_F(PlaylistPlay, MarkForUnloadMarksThePlaylistAndItsPlayables) {
  EXPECT_EQ(playlist->MarkForUnload(), 1);
  EXPECT_EQ(playlist->GetState(), PlayableState::MarkedForUnload);
  EXPECT_EQ(a->GetState(), PlayableState::MarkedForUnload);
  EXPECT_EQ(b->GetState(), PlayableState::MarkedForUnload);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(PlaylistPlay, KindsAndRelease) {
  std::shared_ptr<JEX_IPlayableObject> out;
  EXPECT_EQ(playlist->QueryKind(0, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(playlist->QueryKind(1, &out), 1);
  EXPECT_EQ(out, playlist);
  EXPECT_EQ(QueryPlaylist(playlist), playlist);

  std::weak_ptr<RecordingPlayable> held = a;
  a.reset();
  out.reset();
  playlist.reset();
  EXPECT_TRUE(held.expired());
}

// The frame update runs under the engine collection's lock; the video requests wait until the engine has let go
// of it.
TEST_F(PlaylistPlay, VideoRequestsReachTheHostOnlyAfterTheWalk) {
  JEX_PlayableMap engine;
  engine.Insert(playlist);
  playlist->SetState(PlayableState::Active);
  ASSERT_EQ(playlist->Start(), 1);
  RecordingHost host(&engine);
  {
    platform::RecursiveLock walk(engine.GetLock());
    for (const auto& playable : engine.Snapshot()) {
      if (playable->GetState() == PlayableState::Active) playable->Update(9.0f);
    }
  }
  EXPECT_EQ(requests->DeliverTo(host), 4u);
  EXPECT_EQ(host.calls, (std::vector<std::string>{kSetV1, kCommit, kSetNone, kCommit}));
  EXPECT_EQ(requests->Size(), 0u);
}

}  // namespace
