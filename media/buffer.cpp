// JEX_Buffer: payload, side data and the fields a decoder and the engine share.
#include "media/buffer.h"

#include <algorithm>
#include <cstring>

// Owns the payload and the side text of one media buffer and keeps their recorded sizes in step
// with the allocations. A negative capacity counts as 0, yet at least one byte is allocated, so a
// new buffer's data pointer is not null even then.
JEX_Buffer::JEX_Buffer(int32_t capacity)
    : m_payload(new uint8_t[static_cast<size_t>(std::max(capacity, 1))]()),
      m_size(std::max(capacity, 0)),
      m_capacity(std::max(capacity, 0)) {}

JEX_Buffer::~JEX_Buffer() = default;

// Takes ownership: the old payload is freed, and the new one must come from new[] and hold at
// least m_capacity bytes, because size and capacity stay as they were.
void JEX_Buffer::SetData(uint8_t* data) {
  if (data == nullptr) return;
  m_payload.reset(data);
}

void JEX_Buffer::SetSize(int32_t bytes) { m_size = std::clamp(bytes, 0, m_capacity); }

int32_t JEX_Buffer::SetSideData(uint32_t tag, const char* text, uint32_t length) {
  if (text == nullptr || length > kJexMaxSideDataBytes) return kJexSideDataRefused;
  // The room only grows until ClearSideData: a 10-byte text after a 40-byte one reuses the same 41
  // bytes.
  if (!m_sideText || length > m_sideRoom) {
    m_sideText.reset(new char[length + 1]);
    m_sideRoom = length;
  }
  std::memcpy(m_sideText.get(), text, length);
  m_sideText[length] = '\0';
  m_sideLength = length;
  m_sideTag = tag;
  return 0;
}

int32_t JEX_Buffer::ClearSideData() {
  m_sideText.reset();
  m_sideRoom = 0;
  m_sideTag = 0;
  m_sideLength = 0;
  return 0;
}
