// What a property code of a scene object resolves to: the animated field, its shape, and the object's change mark.
#pragma once

#include <cstdint>

// The element type of an animatable field.
enum class JEX_PropertyKind : uint8_t {
  None = 0,  // no field
  Float,     // float
  Int,       // int32_t
  Unsigned,  // uint32_t
  UInt16,    // uint16_t
  Byte,      // uint8_t
};

template <typename T>
inline constexpr JEX_PropertyKind kPropertyKindOf = JEX_PropertyKind::None;
template <>
inline constexpr JEX_PropertyKind kPropertyKindOf<float> = JEX_PropertyKind::Float;
template <>
inline constexpr JEX_PropertyKind kPropertyKindOf<int32_t> = JEX_PropertyKind::Int;
template <>
inline constexpr JEX_PropertyKind kPropertyKindOf<uint32_t> = JEX_PropertyKind::Unsigned;
template <>
inline constexpr JEX_PropertyKind kPropertyKindOf<uint16_t> = JEX_PropertyKind::UInt16;
template <>
inline constexpr JEX_PropertyKind kPropertyKindOf<uint8_t> = JEX_PropertyKind::Byte;

template <typename T>
concept JEX_PropertyElement = kPropertyKindOf<T> != JEX_PropertyKind::None;

// The answer of JEX_Base::GetPropertyAddress. The field is the first of `components` consecutive values of one
// element type inside the target; the change mark is a byte of the target that a channel sets to 1 whenever it
// writes a value that differs from the stored one (the target clears it once it has used the new value).
//
// Either part may be missing: no field means the target has nothing to animate under that code, no change mark
// means the target reads the field afresh every time. The element type and the component count travel with the
// field because the channel's own type and component count come from the scene file: a channel may write only
// through Field<T>(n), which refuses a field of another type or with fewer than n components.
class JEX_PropertyAddress {
 public:
  // No field and no change mark.
  JEX_PropertyAddress() = default;

  // A field of `components` values; a null field or no components counts as no field (the change mark is kept).
  template <JEX_PropertyElement T>
  JEX_PropertyAddress(T* field, uint32_t components, uint8_t* changeMark = nullptr)
      : m_field(field != nullptr && components > 0 ? field : nullptr),
        m_changeMark(changeMark),
        m_kind(m_field != nullptr ? kPropertyKindOf<T> : JEX_PropertyKind::None),
        m_components(m_field != nullptr ? components : 0) {}

  bool HasField() const { return m_field != nullptr; }
  JEX_PropertyKind Kind() const { return m_kind; }
  uint32_t Components() const { return m_components; }
  uint8_t* ChangeMark() const { return m_changeMark; }

  // A class that answers a code on behalf of an object it links reports its own change mark in place of the
  // linked object's.
  void SetChangeMark(uint8_t* changeMark) { m_changeMark = changeMark; }

  // The field as T, when it holds T values and at least `needed` of them; otherwise null.
  template <JEX_PropertyElement T>
  T* Field(uint32_t needed) const {
    if (m_field == nullptr || m_kind != kPropertyKindOf<T> || needed > m_components) return nullptr;
    return static_cast<T*>(m_field);
  }

 private:
  void* m_field = nullptr;
  uint8_t* m_changeMark = nullptr;
  JEX_PropertyKind m_kind = JEX_PropertyKind::None;
  uint32_t m_components = 0;
};
