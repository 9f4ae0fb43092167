// The load budget of a scene: what its records will make the engine do every frame, counted from the cache
// before anything of the scene is built, against per-scene bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SceneObjectTable;

// What a scene costs, each kind counted once for every place the built scene will hold it: a mesh that 40
// containers draw counts its triangles 40 times, a channel a director lists 1,000 times is 1,000 references.
struct SceneCost {
  uint64_t directors = 0;
  uint64_t channelReferences = 0;
  uint64_t tags = 0;
  uint64_t keys = 0;
  uint64_t containers = 0;
  uint64_t triangles = 0;
  uint64_t particles = 0;
  uint64_t characters = 0;
};

// The most of each kind one scene may hold. Every frame steps each director of every scene shown and evaluates
// each of its channel references under the lock every client's pointer events wait for; the drawing walks every
// container and mesh; particles and text are laid out anew. The bounds leave ordinary scenes (tens to thousands of
// each) far inside them.
struct SceneBudget {
  uint64_t directors = 10000;
  uint64_t channelReferences = 100000;
  uint64_t tags = 100000;
  uint64_t keys = 4194304;
  uint64_t containers = 100000;
  uint64_t triangles = 8388608;
  uint64_t particles = 262144;
  uint64_t characters = 262144;
};

// The cost of the scene of `externalId` in the table's entry, read from the records its import registered. Links
// are followed as the build follows them: a record that cannot be read, an id that is not registered, a link back
// into a record being counted, or one nested deeper than the build goes costs nothing. The count stops as soon as
// a kind passes the budget, so a scene past it costs no more to count than the budget's worth.
SceneCost CountSceneCost(SceneObjectTable& table, uint32_t externalId, const SceneBudget& budget);

// The reason the cost is past the budget ("The scene has more than 10000 directors."), nothing when it is within.
std::optional<std::string> OverBudget(const SceneCost& cost, const SceneBudget& budget);
