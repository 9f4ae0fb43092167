// The built-in indicator scenes, loaded as the engine loads them: written to a file, imported, built and added to
// the engine's playables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "engine/engine.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/scene_instance.h"
#include "tests/support/temp_dir.h"
#include "tools/indicator_scenes.h"

namespace engine_test {

// Writes the scene bytes of one indicator kind to a .jex file in the given folder, imports that
// file under station and externalId, builds an instance from the imported scene and adds it to the
// engine. The build names the scene by the same station and externalId pair, so the import has to
// come first. The checks are EXPECTs: a failed one marks the test as failed, but the function runs
// on.
inline std::shared_ptr<JEX_SceneInstance> LoadBuiltInIndicator(JEX_Engine& engine, const pomly_test::TempDir& folder,
                                                                pomly_tools::IndicatorKind kind, uint32_t station,
                                                                uint32_t externalId, uint32_t instanceId) {
  const std::vector<uint8_t> bytes = pomly_tools::IndicatorSceneBytes(kind);
  EXPECT_FALSE(bytes.empty()) << "the indicator's font cannot be read";
  // The external id keeps the files of several indicators in one folder apart: 0x10AD gives
  // indicator4269.jex.
  const std::string path = folder.File("indicator" + std::to_string(externalId) + ".jex");
  EXPECT_TRUE(pomly_test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end())));
  JexObjectManager& manager = *JexObjectManager::Instance();
  EXPECT_EQ(ImportSceneFile(manager, Utf8ToWide(path), station, externalId), kImportDone);
  auto instance = std::make_shared<JEX_SceneInstance>(instanceId, 1, manager.BuildScene(station, externalId));
  engine.AddPlayable(instance);
  return instance;
}

}  // namespace engine_test
