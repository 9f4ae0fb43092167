// JEX_IObjectLookup: how scene objects being read find other objects of the same scene build by id.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/object_base.h"

// Modes of LoadObjectByID.
// The id is an object id; its record is read from the cache unless the object is already built.
inline constexpr int32_t kLoadModeNormal = 0;
// Answers only an object that this build or an earlier one has already made; never reads the cache.
inline constexpr int32_t kLoadModeLookUpOnly = 1;
// The id is a scene's external id; the scene's root record is loaded.
inline constexpr int32_t kLoadModeScene = 3;

// Implemented by the loader's context of one scene build. Readers of objects that refer to others by id call it
// while the scene is built, on the one thread that builds scenes.
class JEX_IObjectLookup {
 public:
  virtual ~JEX_IObjectLookup() = default;

  // The object with this id, or an empty pointer when there is none (or, in look-up-only mode, none built yet).
  virtual std::shared_ptr<JEX_Base> LoadObjectByID(uint32_t id, int32_t mode) = 0;
};
