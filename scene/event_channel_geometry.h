// JEX_GeometryChannel: per key one vertex or index array that replaces the matching array of a geometry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scene/event_channel.h"
#include "scene/geometry.h"

// The property code names the array (kEventIndexData to kEventNormals); the key lengths are element counts. Keys
// are spaced by the key interval from the start time and have no key times. The geometry is pointed at the
// active key's array, which it shares with the channel: nothing is copied on a key change.
class JEX_GeometryChannel final : public JEX_EventChannel {
 public:
  JEX_GeometryChannel() = default;
  // Takes the channel's arrays back out of the geometry, which would otherwise keep showing them.
  ~JEX_GeometryChannel() override;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;
  bool Evaluate(float time) override;
  void Start() override;
  void Stop() override;
  // A geometry channel has no key times.
  bool SetKeyTime(uint32_t, const float*) override { return false; }
  bool SetKeyTimes(const void*, uint32_t) override { return false; }

  // Makes one empty array per key (none unless the key lengths cover every key).
  void AllocKeyData();
  // Splits the source into one array per key: key-length elements of the property code's size each (2 bytes of
  // index data, 12 of positions or normals, 8 of texture coordinates); other codes copy nothing. Refused (false,
  // no arrays kept) when the source is shorter than the keys' arrays together or the lengths do not cover every
  // key.
  bool SetKeyData(const void* source, uint32_t byteCount);
  // Binds the geometry: marks it as changed from its record (flag byte 1, so it is never shared), points its
  // array of the property code at key 0's array when there is one, and has it uploaded again.
  void SetGeometry(std::shared_ptr<JEX_GeometryF> geometry);

  const std::shared_ptr<JEX_GeometryF>& GetGeometry() const { return m_geometry; }
  // Key arrays of the index code, and of the three float codes.
  const std::vector<std::shared_ptr<const uint16_t[]>>& GetIndexKeys() const { return m_indexKeys; }
  const std::vector<std::shared_ptr<const float[]>>& GetFloatKeys() const { return m_floatKeys; }

 private:
  void DropKeyData() override;
  // Points the geometry's array of the property code at key `key`'s array and count, when the key has one.
  void Publish(uint32_t key);
  // Whether the geometry's array of the property code is one of the channel's key arrays.
  bool GeometryShowsOwnKey() const;

  std::vector<std::shared_ptr<const uint16_t[]>> m_indexKeys;
  std::vector<std::shared_ptr<const float[]>> m_floatKeys;
  std::shared_ptr<JEX_GeometryF> m_geometry;
};
