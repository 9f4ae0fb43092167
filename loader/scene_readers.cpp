// Readers of the SCENE record, the scene tree and the container records: a scene's slots and its node tree.
#include "loader/scene_readers.h"

#include <vector>

#include "core/bin_reader.h"
#include "core/logger.h"
#include "loader/loader_context.h"
#include "loader/scene_assembly.h"
#include "render/api/default_factory.h"
#include "scene/clip.h"
#include "scene/container.h"
#include "scene/director.h"
#include "scene/engine_services.h"
#include "scene/light.h"
#include "scene/media_engine.h"
#include "scene/scene.h"

namespace {

using T = JEX_TokenType;

// Builds a scene from its records: a list of links, each a tag and an object id, read from the
// payload and resolved through the LoaderContext. LoadScene loads each linked object and hands it
// to a slot of the scene, then has the filled scene assembled. One of those links is the scene
// tree, whose containers ReadSceneTree puts by id into the context's container map. The root
// container link picks its container from that map, so the tree has to be loaded before that link
// is reached. Containers join to each other through the same map, and load their other objects by
// id.
constexpr const char* kSceneModule = "LoadScene";
constexpr const char* kContainerModule = "LoadContainer";

// Bytes left before the payload's end; 0 once a read has passed it.
uint64_t Remaining(const BinReaderMem& reader, uint64_t length) {
  const uint64_t position = reader.GetPosition();
  // Comparing first keeps the unsigned subtraction from wrapping: at position 12 of 10 bytes the
  // answer is 0, not a huge count that would pass every length check.
  return position < length ? length - position : 0;
}

void LogUnfound(const char* module, T role, int32_t id) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(module, 111, "Object: %s, ID: %d", TypeName(static_cast<int32_t>(role)).c_str(), id);
  }
}

void LogUnknownRole(T role) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile(kSceneModule, 113, "%d", static_cast<int32_t>(role));
}

// How the scene takes one slot's object.
enum class SlotResult { Taken, Fatal, Unknown };

// Fatal makes LoadScene give up the whole scene, while Unknown is only logged and the next link is
// read. A refused background, foreground or background colour therefore costs just that slot.
SlotResult FillSlot(LoaderContext& context, JEX_Scene& scene, T role, uint32_t id,
                    const std::shared_ptr<JEX_Base>& object) {
  auto fatalUnless = [](bool taken) { return taken ? SlotResult::Taken : SlotResult::Fatal; };
  auto unknownUnless = [](bool taken) { return taken ? SlotResult::Taken : SlotResult::Unknown; };
  switch (role) {
    case T::MASKINVERTFUNC:
      return fatalUnless(scene.SetMaskInvertFunc(object));
    case T::BGIMAGE:
      return unknownUnless(scene.SetBackgroundImage(object));
    case T::FGIMAGE:
      return unknownUnless(scene.SetForegroundImage(object));
    case T::BGCOLOR:
      return unknownUnless(scene.SetBackgroundColor(object));
    case T::LIGHT:
      // The number is taken before AddLight, so it is the count of lights the scene held without
      // this one.
      if (auto light = std::dynamic_pointer_cast<JEX_Light>(object)) light->SetLightNumber(scene.GetLightCount());
      return fatalUnless(scene.AddLight(object));
    case T::ACTIVE_CAMERA_INDEX_FUNC:
      return fatalUnless(scene.SetActiveCameraIndexFunc(object));
    case T::DVE_CONTAINER:
      return fatalUnless(scene.AddDVEContainer(object));
    case T::ROOT_CONTAINER: {
      // The loaded object is not used here; the id is looked up in the container map instead. That
      // is why LoadScene lets a null object through for this role alone.
      const auto found = context.Containers().find(id);
      if (found == context.Containers().end()) return SlotResult::Fatal;
      return fatalUnless(scene.SetRootContainer(found->second));
    }
    case T::CAMERA:
      return fatalUnless(scene.AddCamera(object));
    case T::CLIPPER:
      return fatalUnless(scene.AddClipper(object));
    case T::DIRECTOR:
      return fatalUnless(scene.SetRootDirector(object));
    case T::CONTROLBASE:
      return fatalUnless(scene.AddControl(object));
    case T::SCENETREE_START:
      // The scene tree's record: loading it put its containers where the root link finds them.
      return SlotResult::Taken;
    default:
      // Loading it was the point: that is how the scene tree's record is read.
      return SlotResult::Unknown;
  }
}

// A container link; false when the object is refused.
bool ApplyLink(LoaderContext& context, const std::shared_ptr<JEX_Container>& container, T role,
               const std::shared_ptr<JEX_Base>& object) {
  switch (role) {
    case T::ALPHAFUNC:
      return container->SetAlphaFunc(object);
    case T::ZSORTOFFFUNC:
      return container->SetZSortOffFunc(object);
    case T::MASKFUNC:
      return container->SetMaskFunc(object);
    case T::CLIPPERVALUEFUNC:
      return container->SetClipperValueFunc(object);
    case T::CHARADVANCEFUNC:
      return container->SetCharAdvanceFunc(object);
    case T::COLOR:
      return container->SetColor(object);
    case T::MATERIAL:
      return container->SetMaterial(object);
    case T::TRANSFORMATION:
      return container->SetTransformation(object);
    case T::DRAWABLE:
    case T::GEOMETRY:
    case T::PARTICLE:
    case T::TEXTCONTAINER:
    case T::TEXTCONTAINER2:
    case T::JEXTOKEN_TEXTCONTAINER3:
      return container->SetDrawable(object);
    case T::TEXTURE:
      return container->AddTexture(object);
    case T::EXPERT:
      return container->SetExpert(object);
    case T::WINDOWMASK:
      return container->SetWindowMask(object);
    case T::LOOKAT:
      return container->SetLookAt(object);
    case T::VDOCLIP:
      // The container is listed only once it has taken the clip, so a refused clip adds nothing to
      // the list.
      if (!container->SetVideoClip(object)) return false;
      context.VideoContainers().push_back(container);
      return true;
    case T::AUDIOCLIP: {
      auto clip = std::dynamic_pointer_cast<JEX_Clip>(object);
      if (!clip) return false;
      // The clip is marked as having no video before the container and the media engine receive
      // it. Without a media engine the link still counts as taken.
      clip->SetHasVideo(0);
      if (!container->SetAudioClip(clip)) return false;
      if (JEX_IMediaEngine* media = GetEngineMediaEngine()) media->CreateMedia(clip, nullptr, false, false);
      return true;
    }
    case T::INTERACTIVE_FUNCTION:
      return container->SetInteractiveFunc(object);
    // A role without a case is ignored, not refused, so an unfamiliar link does not cost the
    // container.
    default:
      return true;
  }
}

// LoadContainer's body; `damaged` tells a record that disagrees with its payload from one with a bad link.
std::shared_ptr<JEX_Container> ReadContainer(LoaderContext& context, BinReaderMem& reader, bool& damaged) {
  const uint64_t length = reader.GetSize();
  damaged = false;
  // Only a payload that ends too early goes through here. A missing or refused object returns null
  // with the flag still false, and ReadSceneTree then keeps the containers it defined earlier
  // instead of taking them back.
  auto fail = [&damaged](const char* what) -> std::shared_ptr<JEX_Container> {
    ReportDamagedRecord(kContainerModule, what);
    damaged = true;
    return nullptr;
  };
  // Eight bytes are the id and the cache key. With one link of 6 bytes and the end tag of 2, a
  // record takes 16 bytes from here.
  if (Remaining(reader, length) < 8) return fail("container record cut short");
  std::shared_ptr<JEX_Container> container = ObjectFactory().CreateContainer();
  container->SetId(reader.ReadUInt32());
  container->SetCacheKey(reader.ReadUInt32());

  for (;;) {
    if (Remaining(reader, length) < 2) return fail("container record without its end");
    const uint16_t tag = reader.ReadUInt16();
    // The end tag carries no id, so it is tested before four more bytes are demanded; otherwise a
    // record ending exactly at the payload's end would be taken for damage.
    if (tag == static_cast<uint16_t>(T::CONTAINER_END)) return container;
    if (Remaining(reader, length) < 4) return fail("container link cut short");
    const T role = RemapRecordTag(tag);
    const uint32_t id = reader.ReadUInt32();

    // Child and next links find only containers already in the map, so a tree must list a
    // container after those it points to.
    if (role == T::CHILD_CONTAINER || role == T::NEXT_CONTAINER) {
      auto& containers = context.Containers();
      const auto found = containers.find(id);
      if (found == containers.end()) {
        LogUnfound(kContainerModule, role, static_cast<int32_t>(id));
        return nullptr;
      }
      const bool linked =
          role == T::CHILD_CONTAINER ? container->SetChild(found->second) : container->SetNext(found->second);
      if (!linked) {
        // A refused container also leaves the map, so no later link or root lookup finds it under
        // this id.
        containers.erase(found);
        return nullptr;
      }
      continue;
    }

    const std::shared_ptr<JEX_Base> object = context.LoadObjectByID(id, kLoadModeNormal);
    // Here a missing object costs the whole container, whereas LoadScene skips such a link and
    // goes on.
    if (!object) {
      LogUnfound(kContainerModule, role, static_cast<int32_t>(id));
      return nullptr;
    }
    if (!ApplyLink(context, container, role, object)) return nullptr;
  }
}

}  // namespace

std::shared_ptr<JEX_Base> ReadSceneRecord(LoaderContext& context, BinReaderMem& payload) {
  // Cleared on both sides of the load: before, so that nothing left in the lists enters this
  // scene, and after, whichever of its exits LoadScene took.
  context.ClearSceneLists();
  std::shared_ptr<JEX_Scene> scene = LoadScene(context, payload, payload.GetSize());
  context.ClearSceneLists();
  context.Archives().clear();
  return scene;
}

// There is no end tag: the links run until the position reaches length. A start tag and three
// links make 2 + 3 * 6 = 20 bytes. An empty payload still gives an assembled scene with no slot
// filled from it.
std::shared_ptr<JEX_Scene> LoadScene(LoaderContext& context, BinReaderMem& payload, uint32_t length) {
  std::shared_ptr<JEX_Scene> scene = ObjectFactory().CreateScene();
  while (payload.GetPosition() < length) {
    if (Remaining(payload, length) < 2) {
      ReportDamagedRecord(kSceneModule, "scene link cut short");
      return nullptr;
    }
    const T role = RemapRecordTag(payload.ReadUInt16());
    // This tag has no id behind it. Reading one would shift all following links by four bytes.
    if (role == T::CONTAINER_START) continue;
    if (Remaining(payload, length) < 4) {
      ReportDamagedRecord(kSceneModule, "scene link cut short");
      return nullptr;
    }
    const int32_t id = payload.ReadInt32();
    const std::shared_ptr<JEX_Base> object = context.LoadObjectByID(static_cast<uint32_t>(id), kLoadModeNormal);
    if (!object && role != T::ROOT_CONTAINER) {
      LogUnfound(kSceneModule, role, id);
      continue;
    }
    if (role == T::DIRECTOR) {
      const auto director = std::dynamic_pointer_cast<JEX_Director>(object);
      // Exactly kMaxSceneDirectors is still accepted. The count comes before FillSlot, so a larger
      // tree is never handed to the scene.
      if (director && director->CountTree(kMaxSceneDirectors) > kMaxSceneDirectors) {
        if (JEX_Logger* logger = JEX_Logger::Instance()) {
          logger->Log(kSceneModule, 102, "The scene has more than %zu directors.", kMaxSceneDirectors);
        }
        return nullptr;
      }
    }
    switch (FillSlot(context, *scene, role, static_cast<uint32_t>(id), object)) {
      case SlotResult::Taken:
        break;
      case SlotResult::Fatal:
        // A root container id without a container is not logged here: whatever kept the tree from defining it
        // was logged where it failed.
        if (role != T::ROOT_CONTAINER) LogUnfound(kSceneModule, role, id);
        return nullptr;
      case SlotResult::Unknown:
        LogUnknownRole(role);
        break;
    }
  }
  // Runs only after the last link, when every slot has been offered its object, and before
  // ReadSceneRecord clears the context's lists.
  AssembleScene(context, scene);
  return scene;
}

std::shared_ptr<JEX_Base> ReadSceneTree(LoaderContext& context, BinReaderMem& payload) {
  const uint64_t length = payload.GetSize();
  std::shared_ptr<JEX_Container> last;
  // A damaged tree takes back what it defined, so that no scene is assembled from part of it.
  std::vector<uint32_t> defined;
  auto damaged = [&context, &defined]() -> std::shared_ptr<JEX_Base> {
    // An id may be gone already, because a refused link erased it or because it was defined twice;
    // erasing it again does nothing.
    for (const uint32_t id : defined) context.Containers().erase(id);
    return nullptr;
  };
  for (;;) {
    if (Remaining(payload, length) < 2) {
      ReportDamagedRecord(kContainerModule, "scene tree without its end");
      return damaged();
    }
    // Any tag other than the end opens a container record, whose id follows directly.
    if (payload.ReadUInt16() == static_cast<uint16_t>(T::SCENETREE_END)) break;
    bool recordDamaged = false;
    std::shared_ptr<JEX_Container> container = ReadContainer(context, payload, recordDamaged);
    if (recordDamaged) return damaged();
    // A bad link stops the reader in the middle of a record, where the next one cannot be found.
    // If the third of five containers fails this way, the first two stay defined, the last two are
    // not read, and the second is returned.
    if (!container) break;
    // A repeated id replaces the earlier container for later lookups; links already made keep the
    // old one.
    context.Containers()[container->GetId()] = container;
    defined.push_back(container->GetId());
    last = std::move(container);
  }
  return last;
}

std::shared_ptr<JEX_Container> LoadContainer(LoaderContext& context, BinReaderMem& payload) {
  // The flag is dropped: callers get null for damage and for a bad link alike.
  bool damaged = false;
  return ReadContainer(context, payload, damaged);
}

std::shared_ptr<JEX_Base> ReadCharacterContainer(LoaderContext& context, BinReaderMem& payload) {
  std::shared_ptr<JEX_Container> container = LoadContainer(context, payload);
  // Entered only once read whole, so a failed container is not found by id. Unlike in a tree, the
  // payload starts at the id, with no tag before it.
  if (container) context.Containers()[container->GetId()] = container;
  return container;
}
