// Fuzz target: a playlist file read, its declared scenes handed in as instances of empty scenes, then played,
// sought and navigated over its whole length.
#include <memory>
#include <string>
#include <vector>

#include "core/xml.h"
#include "fuzz/fuzz_support.h"
#include "scene/playlist.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  XmlProcessOptions<char>() = XmlOptions{};
  const std::string path = pomly_fuzz::DataFile("input.xml");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;

  auto playlist = std::make_shared<JEX_Playlist>(1, 0, nullptr);
  if (playlist->Load(path) != 1) return 0;
  std::vector<DeclaredSceneLoad> loads;
  playlist->LoadDeclaredScenes(loads);
  for (const DeclaredSceneLoad& load : loads) {
    playlist->AddPlayable(std::make_shared<JEX_SceneInstance>(load.instanceId, 0, std::make_shared<JEX_Scene>()));
  }
  const float duration = playlist->GetDuration();
  playlist->Start();
  for (int frame = 0; frame < 40; ++frame) playlist->Update(duration / 16.0f);
  for (uint32_t track : {0u, 1u, 2u}) {
    playlist->Next(track);
    playlist->Previous(track);
  }
  playlist->Show(duration / 3.0f);
  playlist->Show(duration * 2.0f);
  playlist->Show(-duration);
  playlist->Update(0.25f);
  playlist->Reset();
  playlist->MarkForUnload();
  return 0;
}
