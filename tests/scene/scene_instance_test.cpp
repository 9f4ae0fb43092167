// Scene instances: director operations by name and their result codes, scene replacement, variables, refresh marks.
#include "scene/scene_instance.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene/channel_base.h"
#include "scene/container.h"
#include "scene/director.h"
#include "scene/functions.h"
#include "scene/image.h"
#include "scene/scene.h"
#include "scene/texture.h"

namespace {

// Plays as long as any test runs; its timing decides the director's start and end times.
class SpanChannel final : public JEX_ChannelBase {
 public:
  // The one loop count goes to both sides of the span. A count of 1 plays it once, so 2 to 10
  // stays a finite run of 8 seconds, while 0 makes it repeat without end, as Forever needs.
  SpanChannel(float start, float end, uint32_t loops) {
    SetStartTime(start);
    SetEndTime(end);
    SetPreLoopCount(loops);
    SetPostLoopCount(loops);
  }
  JEX_TokenType GetType() const override { return JEX_TokenType::FLOATCHANNEL; }
  // The channel ignores the time and writes nothing, so a test that sees a director move sees the
  // director's own timekeeping and no side effect of a channel.
  bool Evaluate(float) override { return true; }
};

// The default span of 0 to 100 leaves the times used in the tests, such as 1.5, 3 and 5, well
// inside the run, so no director reaches its end by accident.
std::shared_ptr<JEX_DirectorF> Director(const std::string& name, bool autoStart, float start = 0.0f,
                                        float end = 100.0f, uint32_t loops = 1) {
  auto director = std::make_shared<JEX_DirectorF>();
  director->SetDirectorName(name);
  director->SetAutoStart(autoStart);
  director->AddChannel(std::make_shared<SpanChannel>(start, end, loops));
  return director;
}

// Main (tag "Mark" at 3) with the children A (tag "Cue" at 2.5), Span (runs 2 s to 10 s) and Forever (repeats for
// ever); Main's next sibling Auto starts by itself.
struct Tree {
  // The tests hold the same directors as the scene does. They can act through the instance by name
  // and then read the result straight from the director, without trusting the instance's own
  // queries.
  std::shared_ptr<JEX_Scene> scene = std::make_shared<JEX_Scene>();
  std::shared_ptr<JEX_DirectorF> main = Director("Main", false);
  std::shared_ptr<JEX_DirectorF> a = Director("A", false);
  std::shared_ptr<JEX_DirectorF> span = Director("Span", false, 2.0f, 10.0f, 1);
  std::shared_ptr<JEX_DirectorF> forever = Director("Forever", false, 0.0f, 1.0f, 0);
  std::shared_ptr<JEX_DirectorF> autoStart = Director("Auto", true);

  Tree() {
    // Mark exists on Main alone and Cue on A alone. A lookup in the wrong director therefore shows
    // up as a missing tag instead of passing by chance.
    main->AddTagFields("Mark", JEX_TagType::Marker, 3.0f, 0.0f, JEX_TagDirection::Both);
    a->AddTagFields("Cue", JEX_TagType::Marker, 2.5f, 0.0f, JEX_TagDirection::Both);
    main->SetFirstChild(a);
    a->SetNextSibling(span);
    span->SetNextSibling(forever);
    main->SetNextSibling(autoStart);
    // Runs after the last link is made, because a director linked later would have had no part in
    // the lengths worked out here.
    main->UpdateLengthTree();
    scene->SetRootDirector(main);
  }
};

// Builds an instance with id 7 and load tick 1000. ResetAll gives the tests a known start: Auto
// runs and the other directors stand still at time 0. The scene may be null or have no root
// director, and the reset has to cope with both.
std::shared_ptr<JEX_SceneInstance> Instance(std::shared_ptr<JEX_Scene> scene) {
  auto instance = std::make_shared<JEX_SceneInstance>(7, 1000, std::move(scene));
  instance->ResetAll();
  return instance;
}

// ---- Result codes ----

struct CodeCase {
  const char* call;
  std::function<int32_t(JEX_SceneInstance&)> run;
  // The expected answer with the full tree: 1 for done, -201 for no such director, -202 for a
  // director that lacks the tag, -203 for a fraction of an endless run, and -1 for a fraction call
  // that names no single director.
  int32_t withTree;
  // The expected answer both for a scene without a root director and for no scene at all; the
  // caller can't tell the two apart by the code.
  int32_t withoutRoot;
};

TEST(SceneInstanceCodes, EveryDirectorOperationAnswersItsCode) {
  using I = JEX_SceneInstance;
  // The pairs of codes also fix the order of the checks. A missing tag gives -202 with the tree
  // but -201 without a root, so the director is looked up before the tag. The fraction calls with
  // an empty or star name give -1 in both columns, so the name is refused before the root is
  // looked at.
  const std::vector<CodeCase> cases = {
      {"StartDirector(\"\")", [](I& i) { return i.StartDirector(""); }, 1, -201},
      {"StartDirector(\"*\")", [](I& i) { return i.StartDirector("*"); }, 1, -201},
      {"StartDirector(A)", [](I& i) { return i.StartDirector("A"); }, 1, -201},
      {"StartDirector(Missing)", [](I& i) { return i.StartDirector("Missing"); }, -201, -201},
      {"StopDirector(Missing)", [](I& i) { return i.StopDirector("Missing"); }, -201, -201},
      {"StopDirector(A)", [](I& i) { return i.StopDirector("A"); }, 1, -201},
      {"ContinueDirector(Missing)", [](I& i) { return i.ContinueDirector("Missing"); }, -201, -201},
      {"ContinueDirector(A)", [](I& i) { return i.ContinueDirector("A"); }, 1, -201},
      {"ResetDirector(Missing)", [](I& i) { return i.ResetDirector("Missing"); }, -201, -201},
      {"ResetDirector(\"*\")", [](I& i) { return i.ResetDirector("*"); }, 1, -201},
      {"ShowDirector(Missing)", [](I& i) { return i.ShowDirector("Missing", 1.0f); }, -201, -201},
      {"ShowDirector(A)", [](I& i) { return i.ShowDirector("A", 1.0f); }, 1, -201},
      {"ReverseDirector(Missing)", [](I& i) { return i.ReverseDirector("Missing", 1); }, -201, -201},
      {"ReverseDirector(A)", [](I& i) { return i.ReverseDirector("A", 1); }, 1, -201},
      {"ShowDirectorTag(\"\", Mark)", [](I& i) { return i.ShowDirectorTag("", "Mark"); }, 1, -201},
      {"ShowDirectorTag(\"\", Nope)", [](I& i) { return i.ShowDirectorTag("", "Nope"); }, -202, -201},
      {"ShowDirectorTag(A, Cue)", [](I& i) { return i.ShowDirectorTag("A", "Cue"); }, 1, -201},
      {"ShowDirectorTag(A, Mark)", [](I& i) { return i.ShowDirectorTag("A", "Mark"); }, -202, -201},
      {"ShowDirectorTag(Missing, Cue)", [](I& i) { return i.ShowDirectorTag("Missing", "Cue"); }, -201, -201},
      {"PlayDirectorToTag(A, Cue)", [](I& i) { return i.PlayDirectorToTag("A", "Cue"); }, 1, -201},
      {"PlayDirectorToTag(Missing, Cue)", [](I& i) { return i.PlayDirectorToTag("Missing", "Cue"); }, -201, -201},
      {"PlayDirectorToTime(A)", [](I& i) { return i.PlayDirectorToTime("A", 5.0f); }, 1, -201},
      {"PlayDirectorToTime(Missing)", [](I& i) { return i.PlayDirectorToTime("Missing", 5.0f); }, -201, -201},
      {"ShowDirectorAtFraction(\"\")", [](I& i) { return i.ShowDirectorAtFraction("", 0.5f); }, -1, -1},
      {"ShowDirectorAtFraction(\"*\")", [](I& i) { return i.ShowDirectorAtFraction("*", 0.5f); }, -1, -1},
      {"ShowDirectorAtFraction(Span)", [](I& i) { return i.ShowDirectorAtFraction("Span", 0.5f); }, 1, -201},
      {"ShowDirectorAtFraction(Forever)", [](I& i) { return i.ShowDirectorAtFraction("Forever", 0.5f); }, -203, -201},
      {"ShowDirectorAtFraction(Missing)", [](I& i) { return i.ShowDirectorAtFraction("Missing", 0.5f); }, -201, -201},
      {"SetDirectorTagData(A, Cue)", [](I& i) { return i.SetDirectorTagData("A", "Cue", "x"); }, 1, -201},
      {"SetDirectorTagData(A, Nope)", [](I& i) { return i.SetDirectorTagData("A", "Nope", "x"); }, -202, -201},
      {"SetDirectorTagData(Missing, Cue)", [](I& i) { return i.SetDirectorTagData("Missing", "Cue", "x"); }, -201,
       -201},
      {"ShowAtFraction", [](I& i) { return i.ShowAtFraction(0.5f); }, -1, -1},
      {"Start", [](I& i) { return i.Start(); }, 1, -201},
      {"ShowTag(Nope)", [](I& i) { return i.ShowTag("Nope"); }, -202, -201},
      {"SetTagData(Mark)", [](I& i) { return i.SetTagData("Mark", "x"); }, 1, -201},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.call);
    // A fresh tree for each case, since the operations start, move and reverse directors and a
    // later case would otherwise begin from what an earlier one left.
    Tree tree;
    EXPECT_EQ(c.run(*Instance(tree.scene)), c.withTree);
    EXPECT_EQ(c.run(*Instance(std::make_shared<JEX_Scene>())), c.withoutRoot);
    // The instance is a temporary that lives to the end of this statement, long enough for the
    // call. The null scene has to give the same code as the empty scene above.
    EXPECT_EQ(c.run(*Instance(nullptr)), c.withoutRoot);
  }
}

TEST(SceneInstanceCodes, FailedOperationsChangeNothing) {
  Tree tree;
  auto instance = Instance(tree.scene);
  // A exists and the tag does not, so the call gets as far as the tag lookup. Cue's data staying
  // empty shows that the text did not land on another tag of the same director.
  ASSERT_EQ(instance->SetDirectorTagData("A", "Nope", "data"), -202);
  EXPECT_EQ(tree.a->FindTag("Cue")->data, "");
  ASSERT_EQ(instance->ShowDirectorAtFraction("Forever", 0.5f), -203);
  EXPECT_FLOAT_EQ(tree.forever->GetTime(), 0.0f);
  // Instance left Main and A stopped. Their staying so shows that an unknown name does not fall
  // back to starting the whole tree, as the empty name would.
  ASSERT_EQ(instance->StartDirector("Missing"), -201);
  EXPECT_FALSE(tree.main->IsActive());
  EXPECT_FALSE(tree.a->IsActive());
}

// ---- Selection of the tree operations ----

TEST(SceneInstanceDirectors, EmptyNameActsOnMainDirectorsStarOnAllANameOnThatDirectorAlone) {
  Tree tree;
  auto instance = Instance(tree.scene);
  EXPECT_TRUE(instance->IsDirectorActive("Auto"));  // the reset of ResetAll starts auto-start directors
  EXPECT_FALSE(instance->IsDirectorActive("Main"));

  // Main and Auto are siblings at the top level, yet the empty name leaves Auto running. The star
  // is needed to reach a director that starts by itself.
  ASSERT_EQ(instance->StopDirector(""), 1);
  EXPECT_TRUE(instance->IsDirectorActive("Auto"));  // not a main director
  ASSERT_EQ(instance->StopDirector("*"), 1);
  EXPECT_FALSE(instance->IsDirectorActive("Auto"));

  // Starting with the empty name carries on from Main to its child A, but again passes over Auto,
  // which the star call has just stopped.
  ASSERT_EQ(instance->StartDirector(""), 1);
  EXPECT_TRUE(instance->IsDirectorActive("Main"));
  EXPECT_TRUE(instance->IsDirectorActive("A"));
  EXPECT_FALSE(instance->IsDirectorActive("Auto"));

  // Clears the running state left by the start above; otherwise Main and Span would still be
  // active and could not show that A was started alone.
  ASSERT_EQ(instance->StopDirector("*"), 1);
  ASSERT_EQ(instance->StartDirector("A"), 1);  // alone: neither its siblings nor its parent
  EXPECT_TRUE(instance->IsDirectorActive("A"));
  EXPECT_FALSE(instance->IsDirectorActive("Span"));
  EXPECT_FALSE(instance->IsDirectorActive("Main"));

  ASSERT_EQ(instance->StartDirector("Auto"), 1);  // a named director is forced even when it starts by itself
  EXPECT_TRUE(instance->IsDirectorActive("Auto"));
  EXPECT_FALSE(instance->IsDirectorActive("Missing"));
}

TEST(SceneInstanceDirectors, ResetTurnsEveryDirectorForwardBeforeResetting) {
  Tree tree;
  auto instance = Instance(tree.scene);
  ASSERT_EQ(instance->ReverseDirector("*", 1), 1);
  EXPECT_TRUE(tree.autoStart->IsReversed());
  // Moves the directors away from 0 while they are reversed, so the reset below has both a
  // direction and a time to undo.
  ASSERT_EQ(instance->ShowDirector("*", 4.0f), 1);
  ASSERT_EQ(instance->ResetDirector("*"), 1);
  for (const auto& director : {tree.main, tree.a, tree.span, tree.autoStart}) {
    SCOPED_TRACE(director->GetName());
    EXPECT_FALSE(director->IsReversed());
    EXPECT_FLOAT_EQ(director->GetTime(), 0.0f);
    // After a reset the running state equals the auto-start flag: Auto is active, while Main, A
    // and Span are stopped.
    EXPECT_EQ(director->IsActive(), director->IsAutoStart());
  }
}

TEST(SceneInstanceDirectors, ShowTagWithStarIsTheEmptyNameAndANamedShowIsForcedAndAlone) {
  for (const char* name : {"", "*"}) {
    SCOPED_TRACE(name);
    Tree tree;
    auto instance = Instance(tree.scene);
    // The tag is looked up on Main and its time of 3 is then shown across the tree. That is why A
    // also stands at 3 although it has no tag of that name.
    ASSERT_EQ(instance->ShowDirectorTag(name, "Mark"), 1);
    EXPECT_FLOAT_EQ(tree.main->GetTime(), 3.0f);
    EXPECT_FLOAT_EQ(tree.a->GetTime(), 3.0f);
    EXPECT_FLOAT_EQ(tree.autoStart->GetTime(), 0.0f);  // unforced: a director that starts by itself is skipped
  }
  Tree tree;
  auto instance = Instance(tree.scene);
  // A named director uses its own tag, so A goes to 2.5. Its sibling Span and its parent Main stay
  // at 0, where the reset put them.
  ASSERT_EQ(instance->ShowDirectorTag("A", "Cue"), 1);
  EXPECT_FLOAT_EQ(tree.a->GetTime(), 2.5f);
  EXPECT_FLOAT_EQ(tree.span->GetTime(), 0.0f);
  EXPECT_FLOAT_EQ(tree.main->GetTime(), 0.0f);
}

TEST(SceneInstanceDirectors, FractionScalesTheRunWithoutAddingItsStart) {
  Tree tree;
  auto instance = Instance(tree.scene);
  EXPECT_FLOAT_EQ(instance->GetDirectorStartTime("Span"), 2.0f);
  EXPECT_FLOAT_EQ(instance->GetDirectorEndTime("Span"), 10.0f);
  // The run lasts 10 - 2 = 8 seconds, so a fraction of 0.5 shows time 0.5 * 8 = 4. Adding the
  // start would have given 6; callers who want a point counted from the start have to allow for
  // this.
  ASSERT_EQ(instance->ShowDirectorAtFraction("Span", 0.5f), 1);
  EXPECT_FLOAT_EQ(tree.span->GetTime(), 4.0f);
  EXPECT_FLOAT_EQ(instance->GetDirectorCurrentTime("Span"), 4.0f);
  EXPECT_FLOAT_EQ(tree.a->GetTime(), 0.0f);
}

TEST(SceneInstanceDirectors, TimeQueriesAnswerMinusOneWithoutADirector) {
  Tree tree;
  auto instance = Instance(tree.scene);
  EXPECT_FLOAT_EQ(instance->GetDirectorCurrentTime("Missing"), -1.0f);
  EXPECT_FLOAT_EQ(instance->GetDirectorStartTime("Missing"), -1.0f);
  EXPECT_FLOAT_EQ(instance->GetDirectorEndTime("Missing"), -1.0f);
  // This query has no error value: false means either that the director does not start by itself
  // or that there is no such director. The time queries above can tell a missing director by their
  // -1.
  EXPECT_FALSE(instance->IsDirectorAutoStart("Missing"));
  EXPECT_TRUE(instance->IsDirectorAutoStart("Auto"));

  // With no scene the queries still answer, each with its own empty value: -1 for times, 0 for the
  // scene id, an empty string for names and control data. Update reports 0 because it had nothing
  // to step.
  auto empty = Instance(nullptr);
  EXPECT_FLOAT_EQ(empty->GetCurrentTime(), -1.0f);
  EXPECT_FLOAT_EQ(empty->GetStartTime(), -1.0f);
  EXPECT_FLOAT_EQ(empty->GetEndTime(), -1.0f);
  EXPECT_EQ(empty->GetAllDirectorName(), "");
  EXPECT_EQ(empty->GetSceneId(), 0u);
  EXPECT_EQ(empty->GetControlChannelData(u"key"), u"");
  EXPECT_EQ(empty->Update(0.1f), 0);
}

TEST(SceneInstanceDirectors, PlayToTimeAndTagDataReachTheNamedDirector) {
  Tree tree;
  auto instance = Instance(tree.scene);
  // Playing to a time starts the director and records where it has to stop. No update has run yet,
  // so the test reads the stored stop time and not the current time.
  ASSERT_EQ(instance->PlayDirectorToTime("A", 5.0f), 1);
  EXPECT_TRUE(tree.a->IsActive());
  EXPECT_FLOAT_EQ(tree.a->GetStopAtTime(), 5.0f);
  ASSERT_EQ(instance->SetDirectorTagData("A", "Cue", "payload"), 1);
  EXPECT_EQ(tree.a->FindTag("Cue")->data, "payload");
  // The form without a director name works on the root director, so the text arrives at Main's
  // tag.
  ASSERT_EQ(instance->SetTagData("Mark", "main"), 1);
  EXPECT_EQ(tree.main->FindTag("Mark")->data, "main");
}

TEST(SceneInstanceDirectors, UpdateStepsTheRootTree) {
  Tree tree;
  auto instance = Instance(tree.scene);
  ASSERT_EQ(instance->Start(), 1);
  // Update answers 1 when there is a root director to step and 0 when there is none, as the last
  // line shows. The step is in seconds and reaches the children: both Main and A go from 0 to 1.5.
  EXPECT_EQ(instance->Update(1.5f), 1);
  EXPECT_FLOAT_EQ(instance->GetCurrentTime(), 1.5f);
  EXPECT_FLOAT_EQ(tree.a->GetTime(), 1.5f);
  EXPECT_EQ(Instance(std::make_shared<JEX_Scene>())->Update(1.0f), 0);
}

// ---- Scene replacement ----

TEST(SceneInstanceReplace, SameShapeContinuesWhereTheOldSceneWas) {
  Tree first;
  Tree second;
  auto instance = Instance(first.scene);
  instance->Start();
  instance->Update(1.5f);
  // Taken before the tree is reassigned, as a weak pointer does not keep the scene alive. It can
  // expire only when the last owner, the instance, has let go of the scene.
  std::weak_ptr<JEX_Scene> old = first.scene;
  first = Tree();  // the instance alone holds the old scene now

  // The second tree was neither started nor stepped by this test. Its time of 1.5 and its active
  // directors are therefore state copied from the old scene, director by director, which works
  // because both trees have the same shape.
  instance->ReplaceScene(second.scene);
  EXPECT_EQ(instance->GetScene(), second.scene);
  EXPECT_TRUE(old.expired());
  EXPECT_FLOAT_EQ(instance->GetCurrentTime(), 1.5f);
  EXPECT_TRUE(instance->IsDirectorActive(""));
  EXPECT_TRUE(second.a->IsActive());
}

TEST(SceneInstanceReplace, OtherShapeResetsEveryDirector) {
  Tree first;
  auto instance = Instance(first.scene);
  instance->Start();
  instance->Update(1.5f);

  Tree second;
  // The link is cut after the constructor has run, so the tree in the scene ends at Span. The
  // fixture still owns Forever, but the scene can no longer reach it.
  second.span->SetNextSibling(nullptr);  // Forever gone: another shape
  instance->ReplaceScene(second.scene);
  EXPECT_EQ(instance->GetScene(), second.scene);
  // The old scene stood at 1.5 with Main running. Time 0 and a stopped Main show that nothing was
  // carried over, and Auto runs as it does after an ordinary reset.
  EXPECT_FLOAT_EQ(instance->GetCurrentTime(), 0.0f);
  EXPECT_FALSE(second.main->IsActive());
  EXPECT_TRUE(second.autoStart->IsActive());

  // Without an old scene there is no shape to compare, so the replacement resets too. The first
  // tree was left at 1.5 by the other instance, which makes the time of 0 a real change and not a
  // leftover.
  auto unlinked = Instance(nullptr);
  unlinked->ReplaceScene(first.scene);
  EXPECT_EQ(unlinked->GetScene(), first.scene);
  EXPECT_FLOAT_EQ(unlinked->GetCurrentTime(), 0.0f);
}

// ---- Variables, kinds, scenes ----

TEST(SceneInstanceVariables, SetGetAndTheEmptyName) {
  // Variables belong to the instance and work without a scene. An unknown name and a variable set
  // to blank both read as an empty string, so the getter can't tell a caller whether the variable
  // was set.
  auto instance = Instance(nullptr);
  EXPECT_EQ(instance->GetVariable("never"), "");
  EXPECT_TRUE(instance->SetVariable("speed", "1"));
  EXPECT_TRUE(instance->SetVariable("speed", "2"));
  EXPECT_EQ(instance->GetVariable("speed"), "2");
  EXPECT_TRUE(instance->SetVariable("blank", ""));
  EXPECT_EQ(instance->GetVariable("blank"), "");
  // The empty name is no variable: nothing is stored and the caller learns it.
  EXPECT_FALSE(instance->SetVariable("", "value"));
  EXPECT_EQ(instance->GetVariable(""), "");
}

TEST(SceneInstanceKinds, OnlyKindZeroAnswersWithTheInstance) {
  auto instance = Instance(nullptr);
  std::shared_ptr<JEX_IPlayableObject> out;
  // An unsupported kind answers 0 and leaves the caller with a null pointer, so the return value
  // and the pointer agree in both cases.
  EXPECT_EQ(instance->QueryKind(1, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(instance->QueryKind(0, &out), 1);
  EXPECT_EQ(out, instance);
  // Gets the concrete instance back from its playable interface. The result compares equal to the
  // original pointer, so it is the same object and not a copy.
  EXPECT_EQ(QuerySceneInstance(instance), instance);
  EXPECT_EQ(instance->IsSingleScene(), 1);
  EXPECT_EQ(instance->GetTrackCount(), 1);
}

TEST(SceneInstancePlayable, FieldsStateAndScenes) {
  auto scene = std::make_shared<JEX_Scene>();
  scene->SetId(0x1234);
  // Load ticks on both sides of the 32-bit wrap keep their order.
  auto earlier = std::make_shared<JEX_SceneInstance>(1, 0xFFFFFFF0ull, scene);
  // Cut to 32 bits this tick would be 0x10 and would sort before 0xFFFFFFF0. The comparison holds
  // only if the full 64 bits are kept.
  auto later = std::make_shared<JEX_SceneInstance>(2, 0x100000010ull, scene);
  EXPECT_GT(later->GetLoadTick(), earlier->GetLoadTick());
  EXPECT_EQ(later->GetInstanceId(), 2u);
  EXPECT_EQ(later->GetState(), PlayableState::Idle);
  EXPECT_EQ(later->GetRenderWindow(), 0u);
  EXPECT_EQ(later->GetViewportKey(), 0u);
  EXPECT_EQ(later->GetSceneId(), 0x1234u);

  // Marking changes the state and nothing else that is checked here; the scene is still linked and
  // is collected below.
  EXPECT_EQ(later->MarkForUnload(), 1);
  EXPECT_EQ(later->GetState(), PlayableState::MarkedForUnload);

  std::vector<std::shared_ptr<JEX_Scene>> scenes;
  later->CollectScenes(scenes);
  // CollectScenes appends to the caller's list, and an instance without a scene adds nothing, not
  // even a null entry. The list therefore holds one scene after two calls.
  Instance(nullptr)->CollectScenes(scenes);
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0], scene);
}

TEST(SceneInstancePlayable, ActiveCameraIndexReachesTheSceneFunction) {
  auto scene = std::make_shared<JEX_Scene>();
  auto function = std::make_shared<JEX_ActiveCameraIndexFunc>();
  ASSERT_TRUE(scene->SetActiveCameraIndexFunc(function));
  EXPECT_EQ(Instance(scene)->SetActiveCameraIndex(3), 1);
  EXPECT_EQ(function->GetValue(), 3);
  // The answer is 1 even when the scene has no index function or there is no scene. A caller can't
  // read from it whether the index reached anything.
  EXPECT_EQ(Instance(std::make_shared<JEX_Scene>())->SetActiveCameraIndex(3), 1);
  EXPECT_EQ(Instance(nullptr)->SetActiveCameraIndex(3), 1);
}

// ---- Refresh marks ----

std::shared_ptr<JEX_TextureF> Texture(int32_t inputIndex, bool alwaysRefresh, bool withImage = true) {
  // The input index has no effect when withImage is false, since it is stored on the image and not
  // on the texture.
  auto texture = std::make_shared<JEX_TextureF>();
  if (withImage) {
    auto image = std::make_shared<JEX_Image>();
    image->SetInputIndex(inputIndex);
    EXPECT_TRUE(texture->SetImage(image));
  }
  texture->SetAlwaysRefresh(alwaysRefresh ? 1 : 0);
  return texture;
}

TEST(SceneInstanceTextures, VideoSlotsAndAlwaysRefreshingTexturesAreMarkedThroughTheWholeTree) {
  auto root = std::make_shared<JEX_Container>();
  auto child = std::make_shared<JEX_Container>();
  auto next = std::make_shared<JEX_Container>();
  ASSERT_TRUE(root->SetChild(child));
  ASSERT_TRUE(child->SetNext(next));

  // Each of the three containers gets one texture that has to be marked and one that must not be.
  // A walk that skips the child or its next sibling, or that marks a whole container, fails on one
  // of them.
  auto video = Texture(3, false);
  auto still = Texture(-1, false);
  auto outsideSlots = Texture(32, false);
  auto always = Texture(-1, true);
  // The highest index that still counts as a video slot. Index 31 is marked and 32 is not, while
  // -1 stands for an image without a slot.
  auto lastSlot = Texture(31, false);
  // Has the always-refresh flag but no image. It stays unmarked, so the missing image outweighs
  // the flag.
  auto noImage = Texture(0, true, false);
  ASSERT_TRUE(root->AddTexture(video));
  ASSERT_TRUE(root->AddTexture(still));
  ASSERT_TRUE(child->AddTexture(outsideSlots));
  ASSERT_TRUE(child->AddTexture(always));
  ASSERT_TRUE(next->AddTexture(lastSlot));
  ASSERT_TRUE(next->AddTexture(noImage));

  auto scene = std::make_shared<JEX_Scene>();
  ASSERT_TRUE(scene->SetRootContainer(root));
  // The instance is gone after this statement, but the marks stay on the textures, which the test
  // still owns.
  Instance(scene)->RefreshTextures();
  EXPECT_EQ(video->GetRefreshMark(), 1);
  EXPECT_EQ(still->GetRefreshMark(), 0);
  EXPECT_EQ(outsideSlots->GetRefreshMark(), 0);
  EXPECT_EQ(always->GetRefreshMark(), 1);
  EXPECT_EQ(lastSlot->GetRefreshMark(), 1);
  EXPECT_EQ(noImage->GetRefreshMark(), 0);

  // With no scene or no root container there is nothing to walk; the calls have to return quietly.
  Instance(nullptr)->RefreshTextures();
  Instance(std::make_shared<JEX_Scene>())->RefreshTextures();
}

}  // namespace
