// The load budget of a scene: the counting pass over its cached records and the reason a scene is past it.
#include "loader/scene_budget.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>

#include "loader/cache_store.h"
#include "loader/loader_context.h"
#include "loader/object_manager.h"
#include "loader/scene_readers.h"
#include "scene/token_types.h"

static_assert(SceneBudget{}.directors == kMaxSceneDirectors, "the build refuses a larger director tree anyway");

namespace {

using T = JEX_TokenType;

uint64_t AddCapped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void Add(SceneCost& to, const SceneCost& from) {
  to.directors = AddCapped(to.directors, from.directors);
  to.channelReferences = AddCapped(to.channelReferences, from.channelReferences);
  to.tags = AddCapped(to.tags, from.tags);
  to.keys = AddCapped(to.keys, from.keys);
  to.containers = AddCapped(to.containers, from.containers);
  to.triangles = AddCapped(to.triangles, from.triangles);
  to.particles = AddCapped(to.particles, from.particles);
  to.characters = AddCapped(to.characters, from.characters);
}

// Little-endian fields of one payload. A read past the end answers 0 and leaves the cursor spent, so a damaged
// record counts what lies before the damage (its build refuses it anyway).
class Cursor {
 public:
  Cursor(const uint8_t* bytes, uint32_t length) : m_bytes(bytes), m_length(length) {}

  bool Spent() const { return m_spent; }
  uint64_t Left() const { return m_spent ? 0 : m_length - m_position; }
  bool Skip(uint64_t count) {
    if (m_spent || count > m_length - m_position) {
      m_spent = true;
      return false;
    }
    m_position += static_cast<uint32_t>(count);
    return true;
  }
  uint8_t U8() { return static_cast<uint8_t>(Field(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Field(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Field(4)); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // An int32 count; negative ones count nothing.
  uint64_t Count() {
    const int32_t value = I32();
    return value > 0 ? static_cast<uint64_t>(value) : 0;
  }

 private:
  uint32_t Field(uint32_t size) {
    if (m_spent || size > m_length - m_position) {
      m_spent = true;
      return 0;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(m_bytes[m_position + i]) << (8 * i);
    m_position += size;
    return value;
  }

  const uint8_t* m_bytes;
  uint32_t m_length;
  uint32_t m_position = 0;
  bool m_spent = false;
};

// Records whose bytes hold a count or a link that the budget follows; the others cost nothing here and are not
// read (images, which make most of a file's bytes, among them).
bool IsCounted(T type) {
  switch (type) {
    case T::SCENE:
    case T::SCENETREE_START:
    case T::CHARACTER_CONTAINER:
    case T::DIRECTOR_F:
    case T::DIRECTOR_F2:
    case T::DIRECTOR_OBJECT:
    case T::BOOLCHANNEL:
    case T::FLOATCHANNEL:
    case T::INTCHANNEL:
    case T::UNSIGNEDINTCHANNEL:
    case T::INTCHANNELNOINTERPOLATION:
    case T::CLIPCHANNEL:
    case T::COMMANDCHANNEL:
    case T::GEOMCHANNEL:
    case T::ACTIONCHANNEL:
    case T::GEOMETRY_FGL:
    case T::GEOMETRY2D_FGL:
    case T::GEOMETRY_FGL_HALF:
    case T::GEOMETRY2D_FGL_HALF:
    case T::PARTICLE:
    case T::TEXT:
    case T::JEXTOKEN_TEXT2:
    case T::TEXTCONTAINER:
    case T::TEXTCONTAINER2:
    case T::JEXTOKEN_TEXTCONTAINER3:
      return true;
    default:
      return false;
  }
}

class Counter {
 public:
  Counter(SceneObjectTable& table, const SceneBudget& budget) : m_table(table), m_budget(budget) {}

  SceneCost CountScene(uint32_t externalId) {
    const std::optional<ObjectRef> root = m_table.FindObject(externalId, true);
    if (!root || root->cacheKey == 0) return {};
    return CountRecord(*root);
  }

 private:
  // The cost of the id's record and of everything it links, once per link to it.
  SceneCost CountId(uint32_t id) {
    if (m_over) return {};
    if (const auto known = m_known.find(id); known != m_known.end()) return known->second;
    // A link back into a record being counted is a cycle, which the build refuses; past the build's depth the
    // build yields nothing either.
    if (m_inProgress.count(id) != 0 || m_inProgress.size() >= kMaxLoadDepth) return {};
    const std::optional<ObjectRef> ref = m_table.FindObject(id, false);
    if (!ref) return {};
    m_inProgress.insert(id);
    const SceneCost cost = CountRecord(*ref);
    m_inProgress.erase(id);
    if (!m_over) m_known.emplace(id, cost);
    return cost;
  }

  SceneCost CountRecord(const ObjectRef& ref) {
    SceneCost cost;
    if (!IsCounted(ref.type)) return cost;
    CacheManager* store = CacheManager::Instance();
    if (store == nullptr) return cost;
    JEX_TokenType type{};
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> payload;
    if (!store->FetchWrite(static_cast<uint32_t>(ref.cacheKey), ref.write, type, length, payload) || !payload) {
      return cost;
    }
    // The bytes are read by the type stored with them, as the build reads them.
    if (!IsCounted(type)) return cost;
    Cursor cursor(payload.get(), length);
    switch (type) {
      case T::SCENE:
        CountSceneLinks(cursor, cost);
        break;
      case T::SCENETREE_START:
        CountTree(cursor, cost);
        break;
      case T::CHARACTER_CONTAINER:
        CountContainer(cursor, cost);
        break;
      case T::DIRECTOR_F:
      case T::DIRECTOR_F2:
      case T::DIRECTOR_OBJECT:
        CountDirector(cursor, type, cost);
        break;
      case T::GEOMETRY_FGL:
      case T::GEOMETRY2D_FGL:
      case T::GEOMETRY_FGL_HALF:
      case T::GEOMETRY2D_FGL_HALF:
        CountMesh(cursor, cost);
        break;
      case T::PARTICLE:
        cost.particles = cursor.Count();
        break;
      case T::TEXT:
      case T::JEXTOKEN_TEXT2: {
        // UTF-16 units; a text longer than its record is damage.
        const uint32_t bytes = cursor.U32();
        cost.characters = bytes <= cursor.Left() ? bytes / 2 : 0;
        break;
      }
      case T::TEXTCONTAINER:
      case T::TEXTCONTAINER2:
      case T::JEXTOKEN_TEXTCONTAINER3:
        CountTextContainer(cursor, cost);
        break;
      default: {
        // Every channel record starts with its component and key counts. Each key takes a byte of the record at
        // least: a count the record cannot hold is damage, which the build refuses.
        cursor.U32();
        const uint32_t keys = cursor.U32();
        cost.keys = keys <= length ? keys : 0;
        break;
      }
    }
    Check(cost);
    return cost;
  }

  void Link(uint32_t id, SceneCost& cost) {
    if (id == 0 || m_over) return;
    Add(cost, CountId(id));
    Check(cost);
  }

  // Past the budget in one record or in what it links: the count is over, whatever follows.
  void Check(const SceneCost& cost) {
    if (OverBudget(cost, m_budget)) m_over = true;
  }

  // (u16 tag, i32 id) pairs; a CONTAINER_START tag stands alone.
  void CountSceneLinks(Cursor& cursor, SceneCost& cost) {
    while (cursor.Left() > 0 && !m_over) {
      if (static_cast<T>(cursor.U16()) == T::CONTAINER_START) continue;
      const uint32_t id = cursor.U32();
      if (cursor.Spent()) return;
      Link(id, cost);
    }
  }

  // [u16 any value but 62][container record] repeated, closed by u16 62.
  void CountTree(Cursor& cursor, SceneCost& cost) {
    while (cursor.Left() > 0 && !m_over) {
      if (static_cast<T>(cursor.U16()) == T::SCENETREE_END) return;
      CountContainer(cursor, cost);
    }
  }

  // u32 id, u32 cache key, (u16 tag, u32 id) links, u16 61. Child and next links name containers of the tree,
  // counted where the tree defines them; every other link is an object the container holds.
  void CountContainer(Cursor& cursor, SceneCost& cost) {
    cursor.Skip(8);
    if (cursor.Spent()) return;
    cost.containers = AddCapped(cost.containers, 1);
    while (cursor.Left() > 0 && !m_over) {
      const T tag = static_cast<T>(cursor.U16());
      if (tag == T::CONTAINER_END) return;
      const uint32_t id = cursor.U32();
      if (cursor.Spent()) return;
      if (tag == T::CHILD_CONTAINER || tag == T::NEXT_CONTAINER) continue;
      Link(id, cost);
    }
  }

  // Channel entries (id, word), the two flags, the tags, the name, then the child and sibling links. Counts the
  // record cannot hold are damage: the build refuses the director, so it costs nothing.
  void CountDirector(Cursor& cursor, T type, SceneCost& cost) {
    const uint64_t channels = cursor.Count();
    if (channels > cursor.Left() / 8) return;
    // The tags are read before the links are followed, so that a damaged director costs nothing.
    const Cursor entries = cursor;
    cursor.Skip(channels * 8 + 2);
    const uint64_t tags = cursor.Count();
    uint64_t tagCount = 0;
    if (type == T::DIRECTOR_F) {
      // A tag count with an empty time block makes no tags.
      if (const uint64_t bytes = tags != 0 ? cursor.Count() : 0; bytes != 0) {
        if (bytes > cursor.Left() || bytes / 4 < tags) return;
        tagCount = tags;
        cursor.Skip(bytes);
      }
    } else {
      if (tags > cursor.Left() / (type == T::DIRECTOR_OBJECT ? 24 : 20)) return;
      tagCount = tags;
      // Name, time, type, param, direction and, with the data layout, the data text.
      for (uint64_t i = 0; i < tags && !cursor.Spent(); ++i) {
        cursor.Skip(cursor.Count());
        cursor.Skip(16);
        if (type == T::DIRECTOR_OBJECT) cursor.Skip(cursor.Count());
      }
    }
    if (cursor.Spent()) return;
    cost.directors = 1;
    cost.channelReferences = channels;
    cost.tags = tagCount;
    Check(cost);
    Cursor links = entries;
    for (uint64_t i = 0; i < channels && !m_over; ++i) {
      const uint32_t id = links.U32();
      links.U32();
      Link(id, cost);
    }
    cursor.Skip(cursor.Count());
    const uint32_t child = cursor.U32();
    cursor.U32();
    const uint32_t next = cursor.U32();
    if (cursor.Spent()) return;
    Link(child, cost);
    Link(next, cost);
  }

  // Two flag bytes, then counted arrays (a count, and when it is not 0 a byte count and the bytes): the indices
  // first, the unindexed positions sixth. Indexed triangles are three indices each; the unindexed vertices are
  // drawn as loops, which make at most one triangle a vertex.
  // An array whose bytes do not fit the record is damage, which the build refuses.
  void CountMesh(Cursor& cursor, SceneCost& cost) {
    cursor.Skip(2);
    uint64_t triangles = 0;
    for (int array = 0; array < 6; ++array) {
      const uint64_t count = cursor.Count();
      if (count == 0) continue;
      const uint64_t bytes = cursor.Count();
      // An entry takes two bytes at least (an index, a half-float pair of a flat vertex).
      if (cursor.Spent() || bytes > cursor.Left() || bytes / 2 < count) return;
      if (array == 0) triangles += count / 3;
      if (array == 5) triangles += count;
      cursor.Skip(bytes);
    }
    cost.triangles = triangles;
  }

  // A shadow flag, the text's byte count and bytes, then the character containers (id, word each).
  void CountTextContainer(Cursor& cursor, SceneCost& cost) {
    cursor.U8();
    const uint64_t bytes = cursor.Count();
    if (bytes > cursor.Left()) return;
    cost.characters = bytes;
    Check(cost);
    cursor.Skip(bytes);
    const uint64_t entries = cursor.Count();
    if (entries > cursor.Left() / 8) return;
    for (uint64_t i = 0; i < entries && !m_over; ++i) {
      const uint32_t id = cursor.U32();
      cursor.U32();
      Link(id, cost);
    }
  }

  SceneObjectTable& m_table;
  const SceneBudget& m_budget;
  std::unordered_map<uint32_t, SceneCost> m_known;
  std::set<uint32_t> m_inProgress;
  bool m_over = false;
};

}  // namespace

SceneCost CountSceneCost(SceneObjectTable& table, uint32_t externalId, const SceneBudget& budget) {
  return Counter(table, budget).CountScene(externalId);
}

std::optional<std::string> OverBudget(const SceneCost& cost, const SceneBudget& budget) {
  struct Kind {
    uint64_t count;
    uint64_t bound;
    const char* name;
  };
  const Kind kinds[] = {
      {cost.directors, budget.directors, "directors"},
      {cost.channelReferences, budget.channelReferences, "channel references"},
      {cost.tags, budget.tags, "director tags"},
      {cost.keys, budget.keys, "animation keys"},
      {cost.containers, budget.containers, "containers"},
      {cost.triangles, budget.triangles, "triangles"},
      {cost.particles, budget.particles, "particles"},
      {cost.characters, budget.characters, "text characters"},
  };
  for (const Kind& kind : kinds) {
    if (kind.count > kind.bound) {
      return "The scene has more than " + std::to_string(kind.bound) + " " + kind.name + ".";
    }
  }
  return std::nullopt;
}
