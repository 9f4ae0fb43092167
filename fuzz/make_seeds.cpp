// Writes the seed inputs of every fuzz target, made with the tools/ writers: make_fuzz_seeds <folder> fills
// <folder>/<target>/ for each target.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/seed_sink.h"
#include "loader/cache_store.h"
#include "platform/file.h"
#include "tools/dav_file_writer.h"
#include "tools/dav_video_encoder.h"
#include "tools/dazoz_encoder.h"
#include "tools/index_file_writer.h"
#include "tools/font_record_writer.h"
#include "tools/playlist_writer.h"
#include "tools/scene_file_writer.h"

namespace {

using T = JEX_TokenType;
namespace tools = pomly_tools;

// The output root from the command line. Seed builds every path on it, so main sets it before the
// first seed function runs.
std::filesystem::path g_out;
// Goes up only after a write has succeeded, so the total main prints leaves out seeds that were
// skipped. A name written twice counts twice, though the second write replaces the first file.
int g_written = 0;

// Puts one input at <root>/<target>/<name>, making the folder when it is needed. A failed write
// ends the process with status 1 at once, so an incomplete seed set cannot pass for a finished
// run; the files written before it stay.
void Seed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path folder = g_out / target;
  std::filesystem::create_directories(folder);
  if (!pomly_fuzz::WriteInput((folder / name).string(), bytes.data(), bytes.size())) {
    std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    std::exit(1);
  }
  ++g_written;
}

// The text goes out byte for byte: zero bytes inside it are kept and no terminator is added.
void Seed(const std::string& target, const std::string& name, const std::string& text) {
  Seed(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Little-endian payload bytes.
struct Payload {
  // Each append returns the same object, so a whole record can be written as one chained
  // expression on a temporary, which lives until the call that takes its bytes has returned.
  std::vector<uint8_t> bytes;
  Payload& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // The low byte goes first: 0x1234 becomes 34 12. U32 is two of these, low half first, so the
  // byte order does not depend on the host.
  Payload& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Payload& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  // The float's bit pattern is copied out, not its value converted: 1.0f is 0x3F800000 and is
  // stored as 00 00 80 3F.
  Payload& F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  Payload& Vec3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  // A 32-bit byte count comes before the characters and no zero follows them: "half" becomes 04 00
  // 00 00, then its four letters.
  Payload& Text(const std::string& text) {
    U32(static_cast<uint32_t>(text.size()));
    for (const char c : text) U8(static_cast<uint8_t>(c));
    return *this;
  }
  // A reference to another record takes six bytes: the 16-bit type tag, then the 32-bit id.
  Payload& Link(T tag, uint32_t id) { return U16(static_cast<uint16_t>(tag)).U32(id); }
};

// A small whole scene: camera, transformation, material, a channel on the transformation, a director, the tree
// of two containers and the scene record; keys are the ids plus 0x7000.
tools::SceneFileBuilder SmallScene() {
  tools::SceneFileBuilder builder;
  // Derives the cache key from the id, so the two stay in step: id 2001 gets key 0x7000 + 2001 =
  // 30673.
  auto add = [&builder](T type, int32_t id, const Payload& payload) { builder.Add(type, id, id + 0x7000, payload.bytes); };
  add(T::CAMERA_FGL, 2001,
      Payload().Vec3(0, 0, 0).Vec3(0, 0, -10).F32(1.7f).F32(1000).F32(1).F32(45).U32(1).U32(0).U32(11));
  add(T::TRANSFORMATION_FGL, 2002, Payload().Vec3(0, 0, 0).Vec3(0, 0, 0).Vec3(1, 1, 1).Vec3(0, 0, 0));
  add(T::MATERIAL_F, 2003, Payload().Vec3(1, 0, 0).Vec3(0.2f, 0.2f, 0.2f).Vec3(0, 0, 0).Vec3(1, 1, 1).F32(1).F32(20));
  // The ids inside the payloads are plain numbers that must match the ids given to add: 2002 here
  // is the transformation above, and the director below names this channel as 2004. Renumbering a
  // record means changing both places.
  add(T::FLOATCHANNEL, 2004,
      Payload().U32(3).U32(2).F32(1).F32(0).F32(1).U32(1).U8(0).U32(1).U8(0).U32(2002).U32(1).U32(24).Vec3(0, 0, 0).Vec3(
          10, 20, 30));
  add(T::DIRECTOR_F2, 2005,
      Payload().U32(1).U32(2004).U32(0).U8(1).U8(1).U32(1).Text("half").F32(0.5f).U32(0).F32(0).U32(0).Text("Main").U32(
          0).U32(0).U32(0).U32(0));
  Payload tree;
  // The inner container, 11, is written before container 10, which links to it as its child. Each
  // container closes with its own end tag, and one more tag closes the tree.
  tree.U16(static_cast<uint16_t>(T::CONTAINER))
      .U32(11)
      .U32(11)
      .Link(T::TRANSFORMATION_FGL, 2002)
      .Link(T::MATERIAL_F, 2003)
      .U16(static_cast<uint16_t>(T::CONTAINER_END));
  tree.U16(static_cast<uint16_t>(T::CONTAINER))
      .U32(10)
      .U32(10)
      .Link(T::CHILD_CONTAINER, 11)
      .U16(static_cast<uint16_t>(T::CONTAINER_END))
      .U16(static_cast<uint16_t>(T::SCENETREE_END));
  add(T::SCENETREE_START, 2006, tree);
  // This record ties the others together by id: tree 2006, root container 10, camera 2001 and
  // director 2005. It is added after all of them.
  add(T::SCENE, 2000,
      Payload().Link(T::SCENETREE_START, 2006).Link(T::ROOT_CONTAINER, 10).Link(T::CAMERA_FGL, 2001).Link(T::DIRECTOR_F, 2005));
  return builder;
}

void SceneSeeds() {
  tools::SceneFileBuilder scene = SmallScene();
  Seed("scene_import", "plain.jex", scene.Build().bytes);
  // Only the chunking changes between the two builds, so plain.jex and chunked.jex are made from
  // the same records.
  scene.chunking = tools::ChunkOptions{{64}, tools::ChunkMode::Auto, {}};
  const tools::SceneFile chunked = scene.Build();
  Seed("scene_import", "chunked.jex", chunked.bytes);

  const std::vector<uint8_t> clip(300, 0x5A);
  tools::SceneFileBuilder archive;
  archive.Add(T::ARCHIVE, 0, 3000, tools::ArchivePayload("clip.dav", clip));
  // The clip record names the same "clip.dav" as the archive record before it, so the file carries
  // the data its clip refers to.
  archive.Add(T::VDOCLIP, 3001, 3001, Payload().Text("clip.dav").bytes);
  Seed("scene_import", "archive.jex", archive.Build().bytes);
  archive.chunking = tools::ChunkOptions{{128}, tools::ChunkMode::Compressed, {}};
  Seed("scene_import", "archive-chunked.jex", archive.Build().bytes);

  // The chunk reader's input: a piece plan byte, then the stream of the chunked files.
  for (uint8_t plan : {0, 37}) {
    // Plan 0 goes with the chunked scene and plan 37 with the archive, whose builder is still set
    // to compressed chunks from the step above. The plan value also names the seed.
    std::vector<uint8_t> stream{plan};
    const std::vector<uint8_t>& file = plan == 0 ? chunked.bytes : archive.Build().bytes;
    // Drops the file header at the front and the checksum at the end, leaving just the stream
    // between them. The iterator arithmetic needs a file at least as long as those two together.
    stream.insert(stream.end(), file.begin() + tools::kSceneHeaderSize, file.end() - tools::kCrcSize);
    Seed("chunk_reader", "stream" + std::to_string(plan) + ".bin", stream);
  }
}

void IndexSeeds() {
  for (auto form : {tools::IndexForm::Plain, tools::IndexForm::Jexx, tools::IndexForm::Jeax}) {
    tools::IndexFileBuilder index;
    index.form = form;
    index.rootObjectId = 2000;
    // The index target's store holds key 0x100, so the root counts as cached there; the narrow
    // index below has root key 0x999, which that store lacks.
    index.rootCacheKey = 0x100;
    // The target's store holds keys 1 to 8. Entries 5 and 10 repeat key 3, while 9, 11 and 12 have
    // keys it lacks, so one list mixes cached, missing and duplicate keys.
    for (uint32_t i = 1; i <= 12; ++i) index.Add(2000 + i, i % 5 == 0 ? 3 : i);
    const char* name = form == tools::IndexForm::Plain ? "plain.idx" : form == tools::IndexForm::Jexx ? "jexx.idx" : "jeax.idx";
    Seed("index_file", name, index.Build().bytes);
  }
  tools::IndexFileBuilder narrow;
  // Two-byte ids, so the ids here must stay below 65536; they run from 1 to 6. Their keys, 21 to
  // 26, are all missing from the target's store.
  narrow.idWidth = 2;
  narrow.rootCacheKey = 0x999;
  for (uint32_t i = 1; i <= 6; ++i) narrow.Add(i, 20 + i);
  Seed("index_file", "narrow.idx", narrow.Build().bytes);
}

void StoreSeeds() {
  // The store is built inside the temporary machine root, not the output folder, so its working
  // files go when the process ends and only the trimmed copy is kept as a seed.
  const std::string folder = pomly_fuzz::DataFile("seedstore/");
  std::filesystem::create_directories(folder);
  CacheStoreLimits limits;
  limits.initialSize = 4096;
  limits.maxSize = 8192;
  limits.deleteRetryMs = 0;
  std::vector<uint8_t> bytes;
  {
    CacheManager store(folder, limits);
    store.Open();
    // The largest write below is 40 * 6 = 240 bytes, exactly this array. More keys or longer
    // entries need a bigger array, or Write is given a length past its end.
    const uint8_t payload[240] = {7};
    for (uint32_t key = 1; key <= 6; ++key) store.Write(key * 17, T::MATERIAL_F, payload, 40 * key);
    JEX_TokenType type{};
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> fetched;
    // 34 is the second key written (2 * 17). The fetch comes before the flush, so whatever a read
    // changes in the store can reach the saved bytes too.
    store.Fetch(34, type, length, fetched);
    // The file is read back while the store is still open, so pending data has to be flushed
    // first. The bytes are kept in a variable outside this block because the store goes away at
    // its end.
    store.Flush();
    bytes = pomly_fuzz::ReadFileBytes(store.StorePath());
  }
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  // The run of zeros at the end has been cut off to keep the seed short. Zeros that belonged to
  // the last stored data go with it.
  Seed("cache_store", "six-entries.tqc", bytes);
}

std::string PlaylistText(bool loop) {
  tools::PlaylistContent content;
  content.duration = "20";
  // Without looping the field is empty text, not "false".
  content.loop = loop ? "true" : "";
  content.scenes = {{"a", "http://host/a.jex"}, {"b", "http://host/b.jex"}};
  content.videos = {{"v1", "rtsp://cam/1"}};
  // Track 1 has two intervals that meet at 5, a gap from 9 to 12 and scene "a" used twice; track 2
  // overlaps it from 2 to 4. The last interval ends at 18, short of the duration of 20.
  content.tracks = {{"1", {{"0", "5", "a"}, {"5", "9", "b"}, {"12", "18", "a"}}}, {"2", {{"2", "4", "b"}}}};
  content.videoInputs = {{"1", {{"0", "8", "v1"}, {"10", "15", "v1"}}}};
  return tools::WritePlaylistText(tools::BuildPlaylist(content));
}

std::vector<uint8_t> Utf16Le(const std::string& ascii) {
  // Starts with the byte order mark FF FE. Each character then becomes one unit with a zero high
  // byte, which is right for ASCII only: the bytes of a UTF-8 sequence would turn into separate
  // characters.
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char c : ascii) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// Font records of DejaVu Sans, sound and with each damage the font layer must survive.
void FontSeeds() {
  // The damage flags are set by position, so each row depends on the field order of
  // FontRecordDamage: the first row sets none and every other row sets exactly one.
  const struct {
    const char* name;
    FontRecordDamage damage;
  } records[] = {{"dejavu.bin", {}},
                 {"no-on-curve-point.bin", {true, false, false, false}},
                 {"huge-outline.bin", {false, true, false, false}},
                 {"scale-0.bin", {false, false, true, false}},
                 {"missing-glyph.bin", {false, false, false, true}}};
  for (const auto& record : records) {
    // A new record for every row, so one row's damage cannot carry over to the next.
    FontRecordData data;
    // When the font cannot be read, the seed is left out without a message and the run still
    // succeeds; only the printed count shows it.
    if (ReadFontRecord(kDejaVuSansPath, u"Ag@ ", 24, record.damage, data)) {
      Seed("font_glyphs", record.name, WriteFontRecord(data));
    }
  }
}

// Little-endian appends for the layout seeds.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  // Shifts by 0, 8, 16 and 24 put the low byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(out, bits);
}
void PutSection(std::vector<uint8_t>& out, const std::vector<uint8_t>& section) {
  // A 32-bit length, then the bytes. An empty section is four zero bytes.
  PutU32(out, static_cast<uint32_t>(section.size()));
  out.insert(out.end(), section.begin(), section.end());
}

// One effect record of each kind: the common header (progress, timing, order, ease, window, core, seed, the two
// skip bytes), then the effect's own values; the arrangement has its own layout with its saved arrays.
std::vector<uint8_t> EffectRecord(int kind, int order) {
  std::vector<uint8_t> r;
  // Kind 7, the arrangement, returns early with its own layout. Beyond this test the kind changes
  // nothing, so for one order the records of all other kinds are the same bytes.
  if (kind == 7) {
    const float values[] = {10.0f, 100.0f, 0.0f, 40.0f, 50.0f, 2.0f, 30.0f, 0.0f, 0.1f};
    PutF32(r, values[0]);
    PutF32(r, values[1]);
    PutU32(r, order % 2);  // shape: circle or wave
    for (int i = 3; i < 9; ++i) PutF32(r, values[i]);
    PutU32(r, 1);  // measured width
    PutU32(r, 0);  // direction
    PutF32(r, 5.0f);
    PutU32(r, 1);  // follow the curve
    // This is a length in bytes, not a count: two floats of four bytes each follow. Adding a
    // position means raising it by 4.
    PutU32(r, 8);  // two saved positions: shorter than the text
    PutF32(r, 0.0f);
    PutF32(r, 10.0f);
    PutU32(r, 0);
    for (int i = 0; i < 3; ++i) PutF32(r, 1.0f);
    return r;
  }
  PutF32(r, 50.0f);
  // The order argument also picks the timing and the ease. The orders in use, 0, 2, 4 and 5, give
  // timings 0, 2, 1 and 2, and eases 0, 0, 0 and 1.
  PutU32(r, static_cast<uint32_t>(order % 3));
  PutU32(r, static_cast<uint32_t>(order));
  PutU32(r, static_cast<uint32_t>(order % 2));
  PutF32(r, 2.0f);
  PutF32(r, 50.0f);
  PutU32(r, 7);
  r.push_back(static_cast<uint8_t>(order % 2));
  r.push_back(0);
  for (int i = 0; i < 4; ++i) PutU32(r, static_cast<uint32_t>(i == 0 ? 6 : 1));  // axes, uniform flag
  for (int i = 0; i < 16; ++i) PutF32(r, 0.5f + 0.25f * static_cast<float>(i));
  return r;
}

// Live texts for the layout target: a DejaVu record, a text with blanks and newlines, layout values and effects.
void TextLayoutSeeds() {
  FontRecordData data;
  // All four cases share this one record, so without the font no layout seed is written, and again
  // no message appears.
  if (!ReadFontRecord(kDejaVuSansPath, u"Ag@ x", 24, {}, data)) return;
  const std::vector<uint8_t> font = WriteFontRecord(data);
  const struct {
    const char* name;
    uint32_t lineAlignment, blockAlignment;
    uint8_t flags;
    int order;
  } cases[] = {{"left-polygon.bin", 1, 4, 0x04, 0},
               {"right-wrapped-texture.bin", 2, 5, 0x0E, 2},
               {"centre-rtl.bin", 3, 3, 0x07, 4},
               {"wave-arrange.bin", 1, 0, 0x00, 5}};
  for (const auto& c : cases) {
    // The parts go in a fixed order: font section, text section, seven floats, the two alignments,
    // one flags byte, then the effects.
    std::vector<uint8_t> seed;
    PutSection(seed, font);
    std::vector<uint8_t> text;
    for (char16_t ch : std::u16string(u"Ag @x\nx  A\ng")) {
      // Two bytes for each UTF-16 unit, low byte first. The 12 characters make a section of 24
      // bytes.
      text.push_back(static_cast<uint8_t>(ch));
      text.push_back(static_cast<uint8_t>(ch >> 8));
    }
    PutSection(seed, text);
    for (float v : {1.0f, 30.0f, 4.0f, 60.0f, 90.0f, 2.0f, 0.5f}) PutF32(seed, v);
    PutU32(seed, c.lineAlignment);
    PutU32(seed, c.blockAlignment);
    seed.push_back(c.flags);
    // Every seed holds all eleven kinds, each as a kind byte and a sized section, and all of them
    // use the case's one order value.
    for (int kind = 0; kind < 11; ++kind) {
      seed.push_back(static_cast<uint8_t>(kind));
      PutSection(seed, EffectRecord(kind, c.order));
    }
    Seed("text_layout", c.name, seed);
  }
}

void XmlSeeds() {
  Seed("playlist", "playlist.xml", PlaylistText(false));
  Seed("playlist", "looping.xml", PlaylistText(true));
  Seed("xml_utf8", "playlist.xml", PlaylistText(false));
  // Packs many forms into one short text: an attribute without a value, a named entity, a numeric
  // character reference, a CDATA section and a comment.
  Seed("xml_utf8", "profile.xml",
       "<?xml version=\"1.0\"?>\n<Profile a=\"1\" b>\n  <Item>t&amp;x &#x263A;</Item>\n  <![CDATA[<raw>]]>\n"
       "  <!-- note -->\n</Profile>\n");
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<content version=\"2\">\n  <file name=\"a.dll\" key=\"0f\"/>\n"
      "  <reg path=\"Software\\Ondel\">v&lt;1&gt;</reg>\n</content>\n";
  Seed("xml_utf16", "content.xml", Utf16Le(content));
  // The same text with one byte per character, so its declaration still says utf-16 while the
  // bytes do not.
  Seed("xml_utf16", "content-utf8.xml", content);
}

void HttpSeeds() {
  // The five answers end their bodies in different ways. Here the length of 5 matches "hello"; the
  // next one has a chunk extension, a zero chunk and a trailer.
  Seed("http_response", "length.txt", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: x\r\n\r\nhello");
  Seed("http_response", "chunked.txt",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nTrailer: t\r\n\r\n");
  // Gives neither a length nor chunks, so the body ends only when the peer closes, as it does
  // after each answer.
  Seed("http_response", "close.txt", "HTTP/1.0 200 OK\r\n\r\nbody until close");
  Seed("http_response", "redirect.txt", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/b.jex\r\n\r\n");
  Seed("http_response", "missing.txt", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

// DAV video streams from the test encoder, in the target's layout: configuration byte, size, length-prefixed units.
void NetworkClientSeeds() {
  // More lines than the command queues take: the first holds its pipe, the rest wait behind it until refused.
  std::string flood = "\x10[sid]S81[uid]U81[/][cmd]";
  // The number of lines must stay above the queues' bound, or this seed no longer reaches the
  // refusal. At 9 bytes a line they add 37800 bytes.
  for (int i = 0; i < 4200; ++i) flood += "wait|6|9;";
  Seed("cmd_frames", "past-the-queue-bound.txt", flood + "[/]");
  // Covers an empty command between two semicolons, junk between frames, a frame opened inside
  // another one, and a last frame that is never closed.
  Seed("cmd_frames", "greeting-and-frames.txt",
       std::string(1, '\x01') + "[sid]S1[uid]U1[/][cmd]one;;two;[/]junk[/][cmd]three[cmd]x[/][cmd]open");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n\r\n";
  const std::string env12 = "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                            "xmlns:w=\"http://session.pomly.invalid/\" "
                            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><env:Body>";
  const std::string end = "</env:Body></env:Envelope>";
  // The first byte differs with the kind of answer: 0 here, then 1 and 3, and 4 and 5 for the
  // collector. It is made with std::string(1, '\0') because a literal beginning with a zero would
  // convert to an empty string.
  Seed("soap_answer", "login.txt",
       std::string(1, '\0') + head + env12 + "<w:LoginResponse><w:LoginResult><w:ErrorCode>0</w:ErrorCode>"
       "<w:CommandServer><w:ExternalIP>127.0.0.1</w:ExternalIP><w:Port>4000</w:Port></w:CommandServer>"
       "<w:Channels><w:int>1</w:int><w:int>2</w:int></w:Channels><w:GroupID>a_b</w:GroupID>"
       "<w:KeepAlive>30000</w:KeepAlive></w:LoginResult></w:LoginResponse>" + end);
  Seed("soap_answer", "register.txt",
       std::string(1, '\1') + head + env12 + "<w:RegisterResponse><w:RegisterResult><w:RegisterResult>"
       "<w:ChannelID>1</w:ChannelID><w:ErrorCode>0</w:ErrorCode></w:RegisterResult>"
       "<w:RegisterResult xsi:nil=\"true\"/></w:RegisterResult></w:RegisterResponse>" + end);
  Seed("soap_answer", "profile.txt",
       std::string(1, '\3') + head + env12 + "<w:UpdateProfileResponse><w:UpdateProfileResult>x"
       "</w:UpdateProfileResult></w:UpdateProfileResponse>" + end);
  // A station's whole session: log-in, registration, profile and unregistration answers, cut at form feeds, then
  // what the command server sends. "{port}" is the target's command server.
  const auto login = [&](const std::string& result) {
    return head + env12 + "<w:LoginResponse><w:LoginResult>" + result + "</w:LoginResult></w:LoginResponse>" + end;
  };
  const std::string server = "<w:CommandServer><w:ExternalIP>127.0.0.1</w:ExternalIP><w:Port>{port}</w:Port>"
                             "<w:SendingPort>9</w:SendingPort><w:Active>true</w:Active></w:CommandServer>";
  // Leaves KeepAlive out so that the callers can append their own, or none at all.
  const std::string accepted = "<w:ErrorCode>0</w:ErrorCode>" + server +
                               "<w:Channels><w:int>1</w:int><w:int>3</w:int><w:int>-4</w:int></w:Channels>"
                               "<w:GroupID>grp_7</w:GroupID>";
  // One result of each sort: channel 3 accepted, channel 1 refused with code 5, channel 81
  // accepted though the log-in did not list it, and a nil entry.
  const std::string registered =
      head + env12 + "<w:RegisterResponse><w:RegisterResult><w:RegisterResult><w:ChannelID>3</w:ChannelID>"
      "<w:Variable>a:1$b%3Ac:2</w:Variable><w:ErrorCode>0</w:ErrorCode></w:RegisterResult><w:RegisterResult>"
      "<w:ChannelID>1</w:ChannelID><w:ErrorCode>5</w:ErrorCode></w:RegisterResult><w:RegisterResult>"
      "<w:ChannelID>81</w:ChannelID><w:Variable>x:y</w:Variable><w:ErrorCode>0</w:ErrorCode></w:RegisterResult>"
      "<w:RegisterResult xsi:nil=\"true\"/></w:RegisterResult></w:RegisterResponse>" + end;
  const std::string profiled = head + env12 + "<w:UpdateProfileResponse><w:UpdateProfileResult>new"
                               "</w:UpdateProfileResult></w:UpdateProfileResponse>" + end;
  const std::string unregistered = head + env12 + "<w:UnregisterResponse><w:UnregisterResult><w:UnregisterResult>"
                                   "<w:ChannelID>3</w:ChannelID><w:ErrorCode>0</w:ErrorCode></w:UnregisterResult>"
                                   "</w:UnregisterResult></w:UnregisterResponse>" + end;
  const std::string greeting = "[sid]S81[uid]U81[/][cmd]setvar|3|81|3|g:1;srvcmd|4|81|3|hi[/]";
  const auto session = [&](const std::string& loginAnswer) {
    // The target tells the parts apart by position alone, so an answer that is left out still
    // needs its form feed.
    return loginAnswer + "\f" + registered + "\f" + profiled + "\f" + unregistered + "\f" + greeting;
  };
  // This seed and the next two differ only in KeepAlive: a fraction, a number too large for a
  // 64-bit integer, and a value that is no number.
  Seed("station_session", "whole-session.txt", session(login(accepted + "<w:KeepAlive>30000.7</w:KeepAlive>")));
  Seed("station_session", "keep-alive-past-the-range.txt", session(login(accepted + "<w:KeepAlive>1e300</w:KeepAlive>")));
  Seed("station_session", "keep-alive-nan.txt", session(login(accepted + "<w:KeepAlive>NaN</w:KeepAlive>")));
  Seed("station_session", "no-server-no-channels.txt",
       session(login("<w:ErrorCode>0</w:ErrorCode><w:KeepAlive>-5</w:KeepAlive>")));
  Seed("station_session", "server-without-host.txt",
       session(login("<w:ErrorCode>0</w:ErrorCode><w:CommandServer><w:Port>{port}</w:Port></w:CommandServer>"
                     "<w:Channels><w:int>3</w:int></w:Channels>")));
  // The three form feeds in a row stand for empty profile and unregistration answers, which keeps
  // the greeting in fifth place. It has no [sid] at all; the next seed has one with nothing after
  // it.
  Seed("station_session", "greeting-without-session.txt",
       login(accepted) + "\f" + registered + "\f\f\f[uid]U[/]");
  Seed("station_session", "empty-session.txt", login(accepted) + "\f" + registered + "\f\f\f[sid][uid]U[/]");
  // Channel texts read as station numbers are: signs, spaces, values past 32 and 64 bits, no digits.
  std::string texts = head + env12 + "<w:RegisterResponse><w:RegisterResult>";
  // -4294967297 would become -1 if cut to 32 bits, and 4294967296 would become 0. The value of 23
  // nines does not fit 64 bits either.
  for (const char* channel : {"-3", "-4294967297", "4294967296", "99999999999999999999999", " \t+3", "x", ""}) {
    texts += std::string("<w:RegisterResult><w:ChannelID>") + channel +
             "</w:ChannelID><w:Variable>v:1</w:Variable><w:ErrorCode>0</w:ErrorCode></w:RegisterResult>";
  }
  texts += "</w:RegisterResult></w:RegisterResponse>" + end;
  Seed("station_session", "channel-texts.txt", login(accepted) + "\f" + texts);
  Seed("station_session", "server-without-channels.txt",
       login("<w:ErrorCode>0</w:ErrorCode>" + server) + "\f" + registered);
  // Each refusal still carries a usable server, so only the error code tells it from an accepted
  // log-in.
  for (const char* code : {"1", "2", "3", "99", "-1", "7"}) {
    Seed("station_session", std::string("refused-") + code + ".txt",
         login(std::string("<w:ErrorCode>") + code + "</w:ErrorCode><w:Description>no</w:Description>" + server));
  }
  Seed("station_session", "soap-fault.txt",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/soap+xml\r\n\r\n" + env12 +
       "<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code></env:Fault>" + end);
  // The log-in succeeds; the registration then gets a 500 and the profile update a 404, both with
  // empty bodies.
  Seed("station_session", "register-fault.txt",
       login(accepted) + "\fHTTP/1.1 500 Internal Server Error\r\n\r\n\fHTTP/1.1 404 Not Found\r\n\r\n");
  const std::string env11 = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "xmlns:o=\"http://collector.pomly.invalid/operations\"><SOAP-ENV:Body>";
  const std::string end11 = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  Seed("soap_answer", "collector-register.txt",
       std::string(1, '\4') + head + env11 + "<o:RegisterResponse><return><error_code>0</error_code>"
       "<seq_no>41</seq_no></return></o:RegisterResponse>" + end11);
  Seed("soap_answer", "collector-fault.txt",
       std::string(1, '\5') + "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n" + env11 +
       "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>no</faultstring></SOAP-ENV:Fault>" +
       end11);
}

void DavVideoSeeds() {
  struct Stream {
    const char* name;
    // The byte has to agree with the flags beside it: across these rows 0x01 goes with interlaced,
    // 0x02 with kind B and 0x40 with the wide quantiser, so "fields-b" is 0x03.
    uint8_t config;
    bool interlaced, kindB, wide;
  } streams[] = {{"kind-a.dav", 0x00, false, false, false},
                 {"kind-b.dav", 0x02, false, true, false},
                 {"fields-b.dav", 0x03, true, true, false},
                 {"wide-a.dav", 0x40, false, false, true}};
  for (const Stream& s : streams) {
    davenc::DavEncoderConfig c;
    c.width = 48;
    c.height = 32;
    c.interlaced = s.interlaced;
    c.kindA = !s.kindB;
    c.wideQuantiser = s.wide;
    davenc::DavVideoEncoder enc(c);
    // The two bytes after the configuration give the size, so they change together with the width
    // and height set above.
    std::vector<uint8_t> bytes = {s.config, 2, 1};
    for (int t = 0; t < 3; ++t) {
      davenc::DavFrame f;
      f.Allocate(enc.CodedWidth(), enc.CodedFrameHeight(), false);
      // The pattern moves by 3 with every frame, so successive pictures differ and the predicted
      // ones have something to code.
      for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = static_cast<uint8_t>((i * 7 + t * 3) & 0xFF);
      davenc::DavPictureOptions o;
      // Only the first picture stands alone. The later ones build on it, so the units must keep
      // their order.
      o.intra = t == 0;
      const std::vector<uint8_t> unit = enc.Encode(f, o);
      // A 16-bit length, low byte first: a unit of 300 bytes gets 2C 01. Units must stay below
      // 65536 bytes.
      bytes.push_back(static_cast<uint8_t>(unit.size()));
      bytes.push_back(static_cast<uint8_t>(unit.size() >> 8));
      bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    Seed("dav_video", s.name, bytes);
  }
}

// DAV files: video with stereo or mono audio, stream information, filler and auxiliary units, both field widths.
void DavFileSeeds() {
  struct File {
    const char* name;
    int channels;
    uint32_t rate;
    bool longFields;
  } files[] = {{"stereo.dav", 2, 44100, false}, {"mono-long.dav", 1, 8000, true}};
  for (const File& f : files) {
    davenc::DavEncoderConfig c;
    c.width = 32;
    c.height = 32;
    davenc::DavVideoEncoder video(c);
    davenc::DazozEncoderConfig ac;
    ac.channels = f.channels;
    ac.sampleRate = f.rate;
    ac.bitRate = 512;
    davenc::DazozEncoder audio(ac);
    davenc::DavFileWriter w;
    // The stream records go in before any unit is added, and the codec data comes from the same
    // encoders that make the units below.
    w.AddAuxRecord({1, 2, 3});
    w.AddVideoRecord(video.CodecData());
    w.AddAudioRecord(audio.CodecData());
    w.AddInfoRecord(davenc::DavInfoRecord{});
    // One frame of silence, with samples for all channels. It is encoded again for every audio
    // frame.
    std::vector<int16_t> pcm(static_cast<size_t>(audio.FrameLength() * f.channels), 0);
    for (int t = 0; t < 4; ++t) {
      davenc::DavFrame frame;
      frame.Allocate(32, 32, false);
      for (size_t i = 0; i < frame.y.size(); ++i) frame.y[i] = static_cast<uint8_t>((i * 5 + t * 9) & 0xFF);
      davenc::DavPictureOptions o;
      // Frames 0 and 2 are intra. The same flag goes to AddVideoUnit below, so the unit's mark
      // agrees with its picture.
      o.intra = t % 2 == 0;
      w.AddVideoUnit(static_cast<uint32_t>(t * 40), video.Encode(frame, o), o.intra, f.longFields);
      // Two audio frames share one unit. Braced lists are evaluated left to right, so the
      // encoder's calls happen in stream order.
      w.AddAudioUnit(static_cast<uint32_t>(t * 40), {audio.EncodeFrame(pcm.data()), audio.EncodeFrame(pcm.data())},
                     true, f.longFields);
      w.AddFillerUnit(static_cast<uint32_t>(t * 40), 3);
    }
    w.AddUnit({w.AuxId(), 200, false, false, false, {4, 5}});
    std::vector<uint8_t> bytes = w.Bytes();
    bytes.push_back(3);  // the piece-size byte
    Seed("dav_file", f.name, bytes);
  }
}

// DAZOZ streams: the four format bytes, then frames with a key frame first.
void DazozSeeds() {
  struct Stream {
    const char* name;
    uint8_t config;
    int channels;
    uint32_t rate;
    int bitRate;
  } streams[] = {{"stereo-44k.dz", 0x07, 2, 44100, 1024}, {"mono-8k.dz", 0x00, 1, 8000, 320}};
  for (const Stream& s : streams) {
    davenc::DazozEncoderConfig c;
    c.channels = s.channels;
    c.sampleRate = s.rate;
    c.bitRate = s.bitRate;
    c.keySpacing = 2;
    davenc::DazozEncoder enc(c);
    // The bit rate takes the middle two bytes, low byte first: 1024 is 00 04 and 320 is 40 01. The
    // encoder and these bytes share one table row, so they agree.
    std::vector<uint8_t> bytes = {s.config, static_cast<uint8_t>(s.bitRate), static_cast<uint8_t>(s.bitRate >> 8), 5};
    std::vector<int16_t> pcm(static_cast<size_t>(enc.FrameLength() * s.channels));
    for (int f = 0; f < 3; ++f) {
      // A ramp from -8000 to 7992 that steps by 296 a sample and then wraps. The sum is unsigned,
      // so small values wrap below zero and the cast to 16 bits makes them negative: 0 gives
      // -8000.
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(((i * 37 + f) % 2000) * 8 - 8000);
      const std::vector<uint8_t> frame = enc.EncodeFrame(pcm.data());
      // Frames follow each other with no length before them, unlike the units of the video seeds.
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    Seed("dazoz", s.name, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2, which keeps it apart from the 1 of a failed write.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  // Must come before the seed functions: StoreSeeds builds its store in the data directory that
  // this call makes.
  pomly_fuzz::FreshMachineRoot();
  SceneSeeds();
  IndexSeeds();
  StoreSeeds();
  XmlSeeds();
  FontSeeds();
  TextLayoutSeeds();
  HttpSeeds();
  DavVideoSeeds();
  DavFileSeeds();
  DazozSeeds();
  NetworkClientSeeds();
  // Lets the seed functions of other files write through Seed, so their files get the same
  // folders, the same exit on failure and a place in the count.
  const pomly_fuzz::SeedSink sink = [](const std::string& target, const std::string& name,
                                       const std::vector<uint8_t>& bytes) { Seed(target, name, bytes); };
  pomly_fuzz::ComposedSceneSeeds(sink);
  pomly_fuzz::ReaderSeeds(sink);
  pomly_fuzz::FlowSeeds(sink);
  std::printf("%d seeds written under %s\n", g_written, g_out.c_str());
  return 0;
}
