// Frame encoding and the bounded frame parser.
#include "platform/com/frame.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Room the parser keeps between frames; more is given back. A server counts what its parsers hold against a bound
// past a small floor per connection: the room kept stays within that floor, so idle connections hold none of it.
constexpr size_t kKeptRoom = 16 * 1024;

bool KnownKind(uint8_t kind) { return kind >= 1 && kind <= 6; }

uint32_t ReadU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool AppendFrame(std::vector<uint8_t>& out, FrameKind kind, uint32_t callId, const uint8_t* body, size_t size) {
  if (size > kMaxFrameLength - kFrameHeadSize) return false;
  AppendU32(out, static_cast<uint32_t>(size + kFrameHeadSize));
  out.push_back(static_cast<uint8_t>(kind));
  AppendU32(out, callId);
  if (size != 0) out.insert(out.end(), body, body + size);
  return true;
}

std::vector<uint8_t> EncodePostFrame(FrameKind kind, const MSG& msg) {
  const uint32_t values[4] = {msg.hwnd, msg.message, static_cast<uint32_t>(msg.wParam),
                              static_cast<uint32_t>(msg.lParam)};
  uint8_t body[16];
  for (int i = 0; i < 16; ++i) body[i] = static_cast<uint8_t>(values[i / 4] >> (8 * (i % 4)));
  std::vector<uint8_t> bytes;
  bytes.reserve(kFrameLengthSize + kFrameHeadSize + sizeof(body));
  AppendFrame(bytes, kind, 0, body, sizeof(body));
  return bytes;
}

bool DecodePostBody(const std::vector<uint8_t>& body, MSG* msg) {
  if (body.size() != 16) return false;
  msg->hwnd = ReadU32(body.data());
  msg->message = ReadU32(body.data() + 4);
  msg->wParam = ReadU32(body.data() + 8);
  msg->lParam = static_cast<LPARAM>(static_cast<int32_t>(ReadU32(body.data() + 12)));
  return true;
}

namespace {

// The room a buffer of `capacity` grows to for `needed` bytes: with what has arrived, never past the end of the
// frame being received (frameEnd, 0 while its length has not arrived: then just what is needed), so that a peer that
// announces a large frame and sends little of it gets little, and one that sends small frames holds little.
size_t RoomFor(size_t capacity, size_t needed, size_t frameEnd) {
  if (needed <= capacity) return capacity;
  if (frameEnd == 0) return needed;
  return std::min(std::max(needed, capacity * 2), std::max(needed, frameEnd));
}

}  // namespace

bool FrameParser::MovesToFront(size_t size) const {
  return m_start != 0 && ((m_start > kKeptRoom && m_start * 2 > m_buffer.size()) ||
                          m_buffer.size() + size > m_buffer.capacity());
}

size_t FrameParser::HeldAfter(size_t size) const {
  if (m_failed || size == 0) return Held();
  const size_t start = MovesToFront(size) ? 0 : m_start;
  const size_t needed = m_buffer.size() - (m_start - start) + size;
  const size_t frameEnd =
      Pending() >= kFrameLengthSize ? start + kFrameLengthSize + ReadU32(m_buffer.data() + m_start) : 0;
  return RoomFor(m_buffer.capacity(), needed, frameEnd);
}

size_t FrameParser::Remaining() const {
  if (m_failed || Pending() < kFrameLengthSize) return 0;
  const size_t length = ReadU32(m_buffer.data() + m_start);
  if (length < kFrameHeadSize || length > kMaxFrameLength) return 0;
  const size_t whole = kFrameLengthSize + length;
  return whole > Pending() ? whole - Pending() : 0;
}

bool FrameParser::Unfinished() const {
  if (m_failed || Pending() == 0) return false;
  return Pending() < kFrameLengthSize || Remaining() != 0;
}

uint8_t* FrameParser::FeedRoom(size_t size) {
  if (m_failed || size == 0) return nullptr;
  // Drop what was consumed before growing, so the buffer never holds more than one partial frame plus input.
  // (A buffer whose frames have all been taken is emptied by Next.)
  if (MovesToFront(size)) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  const size_t held = m_buffer.size();
  if (held + size > m_buffer.capacity()) {
    const size_t frameEnd =
        Pending() >= kFrameLengthSize ? m_start + kFrameLengthSize + ReadU32(m_buffer.data() + m_start) : 0;
    m_buffer.reserve(RoomFor(m_buffer.capacity(), held + size, frameEnd));
  }
  m_buffer.resize(held + size);
  m_fed = held;
  return m_buffer.data() + held;
}

void FrameParser::Fed(size_t count) {
  if (m_fed > m_buffer.size()) return;
  m_buffer.resize(m_fed + std::min(count, m_buffer.size() - m_fed));
  m_fed = SIZE_MAX;
}

void FrameParser::Feed(const uint8_t* bytes, size_t size) {
  uint8_t* room = FeedRoom(size);
  if (room == nullptr) return;
  std::memcpy(room, bytes, size);
  Fed(size);
}

FrameParser::Result FrameParser::Next(Frame& frame) {
  if (m_failed) return Result::Error;
  const size_t available = m_buffer.size() - m_start;
  if (available < kFrameLengthSize) return Result::NeedMore;
  const uint8_t* at = m_buffer.data() + m_start;
  const uint32_t length = ReadU32(at);
  if (length < kFrameHeadSize || length > kMaxFrameLength) {
    m_failed = true;
    return Result::Error;
  }
  // The kind is checked as soon as it is there, before waiting for a body that may never come.
  if (available > kFrameLengthSize && !KnownKind(at[kFrameLengthSize])) {
    m_failed = true;
    return Result::Error;
  }
  if (available - kFrameLengthSize < length) return Result::NeedMore;
  frame.kind = static_cast<FrameKind>(at[kFrameLengthSize]);
  frame.callId = ReadU32(at + kFrameLengthSize + 1);
  const uint8_t* body = at + kFrameLengthSize + kFrameHeadSize;
  frame.body.assign(body, body + (length - kFrameHeadSize));
  m_start += kFrameLengthSize + length;
  if (m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = 0;
    if (m_buffer.capacity() > kKeptRoom) std::vector<uint8_t>().swap(m_buffer);
  }
  return Result::Frame;
}

}  // namespace platform
