// Tests of the fixture writers for scene files, index files and ARCHIVE payloads, checked byte by byte.
#include "tools/index_file_writer.h"
#include "tools/scene_file_writer.h"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using namespace pomly_tools;

using Bytes = std::vector<uint8_t>;

// Copies count bytes from begin on. Neither end is checked against the size, so the caller must
// already know that begin + count lies inside the vector.
Bytes Slice(const Bytes& bytes, size_t begin, size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
               bytes.begin() + static_cast<std::ptrdiff_t>(begin + count));
}

// Reads four bytes as a little-endian number: 44 33 22 11 gives 0x11223344. Each byte is widened
// to uint32_t before its shift, since a uint8_t would be promoted to int and a byte of 0x80 or
// more, shifted by 24, would reach the sign bit.
uint32_t U32At(const Bytes& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
         uint32_t{bytes[offset + 3]} << 24;
}

// Reads the chunk stream between the header and the CRC the way the format defines it, independently of the writer.
Bytes DecodeChunks(const Bytes& file) {
  Bytes out;
  size_t at = kSceneHeaderSize;
  // The subtraction is unsigned, so the file must hold at least a header and a CRC. For an empty
  // stream at equals end and the loop never runs.
  const size_t end = file.size() - kCrcSize;
  while (at < end) {
    uint32_t length = U32At(file, at);
    uint32_t decoded = U32At(file, at + 4);
    EXPECT_GE(length, 8u);
    EXPECT_GT(decoded, 0u);
    EXPECT_LE(at + length, end);
    // The expectations above record a failure but do not stop the function. Leaving here keeps
    // length - 8 from wrapping below and a length of 0 from repeating the loop forever.
    if (length < 8 || decoded == 0 || at + length > end) {
      return {};
    }
    const uint8_t* payload = file.data() + at + 8;
    // Equal sizes are what marks a chunk as stored. A length of 13 with a decoded size of 5 means
    // five raw bytes behind the 8-byte chunk header; any other length means a zlib stream.
    if (length - 8 == decoded) {
      out.insert(out.end(), payload, payload + decoded);
    } else {
      Bytes inflated(decoded);
      // uncompress reads the room in the buffer from size and writes back how many bytes it
      // produced, which is how a stream shorter than its header claims shows up.
      uLongf size = decoded;
      EXPECT_EQ(uncompress(inflated.data(), &size, payload, length - 8), Z_OK);
      EXPECT_EQ(size, decoded);
      out.insert(out.end(), inflated.begin(), inflated.begin() + static_cast<std::ptrdiff_t>(size));
    }
    // The length counts the chunk's own 8-byte header, so adding it alone lands on the next chunk.
    at += length;
  }
  return out;
}

// Bytes that zlib cannot shrink, so that Auto stores them.
Bytes Noise(size_t count, uint32_t seed) {
  Bytes out(count);
  for (uint8_t& b : out) {
    // A linear congruential step that wraps modulo 2^32. The top byte is taken because the low
    // bits of such a sequence repeat after very few steps. Equal arguments give equal bytes, so a
    // test can call Noise again to get its expected value.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// Builds a stream of four records: 40 bytes that compress well, 33 that do not, one record without
// payload and an archive. With 14 bytes of header each and an archive payload of 4 + 8 + 4 + 25 =
// 41, the stream is 170 bytes long, which fixes the chunk counts in the tests below.
SceneFileBuilder ThreeRecords() {
  SceneFileBuilder builder;
  builder.Add(JEX_TokenType::SCENE, 1, 100, Bytes(40, 'a'))
      .Add(JEX_TokenType::IMAGE, 2, 200, Noise(33, 7))
      .Add(JEX_TokenType::SCENETREE_START, 3, 300)
      .Add(JEX_TokenType::ARCHIVE, 4, 400, ArchivePayload("clip.avi", Bytes(25, 'z')));
  return builder;
}

TEST(ScenefileWriter, CrcIsTheStandardCrc32) {
  const std::string check = "123456789";
  // This is the published check value of CRC-32 for these nine digits, so it pins polynomial, bit
  // order and final inversion at once.
  EXPECT_EQ(Crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
}

TEST(ScenefileWriter, WritesHeaderRecordAndTrailingCrc) {
  SceneFileBuilder builder;
  // Every byte of these words differs from its neighbours, so a swapped field or a wrong byte
  // order cannot go unnoticed.
  builder.header.word1 = 0x11223344;
  builder.header.word2 = 0x55667788;
  builder.header.version = 0x14010008;
  builder.header.spare = 0xA1B2C3D4;
  // With no size override the size field is taken from the payload, here 3. The object id -2 must
  // appear in two's complement as FE FF FF FF.
  builder.Add(SceneRecord{7, -2, 0x0BADF00D, {0xAA, 0xBB, 0xCC}, std::nullopt});
  SceneFile file = builder.Build();

  const Bytes expected = {
      'J', 'E', 'X', 'V', 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,  // magic, two free words
      0x08, 0x00, 0x01, 0x14, 0x00, 0x00, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1,  // version, plain, spare
      0x07, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x0D, 0xF0, 0xAD, 0x0B, 0x03, 0x00, 0x00, 0x00,  // record header
      0xAA, 0xBB, 0xCC};
  // This has to stop the test on failure, because the Slice below relies on the file being long
  // enough.
  ASSERT_EQ(file.bytes.size(), expected.size() + kCrcSize);
  EXPECT_EQ(Slice(file.bytes, 0, expected.size()), expected);
  EXPECT_EQ(file.crcOffset, expected.size());
  // The expected checksum comes from zlib and not from the writer's own Crc32, so an error in that
  // function cannot confirm itself.
  EXPECT_EQ(U32At(file.bytes, file.crcOffset), crc32(0, expected.data(), static_cast<uInt>(expected.size())));

  ASSERT_EQ(file.records.size(), 1u);
  // The header takes 24 bytes, then type 2, object id 4, cache key 4 and size 4, which puts the
  // payload at 24 + 14 = 38.
  EXPECT_EQ(file.records[0].typeOffset, 24u);
  EXPECT_EQ(file.records[0].objectIdOffset, 26u);
  EXPECT_EQ(file.records[0].cacheKeyOffset, 30u);
  EXPECT_EQ(file.records[0].sizeOffset, 34u);
  EXPECT_EQ(file.records[0].payloadOffset, 38u);
  EXPECT_EQ(file.records[0].payloadSize, 3u);
}

TEST(ScenefileWriter, EmptyStreamIsHeaderAndCrcAndTheFileRoundTripsThroughDisk) {
  SceneFileBuilder builder;
  // Default options still count as chunking: the flag becomes 1 although an empty stream yields no
  // chunk at all.
  builder.chunking = ChunkOptions{};
  SceneFile file = builder.Build();
  ASSERT_EQ(file.bytes.size(), kSceneHeaderSize + kCrcSize);
  EXPECT_TRUE(file.chunks.empty());
  EXPECT_EQ(U32At(file.bytes, SceneFile::compressionFlagOffset), 1u);

  pomly_test::TempDir dir;
  ASSERT_TRUE(file.WriteTo(dir.File("empty.jex")));
  EXPECT_EQ(pomly_test::ReadFileBytes(dir.File("empty.jex")), std::string(file.bytes.begin(), file.bytes.end()));
  // The directory "missing" does not exist, and WriteTo has to report that rather than create it.
  EXPECT_FALSE(file.WriteTo(dir.File("missing/empty.jex")));
}

TEST(ScenefileWriter, RecordOverridesAndRawBytesGoIntoTheStreamAsGiven) {
  SceneFileBuilder builder;
  // The size override of -1 changes only the field; the four payload bytes are still written. The
  // raw bytes follow directly, with no record header of their own.
  builder.Add(SceneRecord{30, 5, 6, {1, 2, 3, 4}, -1}).AddRaw({0x09, 0x00, 0x01});
  SceneFile file = builder.Build();
  EXPECT_EQ(U32At(file.bytes, file.records[0].sizeOffset), 0xFFFFFFFFu);
  EXPECT_EQ(Slice(file.bytes, file.records[0].payloadOffset, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Slice(file.bytes, file.records[0].payloadOffset + 4, 3), (Bytes{0x09, 0x00, 0x01}));
  // The stream size counts the bytes really present, 14 + 4 + 3 = 21, whatever the size field
  // says.
  EXPECT_EQ(file.streamSize, kRecordHeaderSize + 4 + 3);
  EXPECT_EQ(file.crcOffset, kSceneHeaderSize + file.streamSize);
}

TEST(ScenefileWriter, ChunkedStreamDecodesToThePlainStream) {
  SceneFileBuilder builder = ThreeRecords();
  const SceneFile plain = builder.Build();
  const Bytes stream = Slice(plain.bytes, kSceneHeaderSize, plain.streamSize);

  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;
    ChunkMode mode;
  };
  // Sizes of 5 and 9 split record headers and payloads across chunks; one chunk holds the whole stream.
  for (const Case& c : {Case{"auto, small", {5, 9}, ChunkMode::Auto}, Case{"stored", {5, 9}, ChunkMode::Stored},
                        Case{"compressed", {5, 9}, ChunkMode::Compressed},
                        Case{"one chunk", {100000}, ChunkMode::Compressed}}) {
    SCOPED_TRACE(c.name);
    builder.chunking = ChunkOptions{c.sizes, c.mode, {}};
    SceneFile file = builder.Build();
    EXPECT_EQ(U32At(file.bytes, SceneFile::compressionFlagOffset), 1u);
    // The first 16 bytes end just before the compression flag, the one header word in which the
    // two files differ.
    EXPECT_EQ(Slice(file.bytes, 0, 16), Slice(plain.bytes, 0, 16));
    EXPECT_EQ(DecodeChunks(file.bytes), stream);
    EXPECT_EQ(file.streamSize, stream.size());
    EXPECT_EQ(file.records.size(), 4u);
    // In a chunked file record offsets count within the decoded stream, not within the file.
    // Record 1 starts at 24 + 14 + 40 = 78 in the plain file and is reported at 54 here.
    EXPECT_EQ(file.records[1].typeOffset, plain.records[1].typeOffset - kSceneHeaderSize);
    // The CRC covers the chunks as they lie in the file, not the decoded stream.
    EXPECT_EQ(U32At(file.bytes, file.crcOffset), Crc32(Slice(file.bytes, 0, file.crcOffset)));

    size_t decoded = 0;
    for (size_t i = 0; i < file.chunks.size(); ++i) {
      const ChunkLayout& chunk = file.chunks[i];
      EXPECT_EQ(chunk.decodedBegin, decoded);
      // The last listed size repeats until the stream is used up, and the final chunk takes the
      // rest. With {5, 9} the 170 bytes become 5, eighteen times 9, and 3.
      EXPECT_EQ(chunk.decodedSize, std::min<size_t>(c.sizes[std::min(i, c.sizes.size() - 1)], stream.size() - decoded));
      EXPECT_EQ(chunk.stored, chunk.payloadSize == chunk.decodedSize);
      if (c.mode != ChunkMode::Auto) {
        EXPECT_EQ(chunk.stored, c.mode == ChunkMode::Stored);
      }
      decoded += chunk.decodedSize;
    }
    EXPECT_EQ(decoded, stream.size());
  }
}

TEST(ScenefileWriter, AutoStoresOnlyWhatZlibCannotShrink) {
  SceneFileBuilder builder;
  // Each part is exactly one chunk of 200 long, so no chunk mixes compressible bytes with noise.
  builder.AddRaw(Bytes(200, 'a')).AddRaw(Noise(200, 3));
  builder.chunking = ChunkOptions{{200}, ChunkMode::Auto, {}};
  SceneFile file = builder.Build();
  ASSERT_EQ(file.chunks.size(), 2u);
  EXPECT_FALSE(file.chunks[0].stored);
  EXPECT_LT(file.chunks[0].payloadSize, 200u);
  EXPECT_TRUE(file.chunks[1].stored);
  EXPECT_EQ(Slice(file.bytes, file.chunks[1].payloadOffset, 200), Noise(200, 3));
}

TEST(ScenefileWriter, ChunkOverridesChangeOnlyTheirFields) {
  SceneFileBuilder builder = ThreeRecords();
  builder.chunking = ChunkOptions{{16}, ChunkMode::Compressed, {}};
  const SceneFile clean = builder.Build();

  // Forcing chunk 1 stored and giving it L = 0 and D = 7 leaves the other chunks' bytes as they were.
  builder.chunking->overrides[1] = ChunkOverride{0, 7, ChunkMode::Stored};
  const SceneFile damaged = builder.Build();
  ASSERT_EQ(damaged.chunks.size(), clean.chunks.size());
  const ChunkLayout& chunk = damaged.chunks[1];
  EXPECT_TRUE(chunk.stored);
  EXPECT_EQ(U32At(damaged.bytes, chunk.lengthOffset), 0u);
  EXPECT_EQ(U32At(damaged.bytes, chunk.decodedSizeOffset), 7u);
  // The layout gives the real size of the payload, 16 raw bytes, and not the forged 0 and 7 from
  // the fields. Those bytes must be the second 16 of the decoded stream.
  EXPECT_EQ(Slice(damaged.bytes, chunk.payloadOffset, chunk.payloadSize), Slice(DecodeChunks(clean.bytes), 16, 16));
  EXPECT_EQ(Slice(damaged.bytes, 0, chunk.lengthOffset), Slice(clean.bytes, 0, chunk.lengthOffset));
  const size_t tail = damaged.bytes.size() - (chunk.payloadOffset + chunk.payloadSize) - kCrcSize;
  // Chunk 1 has another length when stored than when compressed, so the same tail starts at
  // different offsets in the two files. The CRC is left out of it because it must differ.
  EXPECT_EQ(Slice(damaged.bytes, chunk.payloadOffset + chunk.payloadSize, tail),
            Slice(clean.bytes, clean.chunks[2].lengthOffset, tail));
  // The CRC is computed after the overrides, so the file passes the checksum and only its chunk
  // fields are wrong.
  EXPECT_EQ(U32At(damaged.bytes, damaged.crcOffset), Crc32(Slice(damaged.bytes, 0, damaged.crcOffset)));

  // 170 bytes in chunks of 16 make eleven chunks. An override for a chunk that is never produced
  // throws instead of being silently ignored.
  builder.chunking->overrides[99] = ChunkOverride{};
  EXPECT_THROW(builder.Build(), std::invalid_argument);
}

TEST(ScenefileWriter, PatchesLandAtTheReportedOffsetsAndFixCrcRepairsTheChecksum) {
  const SceneFile clean = ThreeRecords().Build();
  struct Case {
    const char* name;
    size_t offset;
    size_t width;
  };
  for (const Case& c : {Case{"magic", SceneFile::magicOffset, 4}, Case{"version", SceneFile::versionOffset, 4},
                        Case{"flag", SceneFile::compressionFlagOffset, 4},
                        Case{"type 2", clean.records[2].typeOffset, 2},
                        Case{"key 1", clean.records[1].cacheKeyOffset, 4},
                        Case{"size 3", clean.records[3].sizeOffset, 4}, Case{"crc", clean.crcOffset, 4}}) {
    SCOPED_TRACE(c.name);
    SceneFile file = clean;
    if (c.width == 2) {
      file.PatchU16(c.offset, 0xBEEF);
    } else {
      file.PatchU32(c.offset, 0xDEADBEEF);
    }
    for (size_t i = 0; i < file.bytes.size(); ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.width;
      // This demands that every byte in the patched range changes, not just that the others stay.
      // A new case therefore needs an original value that shares no byte with the patch at the
      // same position.
      EXPECT_EQ(file.bytes[i] != clean.bytes[i], inside) << "byte " << i;
    }
    file.FixCrc();
    EXPECT_EQ(U32At(file.bytes, file.crcOffset), Crc32(Slice(file.bytes, 0, file.crcOffset)));
  }

  SceneFile file = clean;
  // Only three bytes remain from this offset, one too few for a 32-bit patch.
  EXPECT_THROW(file.PatchU32(file.bytes.size() - 3, 0), std::out_of_range);
  // Byte 30 lies inside the first record header, so this leaves a cut record. AppendCrc then makes
  // a file whose checksum is valid all the same.
  file.Truncate(30);
  EXPECT_EQ(file.bytes, Slice(clean.bytes, 0, 30));
  file.AppendCrc();
  EXPECT_EQ(U32At(file.bytes, 30), Crc32(Slice(clean.bytes, 0, 30)));
}

TEST(ScenefileWriter, ArchivePayloadIsNameThenData) {
  // Each part is led by its length as four little-endian bytes, and the name has no terminator.
  EXPECT_EQ(ArchivePayload("a.wav", Bytes{9, 8}),
            (Bytes{5, 0, 0, 0, 'a', '.', 'w', 'a', 'v', 2, 0, 0, 0, 9, 8}));
  // The overrides replace the two length fields only; name and data are written unchanged, so the
  // lengths can contradict them.
  EXPECT_EQ(ArchivePayload("x", Bytes{1}, ArchiveOverride{0, 0x100}), (Bytes{0, 0, 0, 0, 'x', 0, 1, 0, 0, 1}));
}

TEST(ScenefileWriterIndex, EachFormPutsItsFieldsWhereTheFormatSays) {
  struct Case {
    IndexForm form;
    Bytes lead;
    size_t rootId, rootKey, idWidth, count, firstEntry;
  };
  const size_t none = kNoOffset;
  // Jexx puts three spare words after the magic, so its fields lie 12 bytes further on than those
  // of Plain. Jeax has the same words but no root and no id width, which puts its count at 16.
  for (const Case& c : {Case{IndexForm::Plain, {0, 0, 0, 0}, 4, 8, 12, 13, 17},
                        Case{IndexForm::Jexx, {'J', 'E', 'X', 'X'}, 16, 20, 24, 25, 29},
                        Case{IndexForm::Jeax, {'J', 'E', 'A', 'X'}, none, none, none, 16, 20}}) {
    SCOPED_TRACE(static_cast<int>(c.form));
    IndexFileBuilder builder;
    builder.form = c.form;
    builder.spare = {0x01010101, 0x02020202, 0x03030303};
    builder.rootObjectId = 0x0A0B0C0D;
    builder.rootCacheKey = 0x10203040;
    builder.Add(0x77, 0xCAFEF00D).Add(0x88, 0x12345678);
    IndexFile file = builder.Build();

    EXPECT_EQ(Slice(file.bytes, 0, 4), c.lead);
    EXPECT_EQ(file.rootObjectIdOffset, c.rootId);
    EXPECT_EQ(file.rootCacheKeyOffset, c.rootKey);
    EXPECT_EQ(file.idWidthOffset, c.idWidth);
    EXPECT_EQ(file.countOffset, c.count);
    ASSERT_EQ(file.entries.size(), 2u);
    const size_t entrySize = c.form == IndexForm::Jeax ? 4 : 8;
    EXPECT_EQ(file.entries[0].idOffset, c.form == IndexForm::Jeax ? none : c.firstEntry);
    // The cache key fills the last four bytes of an entry: at 17 + 4 = 21 in Plain, and at 20 in
    // Jeax, where the entry is nothing but the key.
    EXPECT_EQ(file.entries[0].cacheKeyOffset, c.firstEntry + entrySize - 4);
    EXPECT_EQ(file.crcOffset, c.firstEntry + 2 * entrySize);
    EXPECT_EQ(file.bytes.size(), file.crcOffset + kCrcSize);

    EXPECT_EQ(U32At(file.bytes, c.count), 2u);
    EXPECT_EQ(U32At(file.bytes, file.entries[1].cacheKeyOffset), 0x12345678u);
    if (c.form != IndexForm::Jeax) {
      EXPECT_EQ(U32At(file.bytes, c.rootId), 0x0A0B0C0Du);
      EXPECT_EQ(U32At(file.bytes, c.rootKey), 0x10203040u);
      EXPECT_EQ(file.bytes[c.idWidth], 4);
      EXPECT_EQ(U32At(file.bytes, file.entries[1].idOffset), 0x88u);
    }
    // Plain has no spare words; its offset 4 already holds the root object id.
    if (c.form != IndexForm::Plain) {
      EXPECT_EQ(U32At(file.bytes, 4), 0x01010101u);
      EXPECT_EQ(U32At(file.bytes, 12), 0x03030303u);
    }
    EXPECT_EQ(U32At(file.bytes, file.crcOffset), Crc32(Slice(file.bytes, 0, file.crcOffset)));
  }
}

TEST(ScenefileWriterIndex, IdWidthDecidesTheEntryLayout) {
  IndexFileBuilder builder;
  builder.form = IndexForm::Plain;
  builder.magic = std::array<char, 4>{'J', 'E', 'X', 'Y'};
  // A width of 2 keeps the low 16 bits of the id: 0x12345 is written as 45 23, and the entry
  // shrinks to six bytes.
  builder.idWidth = 2;
  // The override is written as given although only one entry follows.
  builder.count = 9;
  builder.Add(0x12345, 0xAABBCCDD);
  IndexFile file = builder.Build();
  EXPECT_EQ(Slice(file.bytes, 0, 4), (Bytes{'J', 'E', 'X', 'Y'}));
  EXPECT_EQ(U32At(file.bytes, file.countOffset), 9u);
  EXPECT_EQ(Slice(file.bytes, 17, 6), (Bytes{0x45, 0x23, 0xDD, 0xCC, 0xBB, 0xAA}));

  // With a width of 3 no id is written at all, so the key moves to the start of the entry and the
  // file ends after 17 + 4 + 4 bytes.
  builder.idWidth = 3;
  file = builder.Build();
  EXPECT_EQ(file.entries[0].idOffset, kNoOffset);
  EXPECT_EQ(file.entries[0].cacheKeyOffset, 17u);
  EXPECT_EQ(file.bytes.size(), 17u + 4 + kCrcSize);
}

}  // namespace
