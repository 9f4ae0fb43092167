// Scenes of pickable boxes written with the tools' scene writer, imported and shown in an engine's windows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/text_convert.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "tests/engine/engine_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace services_test {

// One box centred at (x, y, z) with the given half size; an empty script makes it not interactive.
struct BoxSpec {
  std::string name;
  std::string script;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float half = 1.0f;
  // Boxes listed here become children of this one (indices into the scene's list, each used once).
  std::vector<size_t> children;
};

// A box named (interactive with a harmless script) or, with an empty name, plain.
inline BoxSpec Box(const std::string& name, float x = 0.0f, float z = 0.0f, float half = 1.0f) {
  BoxSpec box;
  box.name = name;
  box.script = name.empty() ? "" : "x = 1";
  box.x = x;
  box.z = z;
  box.half = half;
  return box;
}

inline BoxSpec WithScript(BoxSpec box, const std::string& script) {
  box.script = script;
  return box;
}

inline BoxSpec WithChildren(BoxSpec box, std::vector<size_t> children) {
  box.children = std::move(children);
  return box;
}

// Both windings of each face, so the one-sided triangle test hits the box from any side in either mesh
// convention.
inline pomly_tools::MeshSpec BoxMesh(float half) {
  pomly_tools::MeshSpec mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.positions.push_back((i & 1) ? half : -half);
    mesh.positions.push_back((i & 2) ? half : -half);
    mesh.positions.push_back((i & 4) ? half : -half);
  }
  const uint16_t quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    for (const uint16_t index : {q[0], q[1], q[2], q[0], q[2], q[3], q[0], q[2], q[1], q[0], q[3], q[2]}) {
      mesh.indices.push_back(index);
    }
  }
  return mesh;
}

class PickTest : public engine_test::EngineTest {
 public:
  static constexpr uint32_t kStation = 5;
  static constexpr uint32_t kChannel = 2;
  static constexpr uint32_t kClient = 10;

 protected:
  // Writes and imports a scene of the boxes (top-level boxes are siblings under a root without a mesh), with a
  // camera at (0, 0, 10); answers its instance, added to the engine.
  std::shared_ptr<JEX_IPlayableObject> SceneOf(const std::vector<BoxSpec>& boxes, uint32_t instanceId) {
    // Cache keys of every scene apart, so that objects of one scene are never taken for another's.
    pomly_tools::SceneComposer composer(2000, 0x100000 + static_cast<int32_t>(instanceId) * 0x1000);
    // The engine's cameras look along -z: from +10 the boxes at the origin are in view.
    pomly_tools::CameraSpec view;
    view.position = {0.0f, 0.0f, 10.0f};
    const int32_t camera = composer.Camera(view);
    composer.ActiveCameraIndex(0);
    std::vector<bool> isChild(boxes.size(), false);
    for (const BoxSpec& box : boxes) {
      for (const size_t child : box.children) isChild[child] = true;
    }
    std::vector<uint32_t> ids(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) ids[i] = static_cast<uint32_t>(10 + i);
    // Written children first, then parents, each sibling chain from its end.
    std::vector<bool> written(boxes.size(), false);
    std::function<void(size_t, uint32_t)> write = [&](size_t i, uint32_t next) {
      const BoxSpec& box = boxes[i];
      uint32_t firstChild = 0;
      for (size_t c = box.children.size(); c-- > 0;) {
        write(box.children[c], firstChild);
        firstChild = ids[box.children[c]];
      }
      pomly_tools::ContainerSpec spec;
      spec.id = ids[i];
      pomly_tools::TransformationSpec placement;
      placement.translation = {box.x, box.y, box.z};
      spec.transformation = composer.Transformation(placement);
      spec.child = firstChild;
      std::vector<pomly_tools::LinkSpec> links{{JEX_TokenType::GEOMETRY_FGL, composer.Geometry(BoxMesh(box.half))}};
      if (!box.name.empty()) {
        links.push_back({JEX_TokenType::INTERACTIVE_FUNCTION, composer.Interactive(box.name, box.script)});
      }
      composer.Container(spec, links, next);
      written[i] = true;
    };
    uint32_t first = 0;
    for (size_t i = boxes.size(); i-- > 0;) {
      if (isChild[i]) continue;
      write(i, first);
      first = ids[i];
    }
    pomly_tools::ContainerSpec root;
    root.id = 1;
    root.child = first;
    composer.Container(root);
    const std::string path = m_folder.File("scene" + std::to_string(instanceId) + ".jex");
    EXPECT_TRUE(composer.Compose(1, camera, 0).Build().WriteTo(path));
    EXPECT_EQ(ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), kStation, instanceId), kImportDone);
    std::shared_ptr<JEX_IPlayableObject> instance = m_engine->LoadSceneInstance(kStation, instanceId, instanceId, 1);
    EXPECT_NE(instance, nullptr);
    if (instance) m_engine->AddPlayable(instance);
    return instance;
  }

  // Window kClient (640 x 360) with `count` viewports bound to (kStation, kChannel).
  void Windowed(uint32_t count = 1) {
    Window(kClient, 640, 360, count);
    for (uint32_t i = 0; i < count; ++i) Bind(kClient, i, kStation, kChannel + i);
    Commit();
  }

  std::string PickAt(int16_t x, int16_t y) {
    {
      platform::RecursiveLock hold(m_engine->GetWindowLock());
      JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
      window->mouseX = x;
      window->mouseY = y;
    }
    return m_engine->PickAt(kClient);
  }

  JEX_PickState PickState() {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(kClient);
    std::lock_guard<std::mutex> pick(window->pickLock);
    return window->pick;
  }

  void SetViewport(uint32_t id, int32_t x, int32_t y, int64_t width, int64_t height, float z) {
    ASSERT_TRUE(m_engine->SetViewportPositionAndSize(kClient, id, x, y, width, height));
    ASSERT_TRUE(m_engine->SetViewportZIndex(kClient, id, z));
  }

  pomly_test::TempDir m_folder;
};

}  // namespace services_test
