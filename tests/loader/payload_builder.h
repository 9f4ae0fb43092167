// A little-endian byte builder for hand-made record payloads, and the fixture the record reader tests run in.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bin_reader.h"
#include "core/gcc_false_positive.h"
#include "loader/loader_context.h"
#include "loader/object_manager.h"
#include "loader/record_readers.h"
#include "tests/loader/loader_test_env.h"

namespace loader_test {

class PayloadBuilder {
 public:
  PayloadBuilder& U8(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  PayloadBuilder& I8(int8_t v) { return U8(static_cast<uint8_t>(v)); }
  PayloadBuilder& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  PayloadBuilder& U32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  PayloadBuilder& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  PayloadBuilder& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
  PayloadBuilder& Vec3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  PayloadBuilder& Raw(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // g++ 12 at -O2 and above, after inlining the U8 pushes before this, takes the vector's grown storage for the
  // old one and warns that the copy writes and reads past it; the insert grows the storage before it copies.
  POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wstringop-overflow")
  POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wstringop-overread")
  PayloadBuilder& Raw(const std::string& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  POMLY_GCC_FALSE_POSITIVE_END
  POMLY_GCC_FALSE_POSITIVE_END
  // An int32 byte count, then the bytes.
  PayloadBuilder& Text(const std::string& text) { return I32(static_cast<int32_t>(text.size())).Raw(text); }
  // An int32 byte count, then the UTF-16LE units.
  PayloadBuilder& WideText(const std::u16string& text) {
    I32(static_cast<int32_t>(text.size() * 2));
    for (char16_t unit : text) U16(static_cast<uint16_t>(unit));
    return *this;
  }
  // Sized blocks: the byte count of the values, then the values.
  PayloadBuilder& FloatBlock(std::initializer_list<float> values) {
    I32(static_cast<int32_t>(values.size() * 4));
    for (float v : values) F32(v);
    return *this;
  }
  PayloadBuilder& U32Block(std::initializer_list<uint32_t> values) {
    I32(static_cast<int32_t>(values.size() * 4));
    for (uint32_t v : values) U32(v);
    return *this;
  }
  PayloadBuilder& U16Block(std::initializer_list<uint16_t> values) {
    I32(static_cast<int32_t>(values.size() * 2));
    for (uint16_t v : values) U16(v);
    return *this;
  }
  PayloadBuilder& ByteBlock(const std::vector<uint8_t>& bytes) {
    return I32(static_cast<int32_t>(bytes.size())).Raw(bytes);
  }

  // The bytes without their last n.
  std::vector<uint8_t> Cut(size_t n) const {
    return std::vector<uint8_t>(m_bytes.begin(), m_bytes.end() - static_cast<std::ptrdiff_t>(n));
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  size_t Size() const { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
};

// A cache store with one sentinel entry (gone once the store is wiped) and an object manager whose current table
// is station 1's scene 1, so that records stored with Store load through the real context.
class ReaderTest : public LoaderTest {
 protected:
  static constexpr uint32_t kSentinelKey = 0x5E17;

  void SetUp() override {
    LoaderTest::SetUp();
    RenewStore();
    m_manager.emplace();
    m_manager->SelectScene(1, 1);
    Context().BeginBuild();
  }
  void TearDown() override {
    m_manager.reset();
    LoaderTest::TearDown();
  }

  // A fresh store holding only the sentinel, so that one test can show several wipes.
  void RenewStore() {
    OpenStore();
    const uint8_t sentinel[4] = {1, 2, 3, 4};
    ASSERT_EQ(m_store->Write(kSentinelKey, JEX_TokenType::COLOR_F, sentinel, sizeof(sentinel)), kCacheWritten);
  }

  LoaderContext& Context() { return m_manager->Loader(); }
  JexObjectManager& Manager() { return *m_manager; }

  // Through the dispatcher, as a load from the cache would go: the end-of-payload check applies.
  std::shared_ptr<JEX_Base> Dispatch(JEX_TokenType type, const std::vector<uint8_t>& payload) {
    return Context().ReadTokenPayload(type, 99, payload.data(), static_cast<uint32_t>(payload.size()));
  }
  template <typename T>
  std::shared_ptr<T> DispatchAs(JEX_TokenType type, const std::vector<uint8_t>& payload) {
    return std::dynamic_pointer_cast<T>(Dispatch(type, payload));
  }
  // The reader alone; the position it ends at goes to endPosition.
  std::shared_ptr<JEX_Base> Run(RecordReader reader, const std::vector<uint8_t>& payload,
                                uint64_t* endPosition = nullptr) {
    BinReaderMem mem;
    mem.SetSize(static_cast<uint32_t>(payload.size()));
    mem.Attach(payload.data());
    std::shared_ptr<JEX_Base> object = reader(Context(), mem);
    if (endPosition != nullptr) *endPosition = mem.GetPosition();
    return object;
  }

  // A record cached under key id and registered under object id id.
  void Store(uint32_t id, JEX_TokenType type, const std::vector<uint8_t>& payload) {
    ASSERT_EQ(m_store->Write(id, type, payload.data(), static_cast<uint32_t>(payload.size())), kCacheWritten);
    m_manager->RegisterObject(id, type, static_cast<int32_t>(id));
  }

  bool Wiped() {
    JEX_TokenType type{};
    return !m_store->Contains(kSentinelKey, type);
  }

  std::optional<JexObjectManager> m_manager;
};

}  // namespace loader_test
