// Tests of the load budget: scene files made with the composer at each bound are built and played, one past it
// is refused before anything is built, with its reason in one log line; what the count reads stays the build's.
#include "loader/scene_budget.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/container.h"
#include "scene/director.h"
#include "scene/scene.h"
#include "tests/loader/loader_test_env.h"
#include "tools/scene_composer.h"

namespace {

using T = JEX_TokenType;
using pomly_tools::SceneComposer;

constexpr uint32_t kStation = 31;

// Small bounds, so that a file past each is a few kilobytes; each case passes its own and stays inside the others.
SceneBudget TestBudget() {
  SceneBudget budget;
  budget.directors = 20;
  budget.channelReferences = 30;
  budget.tags = 25;
  budget.keys = 100;
  budget.containers = 20;
  budget.triangles = 50;
  budget.particles = 60;
  budget.characters = 40;
  return budget;
}

// What one case's file holds besides the camera: `n` of its kind. Sets the root director (0: none) and adds
// containers under the root container 10.
struct Made {
  int32_t director = 0;
  std::vector<pomly_tools::LinkSpec> rootLinks;
  uint32_t rootChild = 0;
};
using Maker = std::function<Made(SceneComposer&, uint32_t n)>;

Made Directors(SceneComposer& c, uint32_t n) {
  int32_t next = 0;
  for (uint32_t i = n - 1; i >= 1; --i) {
    pomly_tools::DirectorSpec spec;
    spec.name = "D" + std::to_string(i);
    spec.nextSibling = next;
    next = c.Director(spec);
  }
  pomly_tools::DirectorSpec main;
  main.firstChild = next;
  return {c.Director(main), {}, 0};
}

// One channel of one key, listed n times: references, not channels, are what a frame evaluates.
Made ChannelReferences(SceneComposer& c, uint32_t n) {
  pomly_tools::FloatChannelSpec channel;
  channel.values = {0.0f};
  pomly_tools::DirectorSpec main;
  main.channels.assign(n, c.FloatChannel(channel));
  return {c.Director(main), {}, 0};
}

Made Tags(SceneComposer& c, uint32_t n) {
  pomly_tools::DirectorSpec main;
  for (uint32_t i = 0; i < n; ++i) {
    pomly_tools::TagSpec tag;
    tag.name = "t" + std::to_string(i);
    tag.time = 0.01f * static_cast<float>(i);
    main.tags.push_back(tag);
  }
  return {c.Director(main), {}, 0};
}

Made Keys(SceneComposer& c, uint32_t n) {
  pomly_tools::FloatChannelSpec channel;
  channel.values.assign(n, 0.0f);
  channel.endTime = static_cast<float>(n);
  pomly_tools::DirectorSpec main;
  main.channels = {c.FloatChannel(channel)};
  return {c.Director(main), {}, 0};
}

// The root container and a chain of n - 1 children.
Made Containers(SceneComposer& c, uint32_t n) {
  uint32_t child = 0;
  for (uint32_t i = n - 1; i >= 1; --i) {
    pomly_tools::ContainerSpec spec;
    spec.id = 100 + i;
    spec.child = child;
    c.Container(spec);
    child = spec.id;
  }
  return {0, {}, child};
}

Made Triangles(SceneComposer& c, uint32_t n) {
  pomly_tools::MeshSpec mesh;
  mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (uint32_t i = 0; i < n; ++i) mesh.indices.insert(mesh.indices.end(), {0, 1, 2});
  return {0, {{T::GEOMETRY_FGL, c.Geometry(mesh)}}, 0};
}

// The same mesh of 5 triangles drawn by n / 5 containers: counted once per container that draws it.
Made SharedMeshTriangles(SceneComposer& c, uint32_t n) {
  pomly_tools::MeshSpec mesh;
  mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (uint32_t i = 0; i < 5; ++i) mesh.indices.insert(mesh.indices.end(), {0, 1, 2});
  const int32_t geometry = c.Geometry(mesh);
  uint32_t child = 0;
  for (uint32_t i = n / 5; i >= 1; --i) {
    pomly_tools::ContainerSpec spec;
    spec.id = 100 + i;
    spec.child = child;
    c.Container(spec, {{T::GEOMETRY_FGL, geometry}});
    child = spec.id;
  }
  return {0, {}, child};
}

Made Particles(SceneComposer& c, uint32_t n) {
  pomly_tools::ParticleSpec particle;
  particle.parameters = {{106, static_cast<float>(n)}, {107, 1.0f}};
  return {0, {{T::PARTICLE, c.Particle(particle)}}, 0};
}

Made Characters(SceneComposer& c, uint32_t n) {
  FontRecordData font;
  font.ascender = 8.0f;
  font.descender = -2.0f;
  font.glyphs.resize(1);
  pomly_tools::TextSpec text;
  text.font = c.Font(font);
  text.text.assign(n, u'x');
  return {0, {{T::DRAWABLE, c.LiveText(text)}}, 0};
}

class SceneBudgetTest : public loader_test::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    OpenStore(loader_test::kSmallStore, 1024 * 1024);
    m_manager.SetSceneBudget(TestBudget());
  }

  // Composes the case's file with n of its kind, imports it under a scene id of its own and builds it.
  std::shared_ptr<JEX_Scene> ImportAndBuild(const Maker& make, uint32_t n) {
    ++m_files;
    SceneComposer composer(2000, static_cast<int32_t>(m_files) * 0x10000);
    const int32_t camera = composer.Camera({});
    const Made made = make(composer, n);
    pomly_tools::ContainerSpec root;
    root.id = 10;
    root.child = made.rootChild;
    composer.Container(root, made.rootLinks);
    const std::string path = File("budget" + std::to_string(m_files) + ".jex");
    EXPECT_TRUE(composer.Compose(10, camera, made.director).Build().WriteTo(path));
    EXPECT_EQ(ImportSceneFile(m_manager, Utf8ToWide(path), kStation, m_files), kImportDone);
    return m_manager.BuildScene(kStation, m_files);
  }

  size_t RefusalLines() const {
    size_t count = 0;
    for (const std::string& line : ConsoleLines()) count += line.find("The scene has more than") != std::string::npos;
    return count;
  }

  JexObjectManager m_manager;
  uint32_t m_files = 0;
};

TEST_F(SceneBudgetTest, EachBoundIsMetWholeAndRefusedOnePastIt) {
  struct Case {
    const char* what;
    Maker make;
    uint64_t bound;
    const char* reason;
  };
  const SceneBudget budget = TestBudget();
  const Case cases[] = {
      {"directors", Directors, budget.directors, "The scene has more than 20 directors."},
      {"channel references", ChannelReferences, budget.channelReferences,
       "The scene has more than 30 channel references."},
      {"tags", Tags, budget.tags, "The scene has more than 25 director tags."},
      {"keys", Keys, budget.keys, "The scene has more than 100 animation keys."},
      {"containers", Containers, budget.containers, "The scene has more than 20 containers."},
      {"triangles of one mesh", Triangles, budget.triangles, "The scene has more than 50 triangles."},
      {"particles", Particles, budget.particles, "The scene has more than 60 particles."},
      {"text characters", Characters, budget.characters, "The scene has more than 40 text characters."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const size_t linesBefore = RefusalLines();
    const std::shared_ptr<JEX_Scene> scene = ImportAndBuild(test.make, static_cast<uint32_t>(test.bound));
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(m_manager.LastBuildFailure(), JexObjectManager::BuildFailure::kNone);
    // Played as a frame plays it: the root director steps its tree and its channels.
    if (const std::shared_ptr<JEX_Director>& director = scene->GetRootDirector()) {
      for (int frame = 0; frame < 3; ++frame) director->Update(0.04f, scene);
    }
    EXPECT_EQ(RefusalLines(), linesBefore);

    EXPECT_EQ(ImportAndBuild(test.make, static_cast<uint32_t>(test.bound + 1)), nullptr);
    EXPECT_EQ(m_manager.LastBuildFailure(), JexObjectManager::BuildFailure::kOverBudget);
    EXPECT_EQ(m_manager.LastBuildReason(), test.reason);
    EXPECT_EQ(RefusalLines(), linesBefore + 1) << "one log line";
    EXPECT_TRUE(ConsoleHas(test.reason));
  }
}

TEST_F(SceneBudgetTest, WhatSeveralPlacesHoldCountsOnceForEach) {
  // 10 containers drawing one mesh of 5 triangles hold 50; one container more holds 55.
  ASSERT_NE(ImportAndBuild(SharedMeshTriangles, 50), nullptr);
  EXPECT_EQ(ImportAndBuild(SharedMeshTriangles, 55), nullptr);
  EXPECT_EQ(m_manager.LastBuildReason(), "The scene has more than 50 triangles.");
}

TEST_F(SceneBudgetTest, TheEnginesBoundsTakeOrdinaryScenesAndRefuseMillionsOfReferences) {
  m_manager.SetSceneBudget(SceneBudget());
  const SceneBudget budget;
  EXPECT_EQ(budget.directors, 10000u);
  EXPECT_EQ(budget.channelReferences, 100000u);
  // A director listing one channel past the bound, as a hostile file does with millions.
  EXPECT_EQ(ImportAndBuild(ChannelReferences, 100001), nullptr);
  EXPECT_EQ(m_manager.LastBuildReason(), "The scene has more than 100000 channel references.");
  const std::shared_ptr<JEX_Scene> scene = ImportAndBuild(ChannelReferences, 1000);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->GetRootDirector()->GetChannels().size(), 1000u);
}

}  // namespace
