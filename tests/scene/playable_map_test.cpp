// Playable collection: insertion and lookup, scene replacement, and broadcasts made under the collection's lock.
#include "scene/playable_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scene/director.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"

namespace {

// Whether some thread holds the lock: another thread tries to take it. A recursive mutex would let the calling
// thread take it again whether it holds it or not, so the question must come from elsewhere.
bool IsHeld(platform::RecursiveMutex& lock) {
  // Written by the probe thread and read after the join, which orders the two accesses, so no
  // atomic is needed.
  bool held = false;
  std::thread probe([&] {
    // try_lock returns at once. A blocking lock would hang when the calling thread holds the
    // mutex, since that thread waits in join below. A successful try must be undone on the same
    // thread.
    if (lock.try_lock()) {
      lock.unlock();
    } else {
      held = true;
    }
  });
  probe.join();
  return held;
}

// Records every call it receives, with whether the collection's lock was held during the call.
class LockCheckingPlayable final : public JEX_IPlayableObject {
 public:
  // Keeps references to the map and the log, so both have to outlive the calls made on this
  // playable.
  LockCheckingPlayable(uint32_t id, JEX_PlayableMap& map, std::vector<std::string>& log)
      : JEX_IPlayableObject(id, 0), m_map(map), m_log(log) {}

  // Empty unless a test sets it, and an empty answer makes the map go on to the next playable.
  std::u16string controlAnswer;
  // Lets a test run code in the middle of a broadcast, while the map is still walking its
  // playables.
  std::function<void()> onStart;

  int32_t ResetAll() override { return Note("ResetAll"); }
  int32_t IsSingleScene() override { return 1; }
  int32_t GetTrackCount() override { return 1; }
  std::shared_ptr<JEX_Scene> GetScene() override { return nullptr; }
  int32_t Update(float) override { return Note("Update"); }
  int32_t MarkForUnload() override { return Note("MarkForUnload"); }
  // Note returns 1, so multiplying by 0 records the call and still answers that the playable is
  // not of the kind asked for.
  int32_t QueryKind(int32_t, std::shared_ptr<JEX_IPlayableObject>*) override { return Note("QueryKind") * 0; }
  int32_t Start() override {
    // Recorded before the hook runs, so whatever the hook causes appears in the log after this
    // entry.
    Note("Start");
    if (onStart) onStart();
    return 1;
  }
  int32_t Stop() override { return Note("Stop"); }
  int32_t Continue() override { return Note("Continue"); }
  int32_t Reset() override { return Note("Reset"); }
  int32_t Show(float) override { return Note("Show"); }
  int32_t SetReverse(int32_t) override { return Note("SetReverse"); }
  int32_t ShowTag(std::string_view) override { return Note("ShowTag"); }
  int32_t PlayToTag(std::string_view) override { return Note("PlayToTag"); }
  int32_t PlayToTime(float) override { return Note("PlayToTime"); }
  int32_t ShowAtFraction(float) override { return Note("ShowAtFraction"); }
  int32_t SetTagData(std::string_view, std::string_view) override { return Note("SetTagData"); }
  int32_t SetActiveCameraIndex(int32_t index) override { return Note("SetActiveCameraIndex " + std::to_string(index)); }
  float GetCurrentTime() override { return 0.0f; }
  float GetStartTime() override { return 0.0f; }
  float GetEndTime() override { return 0.0f; }
  void SetControlChannelData(const std::u16string&, const std::u16string&) override { Note("SetControlChannelData"); }
  std::u16string GetControlChannelData(const std::u16string&) override {
    Note("GetControlChannelData");
    return controlAnswer;
  }
  void RefreshTextures() override { Note("RefreshTextures"); }
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>&) override { Note("CollectScenes"); }

 private:
  // Writes the id, the call and, if the lock was free, the word UNLOCKED. The tests compare whole
  // lines, so a call made outside the lock fails them without a separate check.
  int32_t Note(const std::string& call) {
    m_log.push_back(std::to_string(GetInstanceId()) + " " + call + (IsHeld(m_map.GetLock()) ? "" : " UNLOCKED"));
    return 1;
  }

  JEX_PlayableMap& m_map;
  std::vector<std::string>& m_log;
};

class PlayableMapTest : public testing::Test {
 protected:
  // The map and the caller both own the playable; a test that wants the map to be the sole owner
  // has to let go of the returned pointer.
  std::shared_ptr<LockCheckingPlayable> Add(uint32_t id) {
    auto playable = std::make_shared<LockCheckingPlayable>(id, map, log);
    EXPECT_EQ(map.Insert(playable), 1);
    return playable;
  }

  JEX_PlayableMap map;
  std::vector<std::string> log;
};

TEST_F(PlayableMapTest, InsertReplacesAndReleasesTheEarlierPlayableOfTheSameId) {
  // Only a weak pointer is kept, so once this statement ends the map alone keeps the first
  // playable alive. Its expiry below then proves that the map released it.
  std::weak_ptr<LockCheckingPlayable> first = Add(5);
  ASSERT_FALSE(first.expired());
  auto second = Add(5);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(map.Find(5), second);
  EXPECT_EQ(map.Find(6), nullptr);
  EXPECT_EQ(map.Size(), 1u);
  // A null playable is refused with 0 and leaves the size as it was.
  EXPECT_EQ(map.Insert(nullptr), 0);
  EXPECT_EQ(map.Size(), 1u);
  map.Clear();
  EXPECT_EQ(map.Find(5), nullptr);
}

TEST_F(PlayableMapTest, BroadcastsCallEveryPlayableInIdOrderUnderTheLock) {
  // Inserted as 30, 10, 20, so a walk in insertion order would give a different log from the id
  // order expected below.
  Add(30);
  Add(10);
  Add(20);
  // Pairs the text each playable should log with the broadcast that causes it.
  // FirstControlChannelData fits in because the three answers are empty, which makes it ask every
  // playable.
  const std::vector<std::pair<std::string, std::function<void()>>> broadcasts = {
      {"ResetAll", [&] { map.BroadcastResetAll(); }},
      {"Start", [&] { map.BroadcastStart(); }},
      {"Stop", [&] { map.BroadcastStop(); }},
      {"Continue", [&] { map.BroadcastContinue(); }},
      {"Reset", [&] { map.BroadcastReset(); }},
      {"SetActiveCameraIndex 4", [&] { map.BroadcastSetActiveCameraIndex(4); }},
      {"SetControlChannelData", [&] { map.BroadcastSetControlChannelData(u"k", u"v"); }},
      {"RefreshTextures", [&] { map.BroadcastRefreshTextures(); }},
      {"GetControlChannelData", [&] { EXPECT_EQ(map.FirstControlChannelData(u"k"), u""); }},
  };
  for (const auto& [call, broadcast] : broadcasts) {
    SCOPED_TRACE(call);
    log.clear();
    broadcast();
    EXPECT_EQ(log, (std::vector<std::string>{"10 " + call, "20 " + call, "30 " + call}));
    // The lock must also be free again afterwards; a broadcast that left it locked would block
    // other threads.
    EXPECT_FALSE(IsHeld(map.GetLock()));
  }
}

TEST_F(PlayableMapTest, MarkForUnloadSetsTheStateWithoutCallingThePlayables) {
  // Called first on an empty map, which must be harmless.
  map.BroadcastMarkForUnload();
  auto a = Add(1);
  auto b = Add(2);
  // One playable is active and the other still in its first state, so marking has to work from
  // either.
  b->SetState(PlayableState::Active);
  map.BroadcastMarkForUnload();
  EXPECT_EQ(a->GetState(), PlayableState::MarkedForUnload);
  EXPECT_EQ(b->GetState(), PlayableState::MarkedForUnload);
  // The playables have a MarkForUnload of their own that would be logged, so an empty log shows
  // the map set the state directly.
  EXPECT_TRUE(log.empty());
}

TEST_F(PlayableMapTest, FirstControlChannelDataSkipsEmptyAnswers) {
  auto a = Add(1);
  auto b = Add(2);
  auto c = Add(3);
  b->controlAnswer = u"second";
  c->controlAnswer = u"third";
  EXPECT_EQ(map.FirstControlChannelData(u"key"), u"second");
  // The search ends at the first text found: playable 1 is asked and skipped, playable 2 answers,
  // and playable 3 is not called.
  EXPECT_EQ(log, (std::vector<std::string>{"1 GetControlChannelData", "2 GetControlChannelData"}));
}

// Two kinds of re-entry from inside Start: playable 1 begins another broadcast and playable 2
// replaces itself in the map.
TEST_F(PlayableMapTest, APlayableMayBroadcastOrReplaceItselfFromInsideABroadcast) {
  auto a = Add(1);
  auto b = Add(2);
  // The nested broadcast takes the lock its own thread already holds.
  a->onStart = [&] { map.BroadcastStop(); };
  // Replacing a playable during its own call must not free it under the call.
  b->onStart = [&] { map.Insert(std::make_shared<LockCheckingPlayable>(2, map, log)); };
  std::weak_ptr<LockCheckingPlayable> replaced = b;
  // Gives up the test's own reference, so during the broadcast the object lives only through the
  // map and whatever the broadcast holds.
  b.reset();
  map.BroadcastStart();
  // The nested Stop runs over both playables before the outer Start reaches the second one. The
  // replacement with id 2 logs no Start, so the running broadcast does not pick it up.
  EXPECT_EQ(log, (std::vector<std::string>{"1 Start", "1 Stop", "2 Stop", "2 Start"}));
  // The old playable survives its own call but not the broadcast: nothing may keep it once the
  // walk is over.
  EXPECT_TRUE(replaced.expired());
}

TEST_F(PlayableMapTest, ReplaceSceneOfReachesOnlySceneInstances) {
  // This playable answers QueryKind with 0, so it is asked once and then left alone, and the
  // result is null.
  auto other = Add(1);
  EXPECT_EQ(map.ReplaceSceneOf(1, std::make_shared<JEX_Scene>()), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"1 QueryKind"}));
  // An unknown id also gives null, without a scene being placed anywhere.
  EXPECT_EQ(map.ReplaceSceneOf(99, std::make_shared<JEX_Scene>()), nullptr);

  auto oldScene = std::make_shared<JEX_Scene>();
  auto newScene = std::make_shared<JEX_Scene>();
  auto instance = std::make_shared<JEX_SceneInstance>(2, 0, oldScene);
  map.Insert(instance);
  // On success the changed instance is returned, and it is the same object that was inserted, now
  // holding the new scene.
  EXPECT_EQ(map.ReplaceSceneOf(2, newScene), instance);
  EXPECT_EQ(instance->GetScene(), newScene);
}

}  // namespace
