// The shared behaviour of every scene object.
#include "scene/object_base.h"

#include "core/crc32.h"

void JEX_Base::Accept(JEX_IVisitor&) {}

uint32_t JEX_Base::GetId() const { return m_id; }

void JEX_Base::SetName(const char* name, int32_t length) {
  uint32_t crc = kCrcStart;
  // A negative length would turn into a count of about 4 GiB once it reaches the byte count.
  if (name != nullptr && length > 0) {
    ComputeNameCrc(static_cast<size_t>(length), name, crc);
  }
  m_id = crc;
}

void JEX_Base::SetId(uint32_t id) { m_id = id; }

uint8_t JEX_Base::GetFlag() const { return m_flag; }

void JEX_Base::SetFlag(uint8_t flag) { m_flag = flag; }

bool JEX_Base::IsFlagClear() const { return false; }

JEX_PropertyAddress JEX_Base::GetPropertyAddress(int32_t) { return {}; }

void JEX_Base::SetCacheKey(uint32_t key) { m_cacheKey = key; }

uint32_t JEX_Base::GetCacheKey() const { return m_cacheKey; }
