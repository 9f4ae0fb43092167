// Scenes: typed links, the fixed tables, the active camera, director-state hand-over and the control channels.
#include "scene/scene.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "platform/console.h"
#include "scene/camera.h"
#include "scene/clip_dve_container.h"
#include "scene/clipper.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/control_base.h"
#include "scene/control_image.h"
#include "scene/control_text.h"
#include "scene/director.h"
#include "scene/function_interactive.h"
#include "scene/functions.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/material.h"
#include "tests/scene/visit_recorder.h"

namespace {

using T = JEX_TokenType;

// A control that keeps the value it is given, so the test sees every set and answers every get.
class FakeControl final : public JEX_ControlBase {
 public:
  // The initial text goes into the base class and not into value_, which stays empty until
  // SetValue runs. A test can thus tell a channel set up from the initial value apart from a
  // control that was really given one.
  FakeControl(std::u16string name, std::u16string initial) {
    SetControlName(std::move(name));
    SetInitialValue(std::move(initial));
  }
  // Counts calls as well as keeping the text, because setting a control to the value it already
  // has would not show in the text alone.
  void SetValue(const std::u16string& value) override {
    value_ = value;
    ++sets;
  }
  std::u16string GetValue() const override { return value_; }
  T GetType() const override { return T::CONTROLTEXT; }

  // Public so that a test can plant a text without going through SetValue and without raising the
  // counter.
  std::u16string value_;
  int sets = 0;

 protected:
  bool AcceptsTarget(JEX_Base&) const override { return true; }
};

// Reports any type code it is told to while being a plain JEX_Base. A setter that trusted the code
// and cast straight to the expected class would then treat this object as something it is not.
class Impostor final : public JEX_Base {
 public:
  explicit Impostor(T type) : m_type(type) {}
  T GetType() const override { return m_type; }

 private:
  T m_type;
};

// The pool holds an image with the video flag and one without it, since both have the same type
// code and the image links have to treat them alike.
std::shared_ptr<JEX_Image> MakeImage(bool video) {
  auto image = std::make_shared<JEX_Image>();
  image->SetVideoFlag(video ? 1 : 0);
  return image;
}

// One object for each class the links deal with, plus an alpha function that no link accepts.
// Every object is offered to every setter, so a setter that accepts too much is caught as well as
// one that accepts too little.
std::vector<std::shared_ptr<JEX_Base>> ObjectPool() {
  return {
      std::make_shared<JEX_Camera>(),          std::make_shared<JEX_LightF>(),
      std::make_shared<JEX_InfiniteLightF>(),  std::make_shared<JEX_LocalLightF>(),
      std::make_shared<JEX_SpotLightF>(),      std::make_shared<JEX_Clipper_F>(),
      std::make_shared<JEX_DVEContainer>(),    std::make_shared<JEX_Container>(),
      std::make_shared<JEX_DirectorF>(),       MakeImage(false),
      MakeImage(true),                         std::make_shared<JEX_ColorF>(),
      std::make_shared<JEX_MaterialF>(),       std::make_shared<JEX_MaskInvertFunc>(),
      std::make_shared<JEX_ActiveCameraIndexFunc>(), std::make_shared<JEX_ControlText>(),
      std::make_shared<JEX_ControlImage>(),    std::make_shared<JEX_AlphaFunc>(),
  };
}

struct LinkCase {
  std::string name;
  std::function<bool(JEX_Scene&, const std::shared_ptr<JEX_Base>&)> set;
  // Returned as an untyped address so that links of different classes fit into one table and can
  // be compared in one loop.
  std::function<const void*(const JEX_Scene&)> get;
  // The first entry is also the code the impostor claims, so the list must not be empty.
  std::vector<T> accepted;
};

std::vector<LinkCase> LinkCases() {
  using S = JEX_Scene;
  // Wraps a member function pointer so that all the setters share one signature. The inner lambda
  // captures the pointer by value and so stays valid after this helper has gone.
  auto setter = [](bool (S::*member)(const std::shared_ptr<JEX_Base>&)) {
    return [member](S& s, const std::shared_ptr<JEX_Base>& o) { return (s.*member)(o); };
  };
  // The getters of the tables read slot 0, which is where the first object goes, as each check
  // starts with an empty scene.
  return {
      {"camera", setter(&S::AddCamera), [](const S& s) -> const void* { return s.GetCamera(0).get(); },
       {T::CAMERA_FGL}},
      {"light", setter(&S::AddLight), [](const S& s) -> const void* { return s.GetLight(0).get(); },
       {T::LIGHT, T::INFINITELIGHT_F, T::LOCALLIGHT_F, T::SPOTLIGHT_F}},
      {"clipper", setter(&S::AddClipper), [](const S& s) -> const void* { return s.GetClipper(0).get(); },
       {T::CLIPPER_F}},
      {"DVE container", setter(&S::AddDVEContainer),
       [](const S& s) -> const void* { return s.GetDVEContainer(0).get(); }, {T::DVE_CONTAINER}},
      {"root container", setter(&S::SetRootContainer),
       [](const S& s) -> const void* { return s.GetRootContainer().get(); }, {T::ROOT_CONTAINER, T::CONTAINER_START}},
      {"root director", setter(&S::SetRootDirector),
       [](const S& s) -> const void* { return s.GetRootDirector().get(); },
       {T::DIRECTOR_F, T::DIRECTOR_F2, T::DIRECTOR_OBJECT}},
      {"background image", setter(&S::SetBackgroundImage),
       [](const S& s) -> const void* { return s.GetBackgroundImage().get(); }, {T::IMAGE}},
      {"foreground image", setter(&S::SetForegroundImage),
       [](const S& s) -> const void* { return s.GetForegroundImage().get(); }, {T::IMAGE}},
      {"background colour", setter(&S::SetBackgroundColor),
       [](const S& s) -> const void* { return s.GetBackgroundColor().get(); }, {T::COLOR_F}},
      {"mask invert", setter(&S::SetMaskInvertFunc),
       [](const S& s) -> const void* { return s.GetMaskInvertFunc().get(); }, {T::MASKINVERTFUNC}},
      {"active camera index", setter(&S::SetActiveCameraIndexFunc),
       [](const S& s) -> const void* { return s.GetActiveCameraIndexFunc().get(); }, {T::ACTIVE_CAMERA_INDEX_FUNC}},
      {"control", setter(&S::AddControl),
       [](const S& s) -> const void* { return s.GetControls().empty() ? nullptr : s.GetControls()[0].get(); },
       {T::CONTROLTEXT, T::CONTROLIMAGE}},
  };
}

TEST(SceneLinks, EachSetterTakesExactlyItsTypeCodes) {
  const auto pool = ObjectPool();
  for (const LinkCase& link : LinkCases()) {
    for (const auto& object : pool) {
      const bool expected =
          std::find(link.accepted.begin(), link.accepted.end(), object->GetType()) != link.accepted.end();
      // A new scene for each pair, so that neither an earlier link nor a full table can decide the
      // outcome. The pool objects themselves are shared between the scenes.
      JEX_Scene scene;
      EXPECT_EQ(link.set(scene, object), expected) << link.name << " given type "
                                                   << static_cast<int>(object->GetType());
      // The getters answer the stored object as its own class, whose address is the object's.
      EXPECT_EQ(link.get(scene), expected ? dynamic_cast<const void*>(object.get()) : nullptr) << link.name;
    }
    JEX_Scene scene;
    EXPECT_FALSE(link.set(scene, nullptr)) << link.name;
    // Carries an accepted type code but the wrong class, so both have to match before a setter
    // stores the object.
    EXPECT_FALSE(link.set(scene, std::make_shared<Impostor>(link.accepted.front()))) << link.name;
    EXPECT_EQ(link.get(scene), nullptr) << link.name;
  }
}

TEST(SceneLinks, StoredObjectsComeBackThroughTheirGetters) {
  JEX_Scene scene;
  auto camera = std::make_shared<JEX_Camera>();
  auto light = std::make_shared<JEX_SpotLightF>();
  auto clipper = std::make_shared<JEX_Clipper_F>();
  auto dve = std::make_shared<JEX_DVEContainer>();
  auto root = std::make_shared<JEX_Container>();
  auto director = std::make_shared<JEX_DirectorF>();
  auto background = MakeImage(false);
  auto foreground = MakeImage(false);
  auto colour = std::make_shared<JEX_ColorF>();
  ASSERT_TRUE(scene.AddCamera(camera));
  ASSERT_TRUE(scene.AddLight(light));
  ASSERT_TRUE(scene.AddClipper(clipper));
  ASSERT_TRUE(scene.AddDVEContainer(dve));
  ASSERT_TRUE(scene.SetRootContainer(root));
  ASSERT_TRUE(scene.SetRootDirector(director));
  ASSERT_TRUE(scene.SetBackgroundImage(background));
  ASSERT_TRUE(scene.SetForegroundImage(foreground));
  ASSERT_TRUE(scene.SetBackgroundColor(colour));
  EXPECT_EQ(scene.GetCamera(0), camera);
  EXPECT_EQ(scene.GetLight(0), light);
  EXPECT_EQ(scene.GetClipper(0), clipper);
  EXPECT_EQ(scene.GetDVEContainer(0), dve);
  EXPECT_EQ(scene.GetRootContainer(), root);
  EXPECT_EQ(scene.GetRootDirector(), director);
  EXPECT_EQ(scene.GetBackgroundImage(), background);
  EXPECT_EQ(scene.GetForegroundImage(), foreground);
  EXPECT_EQ(scene.GetBackgroundColor(), colour);
  // The indices just outside each table, -1 and the table size, have to give null and not read
  // past the array. The sizes are 16 cameras, 8 lights, 6 clippers and 4 DVE containers.
  for (int32_t index : {-1, 16, 1000}) EXPECT_EQ(scene.GetCamera(index), nullptr) << index;
  for (int32_t index : {-1, 8}) EXPECT_EQ(scene.GetLight(index), nullptr) << index;
  for (int32_t index : {-1, 6}) EXPECT_EQ(scene.GetClipper(index), nullptr) << index;
  for (int32_t index : {-1, 4}) EXPECT_EQ(scene.GetDVEContainer(index), nullptr) << index;
}

TEST(SceneTables, FullTablesRefuseExceptLightsWhichDropAndStillAnswerTrue) {
  JEX_Scene scene;
  std::vector<std::shared_ptr<JEX_Camera>> cameras;
  for (int i = 0; i < 16; ++i) {
    cameras.push_back(std::make_shared<JEX_Camera>());
    EXPECT_TRUE(scene.AddCamera(cameras.back())) << i;
  }
  EXPECT_FALSE(scene.AddCamera(std::make_shared<JEX_Camera>()));
  EXPECT_EQ(scene.GetCamera(15), cameras[15]);

  std::vector<std::shared_ptr<JEX_Light>> lights;
  for (int i = 0; i < 8; ++i) {
    // Both branches are turned into pointers to the common light class, because the conditional
    // operator needs one type for its two results.
    lights.push_back(i % 2 == 0 ? std::shared_ptr<JEX_Light>(std::make_shared<JEX_LocalLightF>())
                                : std::shared_ptr<JEX_Light>(std::make_shared<JEX_InfiniteLightF>()));
    EXPECT_TRUE(scene.AddLight(lights.back())) << i;
    EXPECT_EQ(scene.GetLightCount(), i + 1);
    // Adding a light writes its slot number into the light itself, so the fourth light added gets
    // number 3. The light object is changed by being linked.
    EXPECT_EQ(lights.back()->GetLightNumber(), i);
  }
  auto ninth = std::make_shared<JEX_SpotLightF>();
  // A number that no slot can give. If it is still 42 after the call, the light was dropped before
  // its number was written.
  ninth->SetLightNumber(42);
  // True here does not mean that the light was stored. A caller who needs to know has to compare
  // the light count, which stays at 8.
  EXPECT_TRUE(scene.AddLight(ninth));
  EXPECT_EQ(scene.GetLightCount(), 8);
  EXPECT_EQ(ninth->GetLightNumber(), 42);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(scene.GetLight(i), lights[i]) << i;
  // A refused type is still refused with a full table.
  EXPECT_FALSE(scene.AddLight(std::make_shared<JEX_Camera>()));

  std::vector<std::shared_ptr<JEX_Clipper_F>> clippers;
  for (int i = 0; i < 6; ++i) {
    clippers.push_back(std::make_shared<JEX_Clipper_F>());
    // Set to a value no slot has, so that the plane number read back must come from AddClipper,
    // which overwrites it with the slot.
    clippers.back()->SetPlaneNumber(99);
    EXPECT_TRUE(scene.AddClipper(clippers.back())) << i;
    EXPECT_EQ(clippers.back()->GetPlaneNumber(), i);
  }
  auto seventh = std::make_shared<JEX_Clipper_F>();
  seventh->SetPlaneNumber(99);
  // Unlike a ninth light, a seventh clipper is refused openly. It keeps its plane number of 99, so
  // a failed call leaves the object as it was.
  EXPECT_FALSE(scene.AddClipper(seventh));
  EXPECT_EQ(seventh->GetPlaneNumber(), 99);

  for (int i = 0; i < 4; ++i) EXPECT_TRUE(scene.AddDVEContainer(std::make_shared<JEX_DVEContainer>())) << i;
  EXPECT_FALSE(scene.AddDVEContainer(std::make_shared<JEX_DVEContainer>()));
}

TEST(Scene, ActiveCameraIndexIsReadUnsignedAndHeldToTheLastEntry) {
  JEX_Scene scene;
  std::vector<std::shared_ptr<JEX_Camera>> cameras;
  for (int i = 0; i < 16; ++i) {
    cameras.push_back(std::make_shared<JEX_Camera>());
    ASSERT_TRUE(scene.AddCamera(cameras.back()));
  }
  // All 16 cameras are in place, but without an index function the scene has no active camera; it
  // does not fall back to the first one.
  EXPECT_EQ(scene.GetActiveCamera(), nullptr);
  auto index = std::make_shared<JEX_ActiveCameraIndexFunc>();
  ASSERT_TRUE(scene.SetActiveCameraIndexFunc(index));
  struct Case {
    int32_t value;
    int camera;
  };
  // Read as unsigned, -1 becomes 4294967295 and INT32_MIN becomes 2147483648. Both lie above 15
  // and so are held to 15, just as 16 and 20 are. A signed comparison would let the negative
  // values through as indices in front of the table.
  for (Case c : {Case{0, 0}, Case{3, 3}, Case{15, 15}, Case{16, 15}, Case{20, 15}, Case{-1, 15},
                 Case{INT32_MIN, 15}}) {
    index->SetValue(c.value);
    EXPECT_EQ(scene.GetActiveCamera(), cameras[c.camera]) << c.value;
  }

  JEX_Scene sparse;
  ASSERT_TRUE(sparse.AddCamera(std::make_shared<JEX_Camera>()));
  ASSERT_TRUE(sparse.SetActiveCameraIndexFunc(index));
  // Index 5 lies inside the table, so it is not held back, but its slot is empty. The limit is the
  // size of the table and not the number of cameras added, hence null and not the one camera
  // present.
  index->SetValue(5);
  EXPECT_EQ(sparse.GetActiveCamera(), nullptr);
}

TEST(Scene, PropertyThirtyThreeIsTheActiveCameraIndexWithoutChangeMark) {
  JEX_Scene scene;
  // The field belongs to the index function, so there is nothing to write until one is linked.
  EXPECT_FALSE(scene.GetPropertyAddress(33).HasField());
  auto index = std::make_shared<JEX_ActiveCameraIndexFunc>();
  ASSERT_TRUE(scene.SetActiveCameraIndexFunc(index));
  JEX_PropertyAddress address = scene.GetPropertyAddress(33);
  // Has to be an assertion, because the pointer is written through below. The write then shows in
  // GetValue, which proves that the address is the function's own storage and not a copy.
  ASSERT_NE(address.Field<int32_t>(1), nullptr);
  EXPECT_EQ(address.ChangeMark(), nullptr);
  *address.Field<int32_t>(1) = 7;
  EXPECT_EQ(index->GetValue(), 7);
  // Codes 32 and 34 are the direct neighbours of 33, and 6 and 18 are codes that other nodes
  // answer; the scene passes over them all.
  for (int32_t code : {0, 6, 18, 32, 34}) {
    JEX_PropertyAddress other = scene.GetPropertyAddress(code);
    EXPECT_FALSE(other.HasField()) << code;
    EXPECT_EQ(other.ChangeMark(), nullptr) << code;
  }
}

TEST(Scene, DefaultsVisitingAndInteractiveRoot) {
  auto scene = std::make_shared<JEX_Scene>();
  EXPECT_EQ(scene->GetType(), T::SCENE);
  EXPECT_EQ(scene->GetLightCount(), 0);
  EXPECT_FALSE(scene->IsInteractive());
  EXPECT_EQ(scene->GetRenderTimings(), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  pomly_test::VisitRecorder recorder;
  // An empty scene reports itself once, through visitor slot 1, and nothing more.
  scene->Accept(recorder);
  EXPECT_EQ(recorder.slots, std::vector<int>{1});
  EXPECT_EQ(recorder.objects, std::vector<const void*>{scene.get()});

  // A root container alone is not enough: the scene turns interactive when a container in the tree
  // has an interactive function.
  ASSERT_TRUE(scene->SetRootContainer(std::make_shared<JEX_Container>()));
  EXPECT_FALSE(scene->IsInteractive());

  auto pickable = std::make_shared<JEX_Container>();
  ASSERT_TRUE(pickable->SetInteractiveFunc(std::make_shared<JEX_InteractiveFunc>()));
  auto root = std::make_shared<JEX_Container>();
  // The function sits on a child and not on the root, so it is found by searching the tree. The
  // tree is complete before it is linked to the scene, so this does not show what a function added
  // later would do.
  ASSERT_TRUE(root->SetChild(pickable));
  JEX_Scene interactive;
  ASSERT_TRUE(interactive.SetRootContainer(root));
  EXPECT_TRUE(interactive.IsInteractive());
}

std::shared_ptr<JEX_DirectorF> Director(const std::string& name) {
  auto director = std::make_shared<JEX_DirectorF>();
  director->SetDirectorName(name);
  return director;
}

TEST(Scene, DirectorShapeAndStateNeedBothRoots) {
  JEX_Scene a;
  JEX_Scene b;
  // Two scenes without root directors do not count as the same shape, and copying between them has
  // to be a harmless no-op.
  EXPECT_FALSE(a.HasSameDirectorShape(b));
  a.CopyDirectorStateFrom(b);

  auto rootA = Director("Main");
  ASSERT_TRUE(a.SetRootDirector(rootA));
  EXPECT_FALSE(a.HasSameDirectorShape(b));
  EXPECT_FALSE(b.HasSameDirectorShape(a));
  // Copies in both directions, since the missing root may be on the receiving side or on the
  // giving side.
  a.CopyDirectorStateFrom(b);
  b.CopyDirectorStateFrom(a);

  auto rootB = Director("Main");
  ASSERT_TRUE(b.SetRootDirector(rootB));
  EXPECT_TRUE(a.HasSameDirectorShape(b));
  rootB->ShowOne(2.5f);
  // State flows from the argument to the scene it is called on, so A takes the time of 2.5 that
  // was shown on B.
  a.CopyDirectorStateFrom(b);
  EXPECT_EQ(rootA->GetTime(), 2.5f);

  JEX_Scene c;
  // A single director without children, just like the one in A, but with another name. The names
  // are therefore part of the shape, not just the links.
  ASSERT_TRUE(c.SetRootDirector(Director("Other")));
  EXPECT_FALSE(a.HasSameDirectorShape(c));
}

class SceneControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Diverts console output into the recorder before the scene is used, so that messages can be
    // read back as text.
    platform::SetConsoleSink(&console);
    logger.SetConsoleEnabled(true);
    for (auto& control : controls) ASSERT_TRUE(scene.AddControl(control));
    scene.SetId(0x1234);
    // Comes after the controls are added, because the channel map is built from their names and
    // initial values.
    scene.InitControlChannelData();
  }
  // The sink is a member of this fixture. It has to be unhooked before the fixture is destroyed,
  // or later output would go through a dangling pointer.
  void TearDown() override { platform::SetConsoleSink(nullptr); }

  // Joins the text of the recorded writes, so a search also finds a message that was written in
  // several pieces.
  std::string ConsoleText() const {
    std::string all;
    for (const auto& write : console.writes) all += write.second;
    return all;
  }

  platform::RecordingConsole console;
  JEX_Logger logger;
  JEX_Scene scene;
  // Two controls share the name title, with score between them. Indices 0 and 2 thus show what
  // happens to a shared name, and index 1 shows that other names are left alone.
  std::vector<std::shared_ptr<FakeControl>> controls = {
      std::make_shared<FakeControl>(u"title", u"first"),
      std::make_shared<FakeControl>(u"score", u"0"),
      std::make_shared<FakeControl>(u"title", u"second"),
  };
};

TEST_F(SceneControls, InitialValuesFillTheMapAndALaterSameNameWins) {
  EXPECT_EQ(scene.GetControlChannelMap(),
            (JEX_Scene::ControlChannelMap{{u"title", u"second"}, {u"score", u"0"}}));
  EXPECT_EQ(scene.FindControlChannelEntry(u"score")->second, u"0");
  // The key is matched with its case, so Score is not found and the search answers with the end of
  // the map. The result has to be compared with the end before it is dereferenced.
  EXPECT_EQ(scene.FindControlChannelEntry(u"Score"), scene.GetControlChannelMap().end());
  // Setting up the channels gives nothing to the controls themselves.
  for (const auto& control : controls) EXPECT_EQ(control->sets, 0);
}

TEST_F(SceneControls, SetReachesEveryControlOfTheNameAndGetReadsTheFirst) {
  // Planted directly, so the text seen after the call must have come from the call. It also shows
  // that a set does not stop at the first control of the name.
  controls[2]->value_ = u"stale";
  scene.SetControlChannelData(u"title", u"Hello");
  EXPECT_EQ(controls[0]->value_, u"Hello");
  EXPECT_EQ(controls[2]->value_, u"Hello");
  EXPECT_EQ(controls[1]->sets, 0);
  EXPECT_EQ(scene.FindControlChannelEntry(u"title")->second, u"Hello");
  EXPECT_NE(ConsoleText().find("[0800]"), std::string::npos) << ConsoleText();
  // The message gives the scene id in decimal: 0x1234 is 4 * 16 * 16 * 16 + 2 * 256 + 3 * 16 + 4 =
  // 4660.
  EXPECT_NE(ConsoleText().find("SceneId 4660 key title to Hello"), std::string::npos) << ConsoleText();

  // The map still holds Hello for this key while the controls now differ from it. The get answers
  // with the first control's text, so it asks the control and not the map.
  controls[0]->value_ = u"from the first";
  controls[2]->value_ = u"from the third";
  EXPECT_EQ(scene.GetControlChannelData(u"title"), u"from the first");
  EXPECT_EQ(scene.GetControlChannelData(u"nobody"), u"");
  EXPECT_EQ(scene.GetControlChannelData(u"TITLE"), u"");
}

TEST_F(SceneControls, UnknownKeyLogs801AndChangesNothing) {
  const auto before = scene.GetControlChannelMap();
  // Differs from an existing key by case alone, which makes it unknown. No entry is added for it:
  // the map keeps the keys it was set up with.
  scene.SetControlChannelData(u"Title", u"case differs");
  EXPECT_EQ(scene.GetControlChannelMap(), before);
  for (const auto& control : controls) EXPECT_EQ(control->sets, 0);
  EXPECT_NE(ConsoleText().find("[0801]"), std::string::npos) << ConsoleText();
  EXPECT_NE(ConsoleText().find("[Title]"), std::string::npos) << ConsoleText();
  EXPECT_EQ(ConsoleText().find("[0800]"), std::string::npos) << ConsoleText();
}

TEST_F(SceneControls, NothingIsWrittenWithTheConsoleOff) {
  logger.SetConsoleEnabled(false);
  scene.SetControlChannelData(u"score", u"12");
  scene.SetControlChannelData(u"missing", u"x");
  // Switching the console off silences the messages but must not change the work done; the control
  // still receives its text.
  EXPECT_EQ(controls[1]->value_, u"12");
  EXPECT_TRUE(ConsoleText().empty()) << ConsoleText();
}

}  // namespace
