// JEX_Buffer: one video frame or audio block of a media item's pools.
#pragma once

#include <cstdint>
#include <memory>

#include "interfaces/decoder_plugin.h"
#include "platform/mutex.h"

class JEX_Buffer final : public JEX_IBuffer {
 public:
  // A payload of capacity bytes (zeroed), state free, timestamp 0, size = capacity. Throws std::bad_alloc.
  explicit JEX_Buffer(int32_t capacity);
  ~JEX_Buffer() override;

  int32_t GetUserValue() override { return m_userValue; }
  void SetUserValue(int32_t value) override { m_userValue = value; }
  uint8_t* GetData() override { return m_payload.get(); }
  void SetData(uint8_t* data) override;
  int32_t GetSize() override { return m_size; }
  // Held to 0 .. capacity: the audio thread hands this many payload bytes to OpenAL.
  void SetSize(int32_t bytes) override;
  int32_t GetCapacity() override { return m_capacity; }
  int32_t SetSideData(uint32_t tag, const char* text, uint32_t length) override;
  const char* GetSideDataText() override { return m_sideText.get(); }
  uint32_t GetSideDataTag() override { return m_sideTag; }
  uint32_t GetSideDataLength() override { return m_sideLength; }
  int32_t ClearSideData() override;
  int32_t GetTimestamp() override { return m_timestamp; }
  void SetTimestamp(int32_t milliseconds) override { m_timestamp = milliseconds; }
  int32_t GetState() override { return m_state; }
  void SetState(int32_t state) override { m_state = state; }
  void Lock() override { m_mutex.lock(); }
  void Unlock() override { m_mutex.unlock(); }

 private:
  std::unique_ptr<uint8_t[]> m_payload;
  std::unique_ptr<char[]> m_sideText;
  uint32_t m_sideTag = 0;
  uint32_t m_sideLength = 0;
  // Room of the side-text allocation, terminator excluded; a shorter text reuses it.
  uint32_t m_sideRoom = 0;
  int32_t m_state = kJexBufferFree;
  int32_t m_timestamp = 0;
  int32_t m_userValue = 0;
  int32_t m_size;
  int32_t m_capacity;
  platform::RecursiveMutex m_mutex;
};
