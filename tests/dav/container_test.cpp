// The DAV container and decoder API: opening, refusals, damaged records and units, unit search, decoding units.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dav_api.h"
#include "tests/dav/dav_file_support.h"

namespace {

using namespace dav;

struct Context {
  DecContext* c = DEC_Create();
  ~Context() { DEC_Destroy(&c); }
};

// A writer with a video record (and an audio record when asked) made from the test encoders.
struct Files {
  davenc::DavEncoderConfig videoConfig;
  davenc::DavVideoEncoder video{videoConfig};
  davenc::DazozEncoder audio{davenc::DazozEncoderConfig{}};

  std::vector<uint8_t> Picture(int t, bool intra) {
    davenc::DavPictureOptions options;
    options.intra = intra;
    return video.Encode(davtest::MovingFrame(176, 144, false, t), options);
  }
  std::vector<uint8_t> AudioBlock() {
    std::vector<int16_t> pcm(static_cast<size_t>(audio.FrameLength() * 2), 0);
    return audio.EncodeFrame(pcm.data());
  }
};

int Open(Context& ctx, const std::vector<uint8_t>& bytes, int32_t wanted = kDecAudio | kDecVideo,
         uint32_t* first = nullptr) {
  uint32_t ignored = 0;
  return DEC_Open(ctx.c, bytes.data(), bytes.size(), wanted, 0, first ? first : &ignored);
}

TEST(DavContainer, OpenRefusesBadHeadersAndMissingStreams) {
  Files f;
  davenc::DavFileWriter good;
  good.AddVideoRecord(f.video.CodecData());
  good.AddAudioRecord(f.audio.CodecData());
  const std::vector<uint8_t> bytes = good.Bytes();

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t wanted;
    int status;
  };
  std::vector<uint8_t> version2 = bytes;
  version2[7] = 2;
  std::vector<uint8_t> badMagic = bytes;
  badMagic[0] = 'X';
  std::vector<uint8_t> cut = bytes;
  cut.resize(8 + 20);  // ends inside the records
  davenc::DavFileWriter audioOnly;
  audioOnly.AddAudioRecord(f.audio.CodecData());
  davenc::DavFileWriter badContainer;
  badContainer.SetContainerMagic("VGM3");
  badContainer.AddVideoRecord(f.video.CodecData());
  davenc::DavFileWriter badVideoVersion;
  badVideoVersion.AddVideoRecord(f.video.CodecData(), 40, 0x00410028);
  davenc::DavFileWriter newerVideoVersion;  // differs only in bits 20-27 and is older than the codec: accepted
  newerVideoVersion.AddVideoRecord(f.video.CodecData(), 40, 0x00310027);
  davenc::DavFileWriter badAudioVersion;
  badAudioVersion.AddVideoRecord(f.video.CodecData());
  badAudioVersion.AddAudioRecord(f.audio.CodecData(), 10);
  davenc::DavFileWriter badVideoData;
  badVideoData.AddVideoRecord(std::vector<uint8_t>(28, 0));
  std::vector<uint8_t> badAudioData = f.audio.CodecData();
  badAudioData[2] = 0;  // no channels
  davenc::DavFileWriter noChannels;
  noChannels.AddVideoRecord(f.video.CodecData());
  noChannels.AddAudioRecord(badAudioData);
  const std::vector<Case> cases = {
      {"good", bytes, kDecAudio | kDecVideo, kDecOk},
      {"video only wanted", bytes, kDecVideo, kDecOk},
      {"version byte 2", version2, kDecAudio | kDecVideo, kDecInvalid},
      {"exactly 8 bytes", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), kDecVideo, kDecInvalid},
      {"7 bytes", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7), kDecVideo, kDecInvalid},
      {"not DAV", badMagic, kDecVideo, kDecInvalid},
      {"no stream wanted", bytes, 0, kDecNoStreamWanted},
      {"ends inside the records", cut, kDecVideo, kDecInvalid},
      {"audio without video", audioOnly.Bytes(), kDecAudio | kDecVideo, kDecNoStream},
      {"container magic", badContainer.Bytes(), kDecVideo, kDecInvalid},
      {"video version", badVideoVersion.Bytes(), kDecVideo, kDecVideoSetup},
      {"older video version", newerVideoVersion.Bytes(), kDecVideo, kDecOk},
      {"audio version", badAudioVersion.Bytes(), kDecAudio | kDecVideo, kDecAudioSetup},
      {"audio version, audio not wanted", badAudioVersion.Bytes(), kDecVideo, kDecOk},
      {"video codec data", badVideoData.Bytes(), kDecVideo, kDecVideoSetup},
      {"audio without channels", noChannels.Bytes(), kDecAudio | kDecVideo, kDecAudioSetup},
  };
  for (const Case& c : cases) {
    Context ctx;
    EXPECT_EQ(Open(ctx, c.bytes, c.wanted), c.status) << c.name;
  }
}

TEST(DavContainer, VersionTest) {
  EXPECT_TRUE(IsCodecVersionSupported(9, 9));
  EXPECT_FALSE(IsCodecVersionSupported(9, 8));
  EXPECT_TRUE(IsCodecVersionSupported(0x00410027, 0x00010027));
  EXPECT_FALSE(IsCodecVersionSupported(0x00010027, 0x00410027));  // newer stream than the codec
  EXPECT_FALSE(IsCodecVersionSupported(0x00410027, 0x10410027));  // differs outside bits 20-27
}

TEST(DavContainer, DamagedRecordsAreRefused) {
  Files f;
  struct Case {
    const char* name;
    void (*add)(davenc::DavFileWriter&);
  };
  const std::vector<Case> cases = {
      {"audio body below its fixed part", [](davenc::DavFileWriter& w) { w.AddRawRecord(1, 9, std::vector<uint8_t>(7)); }},
      {"video body below its fixed part", [](davenc::DavFileWriter& w) { w.AddRawRecord(2, 0x00410027, std::vector<uint8_t>(15)); }},
      {"audio codec data over 256", [](davenc::DavFileWriter& w) { w.AddRawRecord(1, 9, std::vector<uint8_t>(8 + 257)); }},
      {"video codec data over 256", [](davenc::DavFileWriter& w) { w.AddRawRecord(2, 0x00410027, std::vector<uint8_t>(16 + 257)); }},
      {"auxiliary body over its space", [](davenc::DavFileWriter& w) { w.AddAuxRecord(std::vector<uint8_t>(257)); }},
      {"counted block of length 0", [](davenc::DavFileWriter& w) {
         davenc::DavInfoRecord info;
         info.countedLength = 0;
         w.AddInfoRecord(info);
       }},
      {"counted text past the body", [](davenc::DavFileWriter& w) {
         std::vector<uint8_t> body(34, 0);
         body[0] = 34;
         body.push_back(200);  // text length beyond the body
         w.AddRawRecord(6, 0, body);
       }},
  };
  for (const Case& c : cases) {
    davenc::DavFileWriter w;
    w.AddVideoRecord(f.video.CodecData());
    c.add(w);
    Context ctx;
    EXPECT_EQ(Open(ctx, w.Bytes()), kDecInvalid) << c.name;
  }
  // The limits themselves are accepted; long counted parts are cut to what is kept; unknown kinds are skipped.
  davenc::DavFileWriter w;
  w.SetHeaderExtra(3);
  w.AddRawRecord(9, 0, std::vector<uint8_t>(40, 1));
  w.AddAuxRecord(std::vector<uint8_t>(256, 7));
  w.AddMarkerRecord({1, 2, 3});
  w.AddMarkerRecord({});
  davenc::DavInfoRecord info;
  info.countedLength = 60;
  info.frameDuration100ns = 333333;
  info.pixelAspect = 1066;
  info.channelMask = 1;
  info.text1 = std::string(50, 'a');
  info.text2 = std::string(90, 'b');
  info.trailingBytes = 5;
  w.AddInfoRecord(info);
  w.AddRawRecord(2, 0x00410027, [&] {
    std::vector<uint8_t> body(16, 0);
    const std::vector<uint8_t> data = f.video.CodecData();
    body.insert(body.end(), data.begin(), data.end());
    body.resize(16 + 256, 0);
    return body;
  }());
  w.AddVideoUnit(0, f.Picture(0, true), true);
  const std::vector<uint8_t> bytes = w.Bytes();
  Context ctx;
  uint32_t first = 0;
  ASSERT_EQ(Open(ctx, bytes, kDecVideo, &first), kDecOk);
  DecVideoFormat video;
  DEC_GetVideoFormat(ctx.c, &video);
  EXPECT_EQ(video.frameDuration, 333333);
  EXPECT_EQ(video.pixelAspect, 1066);
  EXPECT_EQ(video.width, 176);
  EXPECT_EQ(video.height, 144);
  EXPECT_EQ(video.frameBytes32, 176 * 144 * 4);
  EXPECT_EQ(video.nativeFormat, 0u);
  const DavStreamInfo& parsed = ctx.c->reader->Parser().Info();
  EXPECT_EQ(parsed.auxBodySize, 256u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.text1), 32), std::string(32, 'a'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.text2), 80), std::string(80, 'b'));
  EXPECT_EQ(parsed.videoId, 5);
  DecReadRecord record;
  DecUnitInfo unit;
  EXPECT_EQ(DEC_ReadUnit(ctx.c, bytes.data() + first, bytes.size() - first, &record, &unit), kDecOk);
  EXPECT_EQ(unit.kind, 1);
}

TEST(DavContainer, FormatsAndOutputKinds) {
  Files f;
  davenc::DavFileWriter w;
  w.AddVideoRecord(f.video.CodecData(), 40);
  w.AddAudioRecord(f.audio.CodecData());
  Context ctx;
  ASSERT_EQ(Open(ctx, w.Bytes()), kDecOk);
  DecAudioFormat a;
  DEC_GetAudioFormat(ctx.c, &a);
  EXPECT_EQ(a.formatTag, 1);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.sampleRate, 44100u);
  EXPECT_EQ(a.bytesPerSecond, 44100u * 4);
  EXPECT_EQ(a.blockAlign, 4);
  EXPECT_EQ(a.bitsPerSample, 16);
  EXPECT_EQ(a.channelMask, 3);
  EXPECT_EQ(a.blockBytes, 10240u);
  DecVideoFormat v;
  DEC_GetVideoFormat(ctx.c, &v);
  EXPECT_EQ(v.frameDuration, 400000) << "the record's 40 ms without stream information";
  EXPECT_EQ(DEC_FrameBytes(ctx.c, kDecOutput420), 176u * 144 * 3 / 2);
  EXPECT_EQ(DEC_FrameBytes(ctx.c, kDecOutputRgb24), 176u * 144 * 3);
  // A 4:2:0 stream grants 0, 2, 3, 4 and answers its native kind for 1.
  for (int32_t kind : {0, 2, 3, 4}) EXPECT_EQ(DEC_SetOutputFormat(ctx.c, kind), kind);
  EXPECT_EQ(DEC_SetOutputFormat(ctx.c, 1), 0);
  EXPECT_EQ(DEC_SetOutputFormat(ctx.c, 9), 0);

  // Mono with the default mask: blocks are twice one block's PCM.
  davenc::DazozEncoderConfig mono;
  mono.channels = 1;
  mono.sampleRate = 16000;
  davenc::DavFileWriter m;
  m.AddVideoRecord(f.video.CodecData());
  m.AddAudioRecord(davenc::DazozEncoder(mono).CodecData());
  Context monoCtx;
  ASSERT_EQ(Open(monoCtx, m.Bytes()), kDecOk);
  DEC_GetAudioFormat(monoCtx.c, &a);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.blockBytes, 2u * 1024 * 2);
  EXPECT_EQ(monoCtx.c->audioBlockBytes, 1024u * 2);
}

// Decodes every unit of a range, as a caller that holds the whole file does.
struct Decoded {
  int kind;
  uint32_t timestamp;
  uint32_t bytes;
  std::vector<uint8_t> data;
};
std::vector<Decoded> DecodeAll(DecContext* c, const std::vector<uint8_t>& bytes, uint32_t first, int* last) {
  std::vector<Decoded> out;
  std::vector<uint8_t> buffer(1 << 20);
  size_t position = first;
  for (int guard = 0; guard < 10000; ++guard) {
    DecDecodeRequest r;
    uint8_t* p = buffer.data();
    r.data = bytes.data() + position;
    r.length = static_cast<uint32_t>(bytes.size() - position);
    r.output = &p;
    r.outputCapacity = static_cast<uint32_t>(buffer.size());
    *last = DEC_DecodeUnit(c, &r);
    if (*last != kDecOk) break;
    position += r.consumed;
    out.push_back({r.kind, r.timestamp, r.outputBytes, std::vector<uint8_t>(p, p + r.outputBytes)});
  }
  return out;
}

TEST(DavContainer, UnitSearchAndDecoding) {
  Files f;
  davenc::DavFileWriter w;
  w.AddAuxRecord({1, 2});
  w.AddVideoRecord(f.video.CodecData());
  w.AddAudioRecord(f.audio.CodecData());
  const std::vector<uint8_t> p0 = f.Picture(0, true);
  davenc::DavFrame r0 = f.video.Reconstruction();
  const std::vector<uint8_t> p1 = f.Picture(1, false);
  davenc::DavFrame r1 = f.video.Reconstruction();
  // Before the first start unit: a predicted picture and an audio unit without the start flag are passed over.
  w.AddVideoUnit(0, p1, false);
  w.AddAudioUnit(0, {f.AudioBlock()}, false);
  w.AddFillerUnit(5, 30);
  w.AddUnit({w.AuxId(), 6, false, false, false, {9, 9, 9}});
  w.AddUnit({0x44, 7, false, false, false, {1}});           // no such stream
  w.AddVideoUnit(40, p0, true, true);                        // 4-byte timestamp, length and extra field
  w.AddAudioUnit(41, {f.AudioBlock(), f.AudioBlock(), f.AudioBlock()}, true);
  w.AddAudioUnit(42, {std::vector<uint8_t>(3, 0)}, false);    // a block that gives nothing: silence
  w.AddUnit({w.AudioId(), 43, false, false, false, {1, 2, 3, 4}});  // 4 payload bytes: nothing
  w.AddVideoUnit(80, p1, false);
  const std::vector<uint8_t> bytes = w.Bytes();
  Context ctx;
  uint32_t first = 0;
  ASSERT_EQ(Open(ctx, bytes, kDecAudio | kDecVideo, &first), kDecOk);
  int last = 0;
  const std::vector<Decoded> units = DecodeAll(ctx.c, bytes, first, &last);
  EXPECT_EQ(last, kDecNeedMore);
  ASSERT_EQ(units.size(), 7u);
  EXPECT_EQ(units[0].kind, 1);
  EXPECT_EQ(units[0].timestamp, 40u);
  // Planar output is Y, then V, then U; without turbo the edges are filtered, so compare with turbo below.
  EXPECT_EQ(units[0].bytes, 176u * 144 * 3 / 2);
  const uint32_t blockMs = 2560 * 1000 / 44100;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(units[1 + i].kind, 0);
    EXPECT_EQ(units[1 + i].timestamp, 41u + static_cast<uint32_t>(i) * 2560 * 1000 / 44100) << i;
    EXPECT_EQ(units[1 + i].bytes, 10240u);
  }
  EXPECT_EQ(blockMs, 58u);
  EXPECT_EQ(units[4].kind, 0);
  EXPECT_EQ(units[4].bytes, 10240u);
  EXPECT_EQ(units[4].data, std::vector<uint8_t>(10240, 0));
  EXPECT_EQ(units[5].kind, 0);
  EXPECT_EQ(units[5].bytes, 0u) << "a payload of 4 bytes holds no block";
  EXPECT_EQ(units[6].kind, 1);
  EXPECT_EQ(units[6].timestamp, 80u);

  // With turbo (no edge filtering) the planar output is the encoder's reconstruction.
  Context turbo;
  ASSERT_EQ(Open(turbo, bytes, kDecVideo, &first), kDecOk);
  DEC_SetTurbo(turbo.c, 1);
  EXPECT_EQ(DEC_GetTurbo(turbo.c), 1);
  const std::vector<Decoded> pictures = DecodeAll(turbo.c, bytes, first, &last);
  ASSERT_EQ(pictures.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const davenc::DavFrame& r = i == 0 ? r0 : r1;
    std::vector<uint8_t> expected = r.y;
    expected.insert(expected.end(), r.v.begin(), r.v.end());
    expected.insert(expected.end(), r.u.begin(), r.u.end());
    EXPECT_EQ(pictures[i].data, expected) << i;
  }
  // Turbo level 2 decodes without an output stage: nothing is written, nothing reported.
  Context decodeOnly;
  ASSERT_EQ(Open(decodeOnly, bytes, kDecVideo, &first), kDecOk);
  DEC_SetTurbo(decodeOnly.c, 2);
  const std::vector<Decoded> none = DecodeAll(decodeOnly.c, bytes, first, &last);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].bytes, 0u);
}

TEST(DavContainer, ReadUnitNeedsMoreInputAndRefusesBrokenUnits) {
  Files f;
  davenc::DavFileWriter w;
  w.AddVideoRecord(f.video.CodecData());
  const std::vector<uint8_t> picture = f.Picture(0, true);
  w.AddVideoUnit(0, picture, false, true);  // passed over: the video waits for a start unit
  w.AddVideoUnit(40, picture, true);
  const std::vector<uint8_t> bytes = w.Bytes();
  Context ctx;
  uint32_t first = 0;
  ASSERT_EQ(Open(ctx, bytes, kDecVideo, &first), kDecOk);
  DecReadRecord record;
  DecUnitInfo unit;
  // A range that ends inside the second unit: -7 with the second unit's offset.
  const size_t firstLength = 10 + 4 + picture.size();  // 10 header bytes and a 4-byte extra field
  const size_t cut = first + firstLength + 9;
  EXPECT_EQ(DEC_ReadUnit(ctx.c, bytes.data() + first, cut - first, &record, &unit), kDecNeedMore);
  EXPECT_EQ(record.passedOver, firstLength);
  ASSERT_EQ(DEC_ReadUnit(ctx.c, bytes.data() + first, bytes.size() - first, &record, &unit), kDecOk);
  EXPECT_EQ(record.passedOver, firstLength);
  EXPECT_EQ(unit.length, 6u + 2 + picture.size()) << "6 header bytes and a 2-byte extra field";
  EXPECT_EQ(unit.start, 1);
  EXPECT_EQ(unit.timestamp, 40u);

  // A unit whose length is below its header (here 0, which would never advance) breaks the format.
  for (int64_t length : {0, 5, 7}) {
    davenc::DavFileWriter d;
    d.AddVideoRecord(f.video.CodecData());
    davenc::DavUnit broken;
    broken.streamId = d.VideoId();
    broken.start = true;
    broken.lengthOverride = length;
    broken.payload = {1, 2, 3, 4, 5, 6, 7, 8};
    d.AddUnit(broken);
    const std::vector<uint8_t> b = d.Bytes();
    Context c2;
    ASSERT_EQ(Open(c2, b, kDecVideo, &first), kDecOk);
    EXPECT_EQ(DEC_ReadUnit(c2.c, b.data() + first, b.size() - first, &record, &unit), kDecInvalid) << length;
    DecDecodeRequest r;
    r.data = b.data() + first;
    r.length = static_cast<uint32_t>(b.size() - first);
    EXPECT_EQ(DEC_DecodeUnit(c2.c, &r), kDecInvalid) << length;
  }
}

TEST(DavContainer, DamagedPayloadsArePassedOver) {
  Files f;
  davenc::DavFileWriter w;
  w.AddVideoRecord(f.video.CodecData());
  w.AddAudioRecord(f.audio.CodecData());
  // A unit of stream id 0xFF when the file has an audio record at index 1: not audio.
  w.AddUnit({0xFF, 0, true, false, false, {1, 2, 3, 4, 5, 6, 7, 8}});
  // A block length past the payload: the rest of the payload is passed over.
  std::vector<uint8_t> payload;
  davenc::PutLe(payload, 100000, 4);
  payload.resize(40, 0);
  w.AddUnit({w.AudioId(), 10, true, false, false, payload});
  // A payload over the work buffer: passed over.
  w.AddVideoUnit(20, std::vector<uint8_t>(176 * 144 * 3 / 2 + 1, 0), true, true);
  // A picture that does not decode: no output.
  w.AddVideoUnit(30, {}, true);
  w.AddAudioUnit(40, {f.AudioBlock()}, true);
  const std::vector<uint8_t> bytes = w.Bytes();
  Context ctx;
  uint32_t first = 0;
  ASSERT_EQ(Open(ctx, bytes, kDecAudio | kDecVideo, &first), kDecOk);
  int last = 0;
  const std::vector<Decoded> units = DecodeAll(ctx.c, bytes, first, &last);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0].timestamp, 10u);
  EXPECT_EQ(units[0].bytes, 0u);
  EXPECT_EQ(units[1].timestamp, 20u);
  EXPECT_EQ(units[1].bytes, 0u);
  EXPECT_EQ(units[2].timestamp, 30u);
  EXPECT_EQ(units[2].bytes, 0u);
  EXPECT_EQ(units[3].timestamp, 40u);
  EXPECT_EQ(units[3].bytes, 10240u);

  // In a file without audio, a unit of id 0xFF is not audio either (the id of the absent stream is 0xFF).
  davenc::DavFileWriter v;
  v.AddVideoRecord(f.video.CodecData());
  v.AddUnit({0xFF, 0, true, false, false, {1, 2, 3, 4}});
  v.AddVideoUnit(40, f.Picture(0, true), true);
  const std::vector<uint8_t> vb = v.Bytes();
  Context vctx;
  ASSERT_EQ(Open(vctx, vb, kDecAudio | kDecVideo, &first), kDecOk);
  DecReadRecord record;
  DecUnitInfo unit;
  ASSERT_EQ(DEC_ReadUnit(vctx.c, vb.data() + first, vb.size() - first, &record, &unit), kDecOk);
  EXPECT_EQ(unit.kind, 1);
  EXPECT_EQ(unit.timestamp, 40u);
}

TEST(DavContainer, RewindWaitsForStartUnitsAgain) {
  davtest::DavClipSpec spec;
  spec.frames = 30;
  spec.keyEvery = 10;
  const davtest::DavClip clip = davtest::MakeDavClip(spec);
  Context ctx;
  uint32_t first = 0;
  ASSERT_EQ(Open(ctx, clip.bytes, kDecVideo, &first), kDecOk);
  DEC_SetTurbo(ctx.c, 1);
  int last = 0;
  std::vector<Decoded> pass1 = DecodeAll(ctx.c, clip.bytes, first, &last);
  ASSERT_EQ(pass1.size(), 30u);
  EXPECT_EQ(DEC_Rewind(ctx.c), 1);
  // From the third key picture on after the rewind: every picture decodes as the first pass did.
  const size_t from = first;
  std::vector<Decoded> pass2 = DecodeAll(ctx.c, clip.bytes, static_cast<uint32_t>(from), &last);
  ASSERT_EQ(pass2.size(), 30u);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(pass1[i].data, pass2[i].data) << i;
  Context never;
  EXPECT_EQ(DEC_Rewind(never.c), 0);
  EXPECT_EQ(DEC_HasVideo(never.c), 0);
}

}  // namespace
