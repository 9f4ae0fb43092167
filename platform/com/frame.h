// Frames of the component wire: u32 length, kind, call id, body; parsed with a bound on the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/messages.h"

namespace platform {

enum class FrameKind : uint8_t {
  Create = 1,       // client -> server, first frame: the IID wanted of the class
  CreateReply = 2,  // server -> client: i32 HRESULT
  Call = 3,         // client -> server: u32 DISPID, the in arguments
  Reply = 4,        // server -> client: i32 HRESULT, u8 1 when the out values follow; with call id 0, the
                    // server's last frame, which ends the connection: i32 HRESULT, the reason (a refusal)
  Post = 5,         // server -> client: u32 window, u32 message, u32 wParam, u32 lParam
  ClientPost = 6,   // client -> server, the same body: input for a window the server made inside a client's window
};

// The length counts the kind byte, the call id and the body.
constexpr size_t kFrameLengthSize = 4;
constexpr size_t kFrameHeadSize = 5;
constexpr uint32_t kMaxFrameLength = 16u * 1024 * 1024;

struct Frame {
  FrameKind kind = FrameKind::Create;
  uint32_t callId = 0;
  std::vector<uint8_t> body;
};

// Appends one encoded frame. body may be empty; its size must keep the length within kMaxFrameLength (false
// and nothing appended otherwise).
bool AppendFrame(std::vector<uint8_t>& out, FrameKind kind, uint32_t callId, const uint8_t* body, size_t size);

// A Post or ClientPost frame: window, message, wParam and lParam as four u32 (the 32 bits the peers know).
std::vector<uint8_t> EncodePostFrame(FrameKind kind, const MSG& msg);
// The body of such a frame; lParam comes back signed, as the 32-bit LPARAM was. False for a body of another size.
bool DecodePostBody(const std::vector<uint8_t>& body, MSG* msg);

// Cuts a byte stream into frames. Bytes go in as they arrive; whole frames come out in order. A length below
// the head size or above kMaxFrameLength, or an unknown kind, puts the parser into its error state for good:
// the peer is not speaking this protocol and the connection is dropped.
class FrameParser {
 public:
  enum class Result { Frame, NeedMore, Error };

  void Feed(const uint8_t* bytes, size_t size);
  // The same in two steps, for bytes received straight into the parser: room for up to `size` bytes (null when
  // the parser has failed or size is 0), then how many of them were written there. Nothing else may be called
  // between the two; the room counts in Held() and HeldAfter(size) as Feed's would.
  uint8_t* FeedRoom(size_t size);
  void Fed(size_t count);
  // The next whole frame, if one is there. The room of a large frame is given back as soon as it has been taken
  // and nothing follows it.
  Result Next(Frame& frame);
  bool Failed() const { return m_failed; }
  // Bytes held that do not yet form a frame.
  size_t Pending() const { return m_buffer.size() - m_start; }
  // Bytes of memory the parser holds (what it has room for).
  size_t Held() const { return m_buffer.capacity(); }
  // What Held() will be once `size` more bytes have been fed (and the frames before them taken).
  size_t HeldAfter(size_t size) const;
  // Bytes still to come of the frame being received; 0 when no frame's length has arrived.
  size_t Remaining() const;
  // Whether bytes of a frame that has not arrived whole are held (its length included).
  bool Unfinished() const;

 private:
  // Whether Feed of `size` bytes first moves the partial frame to the front: when most of the buffer before it has
  // been taken, and whenever the buffer would grow.
  bool MovesToFront(size_t size) const;

  std::vector<uint8_t> m_buffer;
  size_t m_start = 0;
  size_t m_fed = SIZE_MAX;  // where the room FeedRoom gave begins, until Fed
  bool m_failed = false;
};

}  // namespace platform
