// Frames and argument encoding: bounds, partial input, hostile lengths and strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/com/frame.h"
#include "platform/com/server_connection.h"
#include "platform/com/variant.h"
#include "platform/com/wire.h"

namespace {

using platform::Frame;
using platform::FrameKind;
using platform::FrameParser;

std::vector<uint8_t> Encoded(FrameKind kind, uint32_t callId, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(platform::AppendFrame(bytes, kind, callId, body.data(), body.size()));
  return bytes;
}

// Length goes out as four bytes, lowest first, followed by the kind. It counts everything after
// itself: one byte of kind, four of call id and the body. The smallest valid length is therefore
// 5, and a frame takes 4 + length bytes in the stream. The call id is left out here, so a test
// that wants a whole frame has to feed it afterwards.
std::vector<uint8_t> RawHead(uint32_t length, uint8_t kind) {
  return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 24), kind};
}

TEST(FrameParser, FramesComeWholeWhateverTheInputPieces) {
  std::vector<uint8_t> stream = Encoded(FrameKind::Call, 7, {1, 2, 3});
  const std::vector<uint8_t> second = Encoded(FrameKind::Post, 0, {});
  stream.insert(stream.end(), second.begin(), second.end());
  // The stream is 12 + 9 = 21 bytes. Single bytes split every field, pieces of 3 end exactly on
  // the border between the frames, and one piece of 21 delivers both frames in a single Feed,
  // which is why Next is called in a loop.
  for (size_t piece : {size_t{1}, size_t{3}, stream.size()}) {
    FrameParser parser;
    std::vector<Frame> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      parser.Feed(stream.data() + at, std::min(piece, stream.size() - at));
      Frame frame;
      while (parser.Next(frame) == FrameParser::Result::Frame) frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), 2u) << piece;
    EXPECT_EQ(frames[0].kind, FrameKind::Call);
    EXPECT_EQ(frames[0].callId, 7u);
    EXPECT_EQ(frames[0].body, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(frames[1].kind, FrameKind::Post);
    EXPECT_TRUE(frames[1].body.empty());
    EXPECT_EQ(parser.Pending(), 0u);
  }
}

// A bad head is an error as soon as it can be seen, without waiting for the body: the last case
// announces 1000 bytes but sends only the kind.
TEST(FrameParser, HostileHeadsFailForGood) {
  struct Case { const char* what; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {"length below the head", RawHead(4, 3)},
      {"length past the bound", RawHead(platform::kMaxFrameLength + 1, 3)},
      {"unknown kind", RawHead(5, 9)},
      {"kind zero before its body came", RawHead(1000, 0)},
  };
  for (const Case& c : cases) {
    FrameParser parser;
    parser.Feed(c.bytes.data(), c.bytes.size());
    Frame frame;
    EXPECT_EQ(parser.Next(frame), FrameParser::Result::Error) << c.what;
    // After a bad head the parser can't tell where the next frame starts, so even a well-formed
    // frame fed later must give Error.
    const std::vector<uint8_t> good = Encoded(FrameKind::Reply, 1, {});
    parser.Feed(good.data(), good.size());
    EXPECT_EQ(parser.Next(frame), FrameParser::Result::Error) << c.what;
  }
  // The largest frame allowed is taken.
  FrameParser parser;
  const std::vector<uint8_t> head = RawHead(platform::kMaxFrameLength, 3);
  parser.Feed(head.data(), head.size());
  Frame frame;
  EXPECT_EQ(parser.Next(frame), FrameParser::Result::NeedMore);
  // The kind byte, already sent with the head, counts towards the length, so one byte less than
  // the length is still due. These zeros supply the call id and the body, hence a body of the
  // length minus 5.
  std::vector<uint8_t> rest(platform::kMaxFrameLength - 1, 0);
  parser.Feed(rest.data(), rest.size());
  EXPECT_EQ(parser.Next(frame), FrameParser::Result::Frame);
  EXPECT_EQ(frame.body.size(), platform::kMaxFrameLength - 5);
}

// A peer that announces a large frame holds only as much memory as it has sent (within a factor), and the room
// goes back once the frame has been taken.
TEST(FrameParser, RoomGrowsOnlyWithTheBytesThatArrive) {
  FrameParser parser;
  const std::vector<uint8_t> head = RawHead(platform::kMaxFrameLength, 3);
  parser.Feed(head.data(), head.size());
  std::vector<uint8_t> piece(16384, 7);
  parser.Feed(piece.data(), piece.size());
  // Only 16389 bytes have arrived, so the room must follow them and not the announced length.
  EXPECT_LE(parser.Held(), 64u * 1024);
  size_t sent = head.size() + piece.size();
  while (sent < 3u * 1024 * 1024) {
    parser.Feed(piece.data(), piece.size());
    sent += piece.size();
    // Next isn't called in this loop, so everything sent stays in the parser, and the bound allows
    // for a buffer that doubles as it grows.
    ASSERT_LE(parser.Held(), 2 * sent) << sent;
  }
  // A whole frame never makes room past its own end, whatever the doubling would give.
  FrameParser exact;
  const uint32_t length = 1u << 20;
  const std::vector<uint8_t> smallHead = RawHead(length, 3);
  exact.Feed(smallHead.data(), smallHead.size());
  // All but the last 1000 bytes: 5 of head and 1047575 here make 1047580, and the last piece
  // brings the total to 1048580, which is 4 + length. Doubling the buffer for that small last
  // piece would go far past the frame's end.
  std::vector<uint8_t> body(length - 1 - 1000, 1);
  exact.Feed(body.data(), body.size());
  std::vector<uint8_t> last(1000, 2);
  exact.Feed(last.data(), last.size());
  EXPECT_LE(exact.Held(), 4u + length);
  Frame frame;
  ASSERT_EQ(exact.Next(frame), FrameParser::Result::Frame);
  // The head of a small frame, fed after the large one was taken, must find the large room given
  // back.
  const std::vector<uint8_t> next = RawHead(5, 4);
  exact.Feed(next.data(), next.size());
  EXPECT_LE(exact.Held(), 64u * 1024);
}

// A server reads each frame's first bytes within the floor a connection may always hold, then no further than the
// frame's end. A peer whose frames each fit in the floor, sent back to
// back in pieces of any size, never makes the parser hold more than the floor, and the room the server counts
// before a read (HeldAfter) covers what the parser holds after it. The frame in front is unfinished until whole.
TEST(FrameParser, FramesWithinTheFloorNeverHoldMoreThanIt) {
  constexpr size_t kFloor = platform::kFreeBufferBytes;
  std::vector<uint8_t> stream;
  std::vector<size_t> ends;
  // A frame adds 9 bytes to its body, so kFloor - 9 makes one that fills the floor exactly, and
  // body 0 makes the smallest frame possible.
  for (size_t body : {size_t{0}, size_t{11}, kFloor - 9, size_t{3000}, kFloor / 2, kFloor - 9, size_t{1}}) {
    const std::vector<uint8_t> frame = Encoded(FrameKind::Call, 1, std::vector<uint8_t>(body, 5));
    stream.insert(stream.end(), frame.begin(), frame.end());
    // Offsets in the stream where each frame ends, so ends[taken] is the end of the frame now in
    // front.
    ends.push_back(stream.size());
  }
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, kFloor}) {
    FrameParser parser;
    size_t at = 0;
    size_t taken = 0;
    while (at < stream.size()) {
      const size_t remaining = parser.Remaining();
      // A known remainder limits the read to the front frame. With none known, the read leaves
      // room for the length bytes already pending: with 2 pending it asks for kFloor - 2, and both
      // together just fill the floor.
      const size_t readSize = remaining != 0 ? std::min(kFloor, remaining)
                                             : kFloor - std::min(parser.Pending(), platform::kFrameLengthSize);
      // When a remainder is known, readSize is never above it, so the larger of the two is the
      // whole rest of the frame. The room is thus counted for the complete frame even if this read
      // brings only part of it.
      const size_t counted = parser.HeldAfter(std::max(readSize, remaining));
      ASSERT_LE(counted, kFloor) << "piece " << piece << " at " << at;
      // The piece size plays a socket that returns less than was asked for. At least one byte is
      // always taken, so the loop ends.
      const size_t got = std::min({piece, readSize, stream.size() - at});
      parser.Feed(stream.data() + at, got);
      at += got;
      ASSERT_LE(parser.Held(), counted) << "piece " << piece << " at " << at;
      // Checked before the finished frames are taken out, while taken still points at the front
      // frame. One read may pass the end of several small frames, and the front one then counts as
      // finished.
      EXPECT_EQ(parser.Unfinished(), at < ends[taken]) << "piece " << piece << " at " << at;
      Frame frame;
      while (parser.Next(frame) == FrameParser::Result::Frame) ++taken;
    }
    EXPECT_EQ(taken, ends.size()) << piece;
    EXPECT_FALSE(parser.Unfinished());
  }
}

TEST(FrameParser, AppendRefusesBodiesPastTheBound) {
  std::vector<uint8_t> out;
  // With the 5 bytes of kind and call id this body gives a length of kMaxFrameLength + 1, the
  // first one refused. Nothing may be left in out, or a partial frame would spoil the stream.
  std::vector<uint8_t> body(platform::kMaxFrameLength - 4, 0);
  EXPECT_FALSE(platform::AppendFrame(out, FrameKind::Call, 1, body.data(), body.size()));
  EXPECT_TRUE(out.empty());
}

TEST(Wire, ValuesRoundTripBitExact) {
  platform::WireWriter w;
  w.PutU32(0xFFFFFFFFu);
  w.PutI32(INT32_MIN);
  w.PutI64(INT64_MIN);
  // A NaN with extra bits set. It compares unequal even to itself, so the check below compares the
  // bits.
  w.PutF32(std::bit_cast<float>(0x7FC01234u));
  // An empty string and a null one are different values and must come back as such: the first as
  // an allocated string of length 0, the second as null.
  platform::BSTR empty = platform::SysAllocStringLen(u"", 0);
  w.PutBstr(empty);
  w.PutBstr(nullptr);
  platform::WireReader r(w.Bytes().data(), w.Bytes().size());
  uint32_t u = 0;
  int32_t i = 0;
  int64_t l = 0;
  float f = 0;
  platform::BSTR a = nullptr, b = nullptr;
  // The reads must follow the order of the writes, and && keeps that order and stops at the first
  // failure.
  ASSERT_TRUE(r.GetU32(u) && r.GetI32(i) && r.GetI64(l) && r.GetF32(f) && r.GetBstr(a) && r.GetBstr(b));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_EQ(l, INT64_MIN);
  EXPECT_EQ(std::bit_cast<uint32_t>(f), 0x7FC01234u);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(platform::SysStringLen(a), 0u);
  EXPECT_EQ(b, nullptr);
  platform::SysFreeString(a);
  platform::SysFreeString(empty);
}

TEST(Wire, HostileStringsFailWithoutAllocating) {
  struct Case { const char* what; std::vector<uint8_t> bytes; };
  // The bytes are a presence flag, a four-byte count with the lowest byte first, then the text.
  // The second case asks for 3 with only two bytes left.
  const Case cases[] = {
      {"flag other than 0 or 1", {2, 0, 0, 0, 0}},
      {"count past the block", {1, 3, 0, 0, 0, 'a', 0}},
      {"huge count", {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"count cut short", {1, 0}},
  };
  for (const Case& c : cases) {
    platform::WireReader r(c.bytes.data(), c.bytes.size());
    platform::BSTR text = nullptr;
    EXPECT_FALSE(r.GetBstr(text)) << c.what;
    EXPECT_EQ(text, nullptr) << c.what;
    // A failed read must stick. In the first two cases bytes are still left in the block, so this
    // read fails because of the earlier error and not for want of input.
    uint8_t more = 0;
    EXPECT_FALSE(r.GetU8(more)) << c.what;
  }
}

TEST(Variant, ConversionsKeepValuesOrRefuse) {
  using namespace platform;
  struct Case { VARIANT from; VARTYPE to; HRESULT hr; int64_t value; };
  auto I4 = [](int32_t v) { VARIANT x; x.vt = VT_I4; x.lVal = v; return x; };
  auto Ui4 = [](uint32_t v) { VARIANT x; x.vt = VT_UI4; x.ulVal = v; return x; };
  auto R4 = [](float v) { VARIANT x; x.vt = VT_R4; x.fltVal = v; return x; };
  auto Bool = [](VARIANT_BOOL v) { VARIANT x; x.vt = VT_BOOL; x.boolVal = v; return x; };
  VARIANT empty;
  // Values out of the target's range are refused, not wrapped or cut. Halves round to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4. VARIANT_TRUE is -1 and keeps that value as an
  // integer.
  const Case cases[] = {
      {I4(7), VT_UI4, S_OK, 7},
      {I4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
      {Ui4(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, 0},
      {Ui4(0xFFFFFFFFu), VT_I8, S_OK, 0xFFFFFFFFll},
      {I4(255), VT_UI1, S_OK, 255},
      {I4(256), VT_UI1, DISP_E_OVERFLOW, 0},
      {R4(2.5f), VT_I4, S_OK, 2},
      {R4(3.5f), VT_I4, S_OK, 4},
      {R4(std::numeric_limits<float>::infinity()), VT_I4, DISP_E_OVERFLOW, 0},
      {Bool(VARIANT_TRUE), VT_I4, S_OK, -1},
      {empty, VT_UI4, S_OK, 0},
      {I4(1), VT_BSTR, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    VARIANT out;
    EXPECT_EQ(VariantChangeType(&out, &c.from, c.to), c.hr) << c.from.vt << "->" << c.to;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(out.vt, c.to);
    int64_t got = 0;
    // Each target type that succeeds in the table needs a case here, or got stays 0.
    switch (out.vt) {
      case VT_UI4: got = out.ulVal; break;
      case VT_I4: got = out.lVal; break;
      case VT_I8: got = out.llVal; break;
      case VT_UI1: got = out.bVal; break;
    }
    EXPECT_EQ(got, c.value) << c.from.vt << "->" << c.to;
  }
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(u"12", 2);
  VARIANT out;
  // Text is not parsed into a number, even when it consists of digits.
  EXPECT_EQ(VariantChangeType(&out, &text, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &text, VT_BSTR), S_OK);
  // The conversion makes a string of its own, so both variants are cleared separately.
  EXPECT_NE(out.bstrVal, text.bstrVal);
  VariantClear(&out);
  VariantClear(&text);
  VARIANT bad;
  bad.vt = 99;
  EXPECT_EQ(VariantChangeType(&out, &bad, VT_I4), DISP_E_BADVARTYPE);
}

}  // namespace
