// Readers of the SCENE record, the scene tree and the container records: a scene's slots and its node tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class BinReaderMem;
class JEX_Base;
class JEX_Container;
class JEX_Scene;
class LoaderContext;

// The most directors a scene may hold. Every frame steps each director of every scene shown, and a script's "*"
// walks them all, holding the lock that every client's pointer events wait for: a tree as large as a file may
// make would keep them waiting for seconds. Real scenes hold tens or hundreds.
inline constexpr size_t kMaxSceneDirectors = 10000;

// SCENE record: empties the build's lists, reads the scene with LoadScene and empties them again.
std::shared_ptr<JEX_Base> ReadSceneRecord(LoaderContext& context, BinReaderMem& payload);

// (u16 tag, i32 id) pairs up to `length`, each loading an object into one of the scene's slots by the tag's role;
// a CONTAINER_START tag stands alone. A link that does not load is logged and skipped; a refused object in a
// slot, a director tree of more than kMaxSceneDirectors directors or a root container id that no scene tree
// defined, fails the whole scene. Then the scene is assembled.
// A pair cut short by the payload's end is damage.
std::shared_ptr<JEX_Scene> LoadScene(LoaderContext& context, BinReaderMem& payload, uint32_t length);

// SCENETREE_START record: [u16 any value but 62][container record] repeated, closed by u16 62. Every container
// read goes into the build's container map under its id (replacing one of the same id); reading stops at the
// first container that fails. Answers the last container read, nothing when none was; a tree that ends without
// its closing tag is damage.
std::shared_ptr<JEX_Base> ReadSceneTree(LoaderContext& context, BinReaderMem& payload);

// One container record: u32 id, u32 cache key, (u16 tag, u32 id) links, u16 61. Child and next links name
// containers already in the build's map; every other link loads its object. Nothing when a link cannot be
// loaded or is refused, or the record ends before its closing tag (damage).
std::shared_ptr<JEX_Container> LoadContainer(LoaderContext& context, BinReaderMem& payload);

// CHARACTER_CONTAINER record: one container record, also entered into the build's container map.
std::shared_ptr<JEX_Base> ReadCharacterContainer(LoaderContext& context, BinReaderMem& payload);
