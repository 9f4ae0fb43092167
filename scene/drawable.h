// JEX_Drawable, the base of everything a container draws (geometry, particles, text containers, texts, characters).
#pragma once

#include "scene/object_base.h"

class JEX_Drawable : public JEX_Base {
 public:
  // Whether the drawable is flat (drawn in the 2D way when the container allows it).
  virtual bool Is2D() const = 0;
  // The drawable's second flag: for geometry the translucent flag, which sorts the container into the blended pass.
  virtual bool GetExtraFlag() const = 0;

 protected:
  JEX_Drawable() = default;
  JEX_Drawable(const JEX_Drawable&) = default;
  JEX_Drawable& operator=(const JEX_Drawable&) = default;
};
