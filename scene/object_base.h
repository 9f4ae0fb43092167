// JEX_Base, the root of every scene object: identity, cache key, flag byte, type code, visiting, property codes.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>

#include "scene/property_address.h"
#include "scene/token_types.h"
#include "scene/visitor.h"

// Scene objects are always owned through std::shared_ptr (std::make_shared or a class's own MakeShared helper);
// the wrapping sets the weak self-reference through which Accept hands the object to a visitor. Links between
// objects are shared pointers and ownership follows them. Objects carry no lock: the engine serialises every
// access to a loaded scene.
class JEX_Base : public std::enable_shared_from_this<JEX_Base> {
 public:
  virtual ~JEX_Base() = default;

  // Hands the object to its Visit operation; classes that are never visited keep this empty body.
  virtual void Accept(JEX_IVisitor& visitor);
  virtual uint32_t GetId() const;
  // Object id := the name register (ComputeNameCrc from 0xFFFFFFFF) over the first `length` bytes of the name.
  // A null name or a length below 1 folds nothing and gives 0xFFFFFFFF.
  virtual void SetName(const char* name, int32_t length);
  virtual void SetId(uint32_t id);
  virtual uint8_t GetFlag() const;
  virtual void SetFlag(uint8_t flag);
  virtual JEX_TokenType GetType() const = 0;
  // Whether the flag byte is clear, for the classes whose flag byte means something (geometry); false otherwise.
  virtual bool IsFlagClear() const;
  // The field and change mark animated under a property code; nothing for a code the class does not animate.
  virtual JEX_PropertyAddress GetPropertyAddress(int32_t code);
  virtual void SetCacheKey(uint32_t key);
  virtual uint32_t GetCacheKey() const;

 protected:
  JEX_Base() = default;
  JEX_Base(const JEX_Base&) = default;
  JEX_Base& operator=(const JEX_Base&) = default;

  // The body of Accept for a visited class: calls the visitor's slot with a shared pointer to `self`, which
  // shares ownership with the pointers that own the object and is released when the slot returns. `Arg` is the
  // class the slot takes: the visiting class itself or one of its bases (a director arrives as JEX_Director).
  // An object that no shared pointer owns cannot be handed out and is not visited.
  template <typename Self, typename Visitor, typename Arg>
    requires std::derived_from<Self, Arg> && std::derived_from<Self, JEX_Base>
  static void VisitAs(Self* self, Visitor& visitor, void (Visitor::*slot)(std::shared_ptr<Arg>)) {
    std::shared_ptr<JEX_Base> owner = self->weak_from_this().lock();
    if (!owner) return;
    (visitor.*slot)(std::shared_ptr<Arg>(std::move(owner), self));
  }

 private:
  // A zero cache key marks an object made at run time rather than read from a scene-file record.
  uint32_t m_cacheKey = 0;
  uint32_t m_id = 0;
  uint8_t m_flag = 0;
};
