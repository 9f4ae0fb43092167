// Directors: the frame step over tags, play to a time or a tag, the tree operations, search by name or path,
// names, lengths, state copy, and trees with long or cyclic links.
#include "scene/director.h"
#include "scene/work_deadline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/gcc_false_positive.h"
#include "scene/channel_base.h"
#include "scene/director_triggers.h"
#include "tests/scene/visit_recorder.h"

namespace {

// A channel that records what its director asks of it and plays until `finish`. It reports the float-channel
// code, so directors take it as a channel.
class DirectorTestChannel final : public JEX_ChannelBase {
 public:
  explicit DirectorTestChannel(float finish, std::vector<std::string>* log = nullptr, std::string label = {})
      : m_finish(finish), m_log(log), m_label(std::move(label)) {}

  JEX_TokenType GetType() const override { return JEX_TokenType::FLOATCHANNEL; }
  bool Evaluate(float time) override {
    evaluations.push_back(time);
    return time < m_finish;
  }
  void Reset() override { Note("reset"); }
  void Start() override { Note("start"); }
  void Stop() override { Note("stop"); }
  void Continue() override { Note("continue"); }
  void Show(float) override { Note("show"); }

  float LastEvaluation() const { return evaluations.empty() ? -999.0f : evaluations.back(); }

  std::vector<float> evaluations;
  std::vector<std::string> calls;

 private:
  void Note(const char* call) {
    calls.emplace_back(call);
    if (m_log != nullptr) m_log->push_back(m_label + ":" + call);
  }

  float m_finish;
  std::vector<std::string>* m_log;
  std::string m_label;
};

std::shared_ptr<JEX_DirectorF> MakeDirector(const std::string& name, bool autoStart = false) {
  auto director = std::make_shared<JEX_DirectorF>();
  director->SetDirectorName(name);
  director->SetAutoStart(autoStart);
  return director;
}

// Adds a recording channel that plays until `finish` (by default for as long as any test runs).
std::shared_ptr<DirectorTestChannel> AddRecorder(JEX_Director& director, float finish = 1.0e6f,
                                                 std::vector<std::string>* log = nullptr) {
  auto channel = std::make_shared<DirectorTestChannel>(finish, log, director.GetName());
  EXPECT_TRUE(director.AddChannel(channel));
  return channel;
}

// Adds a channel whose timing alone matters (lengths and start times).
void AddTimedChannel(JEX_Director& director, float start, float end, uint32_t preLoops, bool preSwing,
                     uint32_t postLoops, bool postSwing) {
  auto channel = std::make_shared<DirectorTestChannel>(1.0e6f);
  channel->SetStartTime(start);
  channel->SetEndTime(end);
  channel->SetPreLoopCount(preLoops);
  channel->SetPreSwing(preSwing ? 1 : 0);
  channel->SetPostLoopCount(postLoops);
  channel->SetPostSwing(postSwing ? 1 : 0);
  director.AddChannel(channel);
}

// A director running forward at `time` with one recording channel; its timeline ends at 4 s.
struct Running {
  std::shared_ptr<JEX_DirectorF> director;
  std::shared_ptr<DirectorTestChannel> channel;
};

Running RunningAt(float time, const std::string& name = "Main") {
  Running running{MakeDirector(name), nullptr};
  running.channel = AddRecorder(*running.director);
  running.channel->SetEndTime(4.0f);
  running.channel->SetPostLoopCount(1);
  running.director->UpdateLengthTree();
  running.director->StartOne();
  running.director->ShowOne(time);
  running.director->ContinueOne(false);
  return running;
}

class RecordingSink : public JEX_ITimelineEventSink {
 public:
  void PostTimelineTrigger(const std::shared_ptr<JEX_Scene>& scene, const std::string& director,
                           const std::string& tag, const std::string& data) override {
    posts.push_back({scene, director, tag, data});
  }
  std::vector<JEX_TimelineTrigger> posts;
};

// Every test starts and ends with no triggers pending, whatever another test left behind.
class TimelineDirector : public testing::Test {
 protected:
  void SetUp() override { PendingTimelineTriggers().Clear(); }
  void TearDown() override { PendingTimelineTriggers().Clear(); }

  std::vector<JEX_TimelineTrigger> Deliver() {
    RecordingSink sink;
    PendingTimelineTriggers().DeliverTo(sink);
    return sink.posts;
  }
};

// ---- The frame step ----

TEST_F(TimelineDirector, StepMovesTheTimeAndEvaluatesChannelsThroughTheTree) {
  auto root = MakeDirector("Main");
  auto child = MakeDirector("Child");
  auto sibling = MakeDirector("Intro");
  auto rootChannel = AddRecorder(*root);
  auto childChannel = AddRecorder(*child);
  ASSERT_TRUE(root->SetFirstChild(child));
  ASSERT_TRUE(root->SetNextSibling(sibling));
  AddRecorder(*sibling);
  root->StartTree(true, true);

  root->Update(0.25f, nullptr);
  EXPECT_FLOAT_EQ(root->GetTime(), 0.25f);
  EXPECT_FLOAT_EQ(child->GetTime(), 0.25f);
  EXPECT_FLOAT_EQ(sibling->GetTime(), 0.25f);
  EXPECT_FLOAT_EQ(rootChannel->LastEvaluation(), 0.25f);
  EXPECT_EQ(root->GetRunningChannelCount(), 1u);

  // A negative step changes nothing anywhere in the tree.
  const size_t evaluations = childChannel->evaluations.size();
  root->Update(-0.5f, nullptr);
  EXPECT_FLOAT_EQ(root->GetTime(), 0.25f);
  EXPECT_FLOAT_EQ(child->GetTime(), 0.25f);
  EXPECT_EQ(childChannel->evaluations.size(), evaluations);

  // Inactive and disabled directors stand still.
  child->StopOne();
  sibling->SetEnabled(false);
  root->Update(0.25f, nullptr);
  EXPECT_FLOAT_EQ(root->GetTime(), 0.5f);
  EXPECT_FLOAT_EQ(child->GetTime(), 0.25f);
  EXPECT_FLOAT_EQ(sibling->GetTime(), 0.25f);
}

TEST_F(TimelineDirector, StopTagStopsExactlyOnItsTime) {
  for (JEX_TagType stop : {JEX_TagType::Stop, JEX_TagType::StopToo}) {
    Running run = RunningAt(1.9f);
    run.director->AddTagFields("end", stop, 2.0f, 0.0f, JEX_TagDirection::Both);
    run.director->Update(0.2f, nullptr);
    EXPECT_FALSE(run.director->IsActive());
    EXPECT_EQ(run.director->GetTime(), 2.0f);
    EXPECT_EQ(run.channel->LastEvaluation(), 2.0f);
  }
}

TEST_F(TimelineDirector, OneTagPerStep) {
  Running run = RunningAt(0.875f);
  run.director->AddTagFields("first", JEX_TagType::Trigger, 1.0f, 0.0f, JEX_TagDirection::Both);
  run.director->AddTagFields("second", JEX_TagType::Trigger, 1.0625f, 0.0f, JEX_TagDirection::Both);

  run.director->Update(0.375f, nullptr);
  EXPECT_EQ(run.director->GetTime(), 1.0f);
  ASSERT_EQ(PendingTimelineTriggers().Size(), 1u);
  run.director->Update(0.375f, nullptr);
  EXPECT_EQ(run.director->GetTime(), 1.0625f);
  run.director->Update(0.375f, nullptr);
  EXPECT_EQ(run.director->GetTime(), 1.4375f);
  EXPECT_TRUE(run.director->IsActive());

  const auto posts = Deliver();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].tag, "first");
  EXPECT_EQ(posts[1].tag, "second");
}

TEST_F(TimelineDirector, TagsActOnlyInTheirDirection) {
  struct Case {
    JEX_TagDirection direction;
    bool reversed;
    bool stops;
  };
  const Case cases[] = {
      {JEX_TagDirection::Both, false, true},     {JEX_TagDirection::Both, true, true},
      {JEX_TagDirection::Forward, false, true},  {JEX_TagDirection::Forward, true, false},
      {JEX_TagDirection::Reverse, false, false}, {JEX_TagDirection::Reverse, true, true},
  };
  for (const Case& c : cases) {
    Running run = RunningAt(1.0f);
    run.director->AddTagFields("stop", JEX_TagType::Stop, c.reversed ? 0.75f : 1.25f, 0.0f, c.direction);
    run.director->SetReverseTree(c.reversed, false, true);
    run.director->Update(0.5f, nullptr);
    SCOPED_TRACE(testing::Message() << "direction " << static_cast<int>(c.direction) << " reversed " << c.reversed);
    EXPECT_EQ(!run.director->IsActive(), c.stops);
    EXPECT_EQ(run.director->GetTime(), c.stops ? (c.reversed ? 0.75f : 1.25f) : (c.reversed ? 0.5f : 1.5f));
  }
}

TEST_F(TimelineDirector, PauseHoldsTheTimeForItsLengthThenMovesOn) {
  Running run = RunningAt(0.75f);
  run.director->AddTagFields("hold", JEX_TagType::Pause, 1.0f, 0.5f, JEX_TagDirection::Both);
  run.director->Update(0.25f, nullptr);
  EXPECT_EQ(run.director->GetTime(), 1.0f);
  EXPECT_FLOAT_EQ(run.director->GetPauseTimer(), 0.5f);
  // 0.5 s of frames stand on the tag; the step after the timer ran out moves on by its own dt only.
  for (int frame = 0; frame < 3; ++frame) {
    run.director->Update(0.2f, nullptr);
    EXPECT_EQ(run.director->GetTime(), 1.0f) << frame;
    EXPECT_TRUE(run.director->IsActive());
  }
  run.director->Update(0.25f, nullptr);
  EXPECT_FLOAT_EQ(run.director->GetTime(), 1.25f);
}

TEST_F(TimelineDirector, TriggerFiresOnceAfterTheFrameAndAgainOnANewPass) {
  // The scene type is opaque here; the queue only carries the pointer, so any owner stands in for it.
  auto owner = std::make_shared<int>(0);
  const std::shared_ptr<JEX_Scene> scene(owner, reinterpret_cast<JEX_Scene*>(owner.get()));
  Running run = RunningAt(0.5f, "Clock");
  run.director->AddTagFields("ring", JEX_TagType::Trigger, 1.0f, 0.0f, JEX_TagDirection::Both);
  run.director->GetTag(0)->data = "payload";

  run.director->Update(0.75f, scene);  // reaches 1.0 and fires
  run.director->Update(0.25f, scene);  // leaves the tag: no second fire
  run.director->Update(0.25f, scene);
  // Nothing is posted from inside the step: the trigger waits for the engine's delivery.
  EXPECT_EQ(PendingTimelineTriggers().Size(), 1u);
  const auto posts = Deliver();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].scene, scene);
  EXPECT_EQ(posts[0].director, "Clock");
  EXPECT_EQ(posts[0].tag, "ring");
  EXPECT_EQ(posts[0].data, "payload");
  EXPECT_EQ(PendingTimelineTriggers().Size(), 0u);

  // Crossing it again in reverse is a new pass.
  run.director->SetReverseTree(true, false, true);
  run.director->Update(0.75f, scene);
  EXPECT_EQ(run.director->GetTime(), 1.0f);
  EXPECT_EQ(Deliver().size(), 1u);
}

TEST_F(TimelineDirector, FinishedChannelsEndTheRun) {
  auto bare = MakeDirector("Bare");
  bare->StartOne();
  bare->Update(0.0f, nullptr);
  EXPECT_TRUE(bare->IsActive()) << "a step that does not move the time changes nothing";
  bare->Update(0.125f, nullptr);
  EXPECT_FALSE(bare->IsActive()) << "without channels nothing plays";

  auto timed = MakeDirector("Timed");
  auto channel = AddRecorder(*timed, 1.0f);
  timed->StartOne();
  timed->Update(0.5f, nullptr);
  EXPECT_TRUE(timed->IsActive());
  timed->Update(0.5f, nullptr);
  EXPECT_FALSE(timed->IsActive());
  EXPECT_EQ(timed->GetRunningChannelCount(), 0u);
}

TEST_F(TimelineDirector, ReversedRunStartsAtTheEndAndEndsJustBelowZero) {
  auto director = MakeDirector("Back");
  AddTimedChannel(*director, 0.0f, 1.0f, 1, false, 1, false);
  director->UpdateLengthTree();
  EXPECT_FLOAT_EQ(director->GetEndTime(), 1.0f);
  director->SetReverse(true);
  director->StartOne();
  EXPECT_FLOAT_EQ(director->GetTime(), 1.0f);
  for (int i = 0; i < 4; ++i) director->Update(0.3f, nullptr);
  EXPECT_FALSE(director->IsActive());
  EXPECT_LT(director->GetTime(), 0.0f);
  EXPECT_GT(director->GetTime(), -0.3f);
}

// ---- Per-director operations ----

TEST_F(TimelineDirector, ResetContinueShowAndStop) {
  auto main = MakeDirector("Main");
  auto child = MakeDirector("Child");
  auto mainChannel = AddRecorder(*main);
  auto childChannel = AddRecorder(*child);
  main->SetFirstChild(child);

  main->ResetOne();
  EXPECT_FALSE(main->IsActive()) << "a main director waits for a start";
  auto automatic = MakeDirector("Auto", true);
  automatic->ResetOne();
  EXPECT_TRUE(automatic->IsActive());

  // Continue at time 0 restarts the subtree from 0 first.
  child->ShowOne(0.5f);
  main->ContinueOne(false);
  EXPECT_TRUE(main->IsActive());
  EXPECT_EQ(child->GetTime(), 0.0f);
  EXPECT_TRUE(child->IsActive());
  EXPECT_EQ(mainChannel->calls, (std::vector<std::string>{"reset", "start", "continue"}));

  // Continue in the middle resumes from there.
  main->Update(0.5f, nullptr);
  main->StopOne();
  EXPECT_FALSE(main->IsActive());
  main->ContinueOne(false);
  EXPECT_FLOAT_EQ(main->GetTime(), 0.5f);
  main->Update(0.25f, nullptr);
  EXPECT_FLOAT_EQ(main->GetTime(), 0.75f);

  main->ShowOne(3.0f);
  EXPECT_FALSE(main->IsActive());
  EXPECT_EQ(main->GetTime(), 3.0f);
  EXPECT_EQ(mainChannel->LastEvaluation(), 3.0f);

  // A reversed reset stands at the end time; a disabled director ignores every control.
  main->SetReverse(true);
  main->ResetOne();
  EXPECT_EQ(main->GetTime(), main->GetEndTime());
  main->SetEnabled(false);
  main->StartOne();
  main->ShowOne(1.0f);
  EXPECT_FALSE(main->IsActive());
  EXPECT_EQ(main->GetTime(), main->GetEndTime());
  EXPECT_EQ(childChannel->calls.front(), "show");
}

// ---- Play to a time or a tag ----

TEST_F(TimelineDirector, PlayToTimeForwardAndInReverse) {
  Running run = RunningAt(1.0f);
  run.director->StopOne();
  run.director->PlayToTime(2.0f);
  EXPECT_TRUE(run.director->IsActive());
  EXPECT_FALSE(run.director->IsReversed());
  run.director->Update(0.75f, nullptr);
  run.director->Update(0.75f, nullptr);
  EXPECT_FALSE(run.director->IsActive());
  EXPECT_EQ(run.director->GetTime(), 2.0f);
  EXPECT_EQ(run.channel->LastEvaluation(), 2.0f);
  EXPECT_EQ(run.director->GetStopAtTime(), JEX_Director::kNoStopAt);

  run.director->PlayToTime(0.5f);
  EXPECT_TRUE(run.director->IsReversed());
  for (int i = 0; i < 3; ++i) run.director->Update(0.75f, nullptr);
  EXPECT_FALSE(run.director->IsActive());
  EXPECT_EQ(run.director->GetTime(), 0.5f);

  // The current time only clears a stop-at time that was pending.
  run.director->PlayToTime(1.5f);
  run.director->StopOne();
  run.director->ShowOne(0.5f);
  run.director->PlayToTime(0.5f);
  EXPECT_EQ(run.director->GetStopAtTime(), JEX_Director::kNoStopAt);
  EXPECT_FALSE(run.director->IsActive());
}

// A tag short of the stop-at time within the same step is handled first, and the run still ends on the stop-at
// time rather than on the tag.
TEST_F(TimelineDirector, TagBeforeTheStopAtTimeDoesNotCutThePlayShort) {
  Running run = RunningAt(1.0f);
  run.director->AddTagFields("ring", JEX_TagType::Trigger, 1.75f, 0.0f, JEX_TagDirection::Both);
  run.director->StopOne();
  run.director->PlayToTime(2.0f);
  run.director->Update(1.25f, nullptr);
  EXPECT_EQ(run.director->GetTime(), 1.75f);
  EXPECT_TRUE(run.director->IsActive());
  EXPECT_EQ(run.director->GetStopAtTime(), 2.0f);
  run.director->Update(1.25f, nullptr);
  EXPECT_EQ(run.director->GetTime(), 2.0f);
  EXPECT_FALSE(run.director->IsActive());
  EXPECT_EQ(PendingTimelineTriggers().Size(), 1u);
}

TEST_F(TimelineDirector, PlayToTagForwardAndInReverse) {
  Running run = RunningAt(1.0f);
  run.director->AddTagFields("mark", JEX_TagType::Marker, 0.5f, 0.0f, JEX_TagDirection::Both);
  run.director->AddTagFields("later", JEX_TagType::Marker, 3.0f, 0.0f, JEX_TagDirection::Both);
  run.director->AddTagFields("paused", JEX_TagType::Pause, 2.0f, 0.0f, JEX_TagDirection::Both);
  run.director->StopOne();

  // A marker behind the current time reverses the director and stops it there.
  run.director->PlayToTag("mark");
  EXPECT_TRUE(run.director->IsReversed());
  ASSERT_NE(run.director->GetTargetTag(), nullptr);
  EXPECT_EQ(run.director->GetTargetTag()->name, "mark");
  run.director->Update(0.25f, nullptr);
  run.director->Update(0.5f, nullptr);
  EXPECT_FALSE(run.director->IsActive());
  EXPECT_EQ(run.director->GetTime(), 0.5f);
  EXPECT_EQ(run.director->GetTargetTag(), nullptr);

  run.director->PlayToTag("later");
  EXPECT_FALSE(run.director->IsReversed());
  for (int i = 0; i < 5; ++i) run.director->Update(0.75f, nullptr);
  EXPECT_FALSE(run.director->IsActive());
  EXPECT_EQ(run.director->GetTime(), 3.0f);

  // Only markers count; a name without one changes nothing.
  run.director->PlayToTag("paused");
  run.director->PlayToTag("nothing");
  EXPECT_FALSE(run.director->IsActive());
  EXPECT_EQ(run.director->GetTargetTag(), nullptr);
  // A marker at the current time is no target.
  run.director->PlayToTag("later");
  EXPECT_EQ(run.director->GetTargetTag(), nullptr);
  EXPECT_FALSE(run.director->IsActive());
}

// The target is kept by position, so tags added after it (which move the tag list in memory) leave it in place.
TEST_F(TimelineDirector, TargetTagSurvivesAddingTags) {
  Running run = RunningAt(0.0f);
  run.director->StopOne();
  run.director->AddTagFields("goal", JEX_TagType::Marker, 1.0f, 0.0f, JEX_TagDirection::Both);
  run.director->PlayToTag("goal");
  for (int i = 0; i < 200; ++i) {
    run.director->AddTagFields("filler", JEX_TagType::Marker, 50.0f + static_cast<float>(i), 0.0f,
                               JEX_TagDirection::Both);
  }
  ASSERT_NE(run.director->GetTargetTag(), nullptr);
  EXPECT_EQ(run.director->GetTargetTag()->name, "goal");
  for (int i = 0; i < 3; ++i) run.director->Update(0.5f, nullptr);
  EXPECT_FALSE(run.director->IsActive());
  EXPECT_EQ(run.director->GetTime(), 1.0f);
}

// ---- Tree operations and by-name control ----

TEST_F(TimelineDirector, TreeOperationsSelectBreadthFirstBySiblingsAndForce) {
  std::vector<std::string> log;
  auto root = MakeDirector("R");
  auto a = MakeDirector("A", true);
  auto b = MakeDirector("B");
  auto a1 = MakeDirector("A1");
  auto b1 = MakeDirector("B1");
  auto next = MakeDirector("N");
  root->SetFirstChild(a);
  a->SetNextSibling(b);
  a->SetFirstChild(a1);
  b->SetFirstChild(b1);
  root->SetNextSibling(next);
  for (auto* d : {root.get(), a.get(), b.get(), a1.get(), b1.get(), next.get()}) AddRecorder(*d, 1.0e6f, &log);

  root->StartTree(true, false);
  EXPECT_EQ(log, (std::vector<std::string>{"R:start", "N:start", "B:start", "A1:start", "B1:start"}))
      << "auto-start A is left alone unless forced";
  log.clear();
  root->StopTree(false, true);
  EXPECT_EQ(log, (std::vector<std::string>{"R:stop", "A:stop", "B:stop", "A1:stop", "B1:stop"}));
  EXPECT_TRUE(next->IsActive()) << "siblings only when asked for";

  root->SetReverseTree(true, true, true);
  b->SetEnabled(false);
  root->SetReverseTree(false, true, true);
  EXPECT_FALSE(root->IsReversed());
  EXPECT_TRUE(b->IsReversed()) << "disabled directors keep their direction";

  log.clear();
  root->ShowTree(0.5f, false, false);
  EXPECT_EQ(a->GetTime(), 0.0f);
  EXPECT_EQ(a1->GetTime(), 0.5f);
  root->ResetTree(true, true);
  EXPECT_TRUE(a->IsActive());
  EXPECT_FALSE(root->IsActive());
}

// A tree walk for a caller whose deadline has passed (a scene script's run out of time) stops where it is; one with
// no deadline reaches every director. Playing to a tag turns the tree once however many markers share the name.
TEST_F(TimelineDirector, TreeWalksStopAtTheCallersDeadline) {
  auto root = MakeDirector("R");
  std::vector<std::shared_ptr<JEX_DirectorF>> children;
  for (int i = 0; i < 5000; ++i) {
    children.push_back(MakeDirector("C" + std::to_string(i)));
    if (i == 0) {
      root->SetFirstChild(children.back());
    } else {
      children[i - 1]->SetNextSibling(children.back());
    }
  }
  const auto reversed = [&] {
    return std::count_if(children.begin(), children.end(), [](const auto& c) { return c->IsReversed(); });
  };
  scene_work::SetDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  root->SetReverseTree(true, false, true);
  EXPECT_EQ(root->FindDirector("C4999"), nullptr) << "the search stops too";
  scene_work::SetDeadline({});
  EXPECT_LT(reversed(), 5000) << "the walk went on past the deadline";
  root->SetReverseTree(true, false, true);
  EXPECT_EQ(reversed(), 5000);
  EXPECT_NE(root->FindDirector("C4999"), nullptr);

  for (int i = 0; i < 1000; ++i) {
    root->AddTagFields("t", JEX_TagType::Marker, i % 2 == 0 ? 2.0f : 3.0f, 0.0f, JEX_TagDirection::Both);
  }
  root->PlayToTag("t");
  ASSERT_NE(root->GetTargetTag(), nullptr);
  EXPECT_EQ(root->GetTargetTag()->time, 3.0f) << "the last marker of the name";
  EXPECT_FALSE(root->IsReversed());
  EXPECT_FALSE(children[0]->IsReversed());
}

// A channel that counts what its directors ask of it: a file may list one channel a million times in a director.
class CountingChannel final : public JEX_ChannelBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::FLOATCHANNEL; }
  bool Evaluate(float) override { return true; }
  void Reset() override { ++calls; }
  void Start() override { ++calls; }
  void Stop() override { ++calls; }
  void Continue() override { ++calls; }
  void Show(float) override { ++calls; }
  size_t calls = 0;
};

// Inside one director, each channel reference is a step of the walk: a scene script's call whose deadline has
// passed stops within one look at the clock (256 steps), however many references the director lists; a walk in
// slices lets its lock go between slices and reaches every reference once. Counted, not timed.
TEST_F(TimelineDirector, WalksLookAtTheDeadlineInsideADirectorsChannels) {
  constexpr size_t kReferences = 100000;
  auto root = MakeDirector("R");
  auto channel = std::make_shared<CountingChannel>();
  for (size_t i = 0; i < kReferences; ++i) ASSERT_TRUE(root->AddChannel(channel));
  const struct Case {
    const char* name;
    void (*walk)(JEX_Director&);
  } cases[] = {
      {"reset", [](JEX_Director& d) { d.ResetTree(true, true); }},
      {"start", [](JEX_Director& d) { d.StartTree(true, true); }},
      {"stop", [](JEX_Director& d) { d.StopTree(true, true); }},
      {"show", [](JEX_Director& d) { d.ShowTree(1.0f, true, true); }},
      {"continue (shown at 1 s, so not from the beginning)", [](JEX_Director& d) { d.ContinueOne(false); }},
      {"reset by name", [](JEX_Director& d) { d.Reset("*"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->calls = 0;
    scene_work::SetDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    c.walk(*root);
    EXPECT_TRUE(scene_work::Passed());
    scene_work::SetDeadline({});
    EXPECT_LE(channel->calls, 256u) << "the walk went on inside the director past the deadline";

    // Sliced: every break lets go of a lock another thread waits for, which then counts what the walk had done.
    channel->calls = 0;
    std::mutex lock;
    std::unique_lock<std::mutex> hold(lock);
    std::vector<size_t> seenByOthers;
    size_t breaks = 0;
    {
      const scene_work::SlicedWalk slices(std::chrono::steady_clock::duration::zero(), [&] {
        hold.unlock();
        std::thread other([&] {
          std::lock_guard<std::mutex> taken(lock);
          seenByOthers.push_back(channel->calls);
        });
        other.join();
        hold.lock();
      });
      c.walk(*root);
      breaks = slices.Breaks();
    }
    EXPECT_FALSE(scene_work::Passed());
    EXPECT_EQ(channel->calls, kReferences) << "a sliced walk reaches every reference";
    EXPECT_GE(breaks, kReferences / 256 - 1);
    ASSERT_EQ(seenByOthers.size(), breaks);
    for (size_t i = 1; i < seenByOthers.size(); ++i) EXPECT_LE(seenByOthers[i] - seenByOthers[i - 1], 256u);
  }
}

TEST_F(TimelineDirector, ByNameControlWithEmptyStarAndOwnNames) {
  auto main = MakeDirector("Main");
  auto loop = MakeDirector("Loop", true);
  auto inner = MakeDirector("Inner", true);
  auto other = MakeDirector("Other");
  main->SetNextSibling(loop);
  loop->SetFirstChild(inner);
  loop->SetNextSibling(other);
  other->SetEnabled(false);
  for (auto* d : {main.get(), loop.get(), inner.get(), other.get()}) AddRecorder(*d);

  main->Start("");  // the main directors: not the auto-start ones, not the disabled one
  EXPECT_TRUE(main->IsActive());
  EXPECT_FALSE(loop->IsActive());
  EXPECT_FALSE(inner->IsActive());
  EXPECT_FALSE(other->IsActive());

  main->Start("Loop");  // a named director hands "*" to its children
  EXPECT_TRUE(loop->IsActive());
  EXPECT_TRUE(inner->IsActive());

  main->Stop("*");
  for (auto* d : {main.get(), loop.get(), inner.get()}) EXPECT_FALSE(d->IsActive()) << d->GetName();

  main->Show(0.75f, "Inner");
  EXPECT_EQ(inner->GetTime(), 0.75f);
  EXPECT_EQ(main->GetTime(), 0.0f);
  main->Continue("Main");
  EXPECT_TRUE(main->IsActive());
  main->Reset("*");
  EXPECT_FALSE(main->IsActive());
  EXPECT_TRUE(loop->IsActive());
}

// ---- Search ----

TEST_F(TimelineDirector, FindByNameAndPath) {
  // Root ─ A ─ X ─ B(deep)        The breadth-first order meets Root's child "B" (shallow) before A's grandchild,
  //      │     └ C               so "A$B" must start its search below A.
  //      └ B(shallow) ─ Y
  auto root = MakeDirector("Root");
  auto a = MakeDirector("A");
  auto x = MakeDirector("X");
  auto c = MakeDirector("C");
  auto deepB = MakeDirector("B");
  auto shallowB = MakeDirector("B");
  auto y = MakeDirector("Y");
  root->SetFirstChild(a);
  a->SetNextSibling(shallowB);
  a->SetFirstChild(x);
  x->SetNextSibling(c);
  x->SetFirstChild(deepB);
  shallowB->SetFirstChild(y);

  struct Case {
    const char* name;
    JEX_Director* expected;
  };
  const Case cases[] = {
      {"", root.get()},         {"*", root.get()},        {"Root", root.get()},    {"A", a.get()},
      {"B", shallowB.get()},    {"A$B", deepB.get()},     {"A/B", nullptr},        {"A/X/B", deepB.get()},
      {"A/C", c.get()},         {"A$X$B", deepB.get()},   {"B/Y", y.get()},        {"A$Y", nullptr},
      {"Missing", nullptr},     {"A//X", nullptr},        {"A$", nullptr},         {"C$B", nullptr},
  };
  for (const Case& c2 : cases) EXPECT_EQ(root->FindDirector(c2.name).get(), c2.expected) << '"' << c2.name << '"';
}

TEST_F(TimelineDirector, ListNamesGivesPathsBelowEachTopLevelDirector) {
  auto main = MakeDirector("Main");
  auto a = MakeDirector("A");
  auto b = MakeDirector("B");
  auto intro = MakeDirector("Intro");
  main->SetFirstChild(a);
  a->SetNextSibling(b);
  main->SetNextSibling(intro);
  EXPECT_EQ(main->ListNames(), "Main  Main/A  Main/B Intro");

  a->SetFirstChild(MakeDirector("Deep"));
  EXPECT_EQ(main->ListNames(), "Main  Main/A Main/A/Deep  Main/B Intro");
}

// ---- Lengths ----

TEST_F(TimelineDirector, LengthsOverOwnChannelsAndTheChildTree) {
  auto root = MakeDirector("Root");
  auto child = MakeDirector("Child");
  root->SetFirstChild(child);
  EXPECT_EQ(root->ComputeEndTime(), 0.0f);
  EXPECT_EQ(root->ComputeStartTime(), 0.0f);
  EXPECT_EQ(root->GetEndTime(), JEX_Director::kInitialEndTime);

  AddTimedChannel(*root, 1.0f, 3.0f, 1, false, 2, false);  // plays end at 1 + 2 x 2 = 5
  AddTimedChannel(*child, 0.0f, 2.0f, 1, true, 1, true);   // plays end at 0 + 1 x 2 x 2 = 4
  root->UpdateLengthTree();
  EXPECT_EQ(root->GetEndTime(), 5.0f);
  EXPECT_EQ(child->GetEndTime(), 4.0f);
  EXPECT_EQ(root->ComputeEndTime(), 5.0f);
  // Pre plays: 3 - 1 x 2 = 1 and 2 - 1 x 2 x 2 = -2; the earliest is not positive.
  EXPECT_EQ(root->ComputeStartTime(), 0.0f);
  EXPECT_EQ(child->ComputeStartTime(), 0.0f);
  auto late = MakeDirector("Late");
  AddTimedChannel(*late, 4.0f, 6.0f, 1, false, 1, false);
  EXPECT_EQ(late->ComputeStartTime(), 4.0f);

  // A channel that repeats for ever: no end time, and an hour for reversed starts.
  AddTimedChannel(*child, 0.0f, 1.0f, 0, false, 0, false);
  root->UpdateLengthTree();
  EXPECT_EQ(child->GetEndTime(), JEX_Director::kForeverEndTime);
  EXPECT_EQ(root->ComputeEndTime(), -1.0f);
  EXPECT_EQ(root->ComputeStartTime(), 0.0f);
}

// ---- Shape and state copy ----

TEST_F(TimelineDirector, SameShapeTakesOverTheRunningState) {
  auto build = [] {
    auto root = MakeDirector("Main");
    auto child = MakeDirector("Child");
    root->SetFirstChild(child);
    root->AddTagFields("goal", JEX_TagType::Marker, 3.0f, 0.0f, JEX_TagDirection::Both);
    AddRecorder(*root);
    AddRecorder(*child);
    return root;
  };
  auto old = build();
  auto fresh = build();
  EXPECT_TRUE(fresh->HasSameShape(*old));

  old->StartTree(false, true);
  old->Update(1.25f, nullptr);
  old->PlayToTag("goal");
  old->GetFirstChild()->StopOne();
  fresh->CopyStateFrom(*old);
  EXPECT_EQ(fresh->GetTime(), 1.25f);
  EXPECT_TRUE(fresh->IsActive());
  EXPECT_FALSE(fresh->GetFirstChild()->IsActive());
  ASSERT_NE(fresh->GetTargetTag(), nullptr);
  EXPECT_EQ(fresh->GetTargetTag()->name, "goal");
  auto channel = std::static_pointer_cast<DirectorTestChannel>(fresh->GetChannels().front());
  EXPECT_EQ(channel->LastEvaluation(), 1.25f);

  auto renamed = build();
  renamed->GetFirstChild()->SetDirectorName("Other");
  EXPECT_FALSE(renamed->HasSameShape(*old));
  auto extraTag = build();
  extraTag->AddTagFields("x", JEX_TagType::Stop, 1.0f, 0.0f, JEX_TagDirection::Both);
  EXPECT_FALSE(extraTag->HasSameShape(*old));
  auto withSibling = build();
  withSibling->SetNextSibling(MakeDirector("Intro"));
  EXPECT_FALSE(withSibling->HasSameShape(*old));
}

// ---- Building ----

TEST_F(TimelineDirector, BuildingRefusesObjectsOfOtherTypes) {
  auto director = MakeDirector("Main");
  auto notAChannel = MakeDirector("Child");
  EXPECT_FALSE(director->AddChannel(notAChannel));
  EXPECT_FALSE(director->AddChannel(nullptr));
  EXPECT_TRUE(director->GetChannels().empty());
  auto channel = std::make_shared<DirectorTestChannel>(1.0f);
  EXPECT_FALSE(director->SetFirstChild(channel));
  EXPECT_FALSE(director->SetNextSibling(channel));
  EXPECT_EQ(director->GetFirstChild(), nullptr);
  EXPECT_TRUE(director->SetFirstChild(notAChannel));
  EXPECT_TRUE(director->SetFirstChild(nullptr));
  EXPECT_EQ(director->GetFirstChild(), nullptr);

  director->AddTag(JEX_DirectorTag("a", JEX_TagType::Marker, 1.0f, 0.0f, JEX_TagDirection::Forward));
  director->AddTagFields("a", JEX_TagType::Stop, 2.0f, 0.0f, JEX_TagDirection::Both);
  EXPECT_EQ(director->GetTagCount(), 2u);
  EXPECT_EQ(director->GetTag(2), nullptr);
  EXPECT_EQ(director->FindTag("a"), director->GetTag(0));
  EXPECT_EQ(director->FindTag("b"), nullptr);

  EXPECT_EQ(director->GetType(), JEX_TokenType::DIRECTOR_OBJECT);
  director->SetCacheKey(77);
  EXPECT_EQ(director->GetReservedValue(), 0u);
  EXPECT_EQ(pomly_test::SlotsVisited(*director), (std::vector<int>{25}));
}

// ---- Long and cyclic links ----

// Walks and release take no stack frame per link, so a chain far longer than any stack can hold is fine.
TEST_F(TimelineDirector, LongSiblingChain) {
  constexpr int kLength = 200000;
  auto root = MakeDirector("D0");
  JEX_Director* last = root.get();
  for (int i = 1; i < kLength; ++i) {
    // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
    // temporary string (GCC bug 105329); the two never overlap.
    POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
    auto next = MakeDirector("D" + std::to_string(i));
    POMLY_GCC_FALSE_POSITIVE_END
    last->SetNextSibling(next);
    last = next.get();
  }
  AddRecorder(*last);
  root->StartTree(true, true);
  root->Update(0.25f, nullptr);
  EXPECT_EQ(last->GetTime(), 0.25f);
  EXPECT_EQ(root->FindDirector("D199999").get(), last);
  EXPECT_EQ(root->ComputeEndTime(), 0.0f);
  root->UpdateLengthTree();
  EXPECT_EQ(root->CountTree(kLength), static_cast<size_t>(kLength));
  EXPECT_EQ(root->CountTree(10), 11u) << "the count stops past its limit";
  root.reset();
}

// The largest tree a scene file may bring (10,000 directors, the loader's bound), every director started with a
// channel that keeps it running: each frame steps all of them while holding the scene's lock, which a probe thread
// asks for in a loop meanwhile. The holds and the probe's longest wait are printed, not checked: a loaded machine
// stretches any of them.
TEST_F(TimelineDirector, FramesOfTheLargestTreeASceneMayHold) {
  constexpr int kRows = 99;
  constexpr int kLeaves = 100;
  auto root = MakeDirector("Main");
  std::vector<std::shared_ptr<DirectorTestChannel>> channels{AddRecorder(*root)};
  std::shared_ptr<JEX_DirectorF> nextRow;
  for (int r = kRows; r >= 1; --r) {
    std::shared_ptr<JEX_DirectorF> nextLeaf;
    for (int l = kLeaves; l >= 1; --l) {
      POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
      auto leaf = MakeDirector("L" + std::to_string(r * 1000 + l));
      POMLY_GCC_FALSE_POSITIVE_END
      channels.push_back(AddRecorder(*leaf));
      leaf->SetNextSibling(nextLeaf);
      nextLeaf = std::move(leaf);
    }
    POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
    auto row = MakeDirector("R" + std::to_string(r));
    POMLY_GCC_FALSE_POSITIVE_END
    channels.push_back(AddRecorder(*row));
    row->SetFirstChild(nextLeaf);
    row->SetNextSibling(nextRow);
    nextRow = std::move(row);
  }
  root->SetFirstChild(nextRow);
  ASSERT_EQ(root->CountTree(20000), 10000u);
  root->StartTree(true, true);

  using Clock = std::chrono::steady_clock;
  std::mutex sceneLock;
  std::atomic<bool> done{false};
  Clock::duration longestWait{};
  std::thread probe([&] {
    while (!done.load()) {
      const auto asked = Clock::now();
      { const std::lock_guard<std::mutex> hold(sceneLock); }
      longestWait = std::max(longestWait, Clock::now() - asked);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  constexpr int kFrames = 40;
  std::vector<double> holds;
  for (int frame = 0; frame < kFrames; ++frame) {
    {
      const std::lock_guard<std::mutex> hold(sceneLock);
      const auto start = Clock::now();
      root->Update(0.01f, nullptr);
      holds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done.store(true);
  probe.join();
  std::sort(holds.begin(), holds.end());
  std::printf("figure: a frame of 10,000 running directors held the lock median %.2f ms, max %.2f ms; the probe's "
              "longest wait %.2f ms\n",
              holds[holds.size() / 2], holds.back(),
              std::chrono::duration<double, std::milli>(longestWait).count());
  // Every director stepped in every frame: its start and one evaluation per frame.
  for (const auto& channel : channels) ASSERT_EQ(channel->evaluations.size(), static_cast<size_t>(kFrames + 1));
}

// A link back into the tree: every walk still visits each director once and ends.
TEST_F(TimelineDirector, CyclicLinksEndEveryWalk) {
  auto a = MakeDirector("A");
  auto b = MakeDirector("B");
  auto c = MakeDirector("C");
  auto channelA = AddRecorder(*a);
  auto channelC = AddRecorder(*c);
  a->SetNextSibling(b);
  b->SetNextSibling(a);  // sibling cycle
  b->SetFirstChild(c);
  c->SetFirstChild(b);  // child cycle

  a->StartTree(true, true);
  a->Update(0.25f, nullptr);
  EXPECT_EQ(channelA->evaluations.size(), 2u) << "start and one step";
  EXPECT_EQ(channelC->evaluations.size(), 2u);
  EXPECT_EQ(c->GetTime(), 0.25f);
  a->StopTree(true, true);
  a->ContinueTree(true, true);
  a->Continue("*");
  a->Reset("");
  EXPECT_EQ(a->FindDirector("Missing"), nullptr);
  EXPECT_EQ(a->FindDirector("B/C/B/C").get(), c.get());
  EXPECT_EQ(a->ListNames(), "A B  B/C");
  a->UpdateLengthTree();
  EXPECT_EQ(a->ComputeEndTime(), -1.0f) << "its channels repeat for ever";
  EXPECT_TRUE(a->HasSameShape(*a));
  a->CopyStateFrom(*a);
  EXPECT_EQ(a->CountTree(100), 3u);

  // Ownership follows the links, so the test unties the cycle before releasing it.
  b->SetNextSibling(nullptr);
  c->SetFirstChild(nullptr);
}

}  // namespace
