// Seeds of the readers of images, hive files, signatures, session files, surfaces, update-server answers, URLs,
// scene scripts, component frames, embed parameters, command lines and console command files.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <FreeImage.h>

#include "fuzz/seed_sink.h"
#include "interfaces/engine_server.h"
#include "platform/com/frame.h"
#include "platform/com/hresult.h"
#include "platform/com/wire.h"
#include "platform/surface_layout.h"
#include "update/common/list_signature.h"

namespace pomly_fuzz {

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A 5 x 3 picture saved in the format given at the bit depth given; empty when FreeImage cannot write it so.
std::vector<uint8_t> Picture(FREE_IMAGE_FORMAT format, unsigned bpp, int flags = 0) {
  std::vector<uint8_t> bytes;
  FIBITMAP* bitmap = FreeImage_Allocate(5, 3, 24);
  if (bitmap == nullptr) return bytes;
  for (unsigned y = 0; y < 3; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (unsigned i = 0; i < 15; ++i) line[i] = static_cast<BYTE>(i * 17 + y * 40);
  }
  FIBITMAP* converted = bpp == 8    ? FreeImage_ColorQuantize(bitmap, FIQ_WUQUANT)
                        : bpp == 32 ? FreeImage_ConvertTo32Bits(bitmap)
                                    : FreeImage_Clone(bitmap);
  FreeImage_Unload(bitmap);
  if (converted == nullptr) return bytes;
  FIMEMORY* memory = FreeImage_OpenMemory();
  BYTE* data = nullptr;
  DWORD size = 0;
  if (FreeImage_SaveToMemory(format, converted, memory, flags) && FreeImage_AcquireMemory(memory, &data, &size))
    bytes.assign(data, data + size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(converted);
  return bytes;
}

void ImageSeeds(const SeedSink& seed) {
  const struct {
    const char* name;
    FREE_IMAGE_FORMAT format;
    unsigned bpp;
  } pictures[] = {{"rgb.png", FIF_PNG, 24},   {"rgba.png", FIF_PNG, 32},   {"palette.png", FIF_PNG, 8},
                  {"rgb.jpg", FIF_JPEG, 24},  {"rgb.bmp", FIF_BMP, 24},    {"palette.bmp", FIF_BMP, 8},
                  {"rgba.tga", FIF_TARGA, 32}, {"palette.gif", FIF_GIF, 8}, {"rgb.tif", FIF_TIFF, 24},
                  {"rgb.ppm", FIF_PPM, 24},   {"rgba.ico", FIF_ICO, 32},   {"palette.pcx", FIF_PCX, 8}};
  for (const auto& p : pictures) {
    const std::vector<uint8_t> bytes = Picture(p.format, p.bpp);
    if (!bytes.empty()) seed("image_decode", p.name, bytes);
  }
}

void HiveSeeds(const SeedSink& seed) {
  seed("registry_hive", "every-type.reg",
       Bytes("Windows Registry Editor Version 5.00\n\n"
             "[Software\\Pomly]\n"
             "@=\"default\"\n"
             "\"Name\"=\"a \\\"quoted\\\" \\\\ text\"\n"
             "\"Count\"=dword:0000002a\n"
             "\"Blob\"=hex:01,02,ff,\\\n  10,20\n\n"
             "[Software\\Pomly\\Sub Key]\n"
             "\"Empty\"=\"\"\n"
             "; a comment\n"
             "[-Software\\Removed]\n"
             "[Software\\Pomly%5Cescaped]\n"
             "\"twice\"=dword:1\n"
             "\"twice\"=\"again\"\n"));
  seed("registry_hive", "empty.reg", Bytes("Windows Registry Editor Version 5.00\n"));
}

void SignatureSeeds(const SeedSink& seed) {
  std::string privateKey;
  std::string publicKey;
  update::MakeSigningKeyPair(1024, privateKey, publicKey);
  const std::string signature = update::SignBytes(privateKey, "pomly-keyfile\n");
  seed("list_signature", "valid", Bytes(publicKey + "\n" + signature));
  seed("list_signature", "other-bytes", Bytes(publicKey + "\n" + update::SignBytes(privateKey, "other\n")));
  seed("list_signature", "no-key", Bytes("\n" + signature));
  seed("list_signature", "not-base64", Bytes("@@@@\n" + signature));
}

void SessionSeeds(const SeedSink& seed) {
  // The first byte is the length of the counter file; the message list follows.
  std::string counter = "4096\n";
  seed("session_file", "counter-and-list",
       Bytes(std::string(1, static_cast<char>(counter.size())) + counter + "first message\nSecond Message\n"));
  seed("session_file", "at-the-limit", Bytes("\x0b" "4294967290\n" "unfinished"));
}

void SurfaceSeeds(const SeedSink& seed) {
  namespace layout = platform::surface_layout;
  std::vector<uint8_t> header(64, 0);
  std::memcpy(header.data(), layout::kMagic, 4);
  auto put32 = [&header](size_t at, uint32_t v) { std::memcpy(header.data() + at, &v, 4); };
  auto put64 = [&header](size_t at, uint64_t v) { std::memcpy(header.data() + at, &v, 8); };
  put32(4, layout::kVersion);
  put32(8, static_cast<uint32_t>(platform::kMaxSurfaceDimension));
  put32(12, static_cast<uint32_t>(platform::kMaxSurfaceDimension));
  put64(16, layout::kSlotBytes);
  put64(24, 4);  // frame 2 whole
  put32(32, 64);
  put32(36, 48);
  put32(40, 32);
  put32(44, 16);
  seed("surface_reader", "two-frames", header);
  put64(24, 3);  // frame 2 being written: frame 1 is read
  seed("surface_reader", "writing", header);
}

void HttpGetSeeds(const SeedSink& seed) {
  seed("http_get", "ok", Bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello"));
  seed("http_get", "chunked",
       Bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\n abc\r\n0\r\n\r\n"));
  seed("http_get", "redirect-here", Bytes("HTTP/1.1 302 Found\r\nLocation: /pomly/other.txt\r\nContent-Length: 0\r\n\r\n"));
  seed("http_get", "not-found", Bytes("HTTP/1.0 404 Not Found\r\n\r\nno such list"));
  seed("http_get", "until-close", Bytes("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nbody without length"));
}

void FtpSeeds(const SeedSink& seed) {
  const std::string login = "220 Pomly test server\n331 Password please\n230 Logged in\n257 \"/\" is the folder\n";
  seed("ftp_reply", "epsv-size",
       Bytes(login + "229 x\n200 Binary\n213 11\n150 Opening data connection\n226 Done\n221 Bye\n\nfile bytes\n"));
  seed("ftp_reply", "pasv-size-in-accept",
       Bytes(login + "500 No EPSV\n227 x\n200 Binary\n550 No SIZE\n125 Sending (11 bytes)\n226 Done\n\nfile bytes\n"));
  seed("ftp_reply", "multiline-refused",
       Bytes("220-Welcome\\\n220 Ready\n331 Password\n230-Hello\\\n230 In\n257 \"/\"\n229 x\n200 I\n213 5\n"
             "550 No such file\n"));
  seed("ftp_reply", "login-refused", Bytes("220 Ready\n530 Not logged in\n"));
}

void UrlSeeds(const SeedSink& seed) {
  seed("url_redirect", "relative",
       Bytes("http://host/a/b/c.jex?q=1\n../d/./e.jex?x\nhttp://host/dir/scene.jex\n"
             "HTTP/1.1 302 Found\r\nLocation: ../other/scene.jex\r\n\r\n"));
  seed("url_redirect", "absolute",
       Bytes("http://host:81/a\nHTTP://other/x#frag\nhttp://h/list.idx\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"));
  seed("url_redirect", "scheme-relative", Bytes("http://host/a\n//elsewhere/b c\nfile:///tmp/none.jex\n"));
  seed("url_redirect", "refused", Bytes("ftp://host/a\njavascript:alert(1)\nftp://user@h/x.jex\n"));
}

void ScriptSeeds(const SeedSink& seed) {
  const char* scripts[][2] = {
      {"handlers.lua",
       "function OnLMouseDown(name) pomly_startDirector('Main') pomly_setSceneVariable('picked', name) end\n"
       "function OnMouseEnter() pomly_showTagDirector('intro') end\n"
       "function OnMouseMove() pomly_setVariable('score', 3) pomly_sendMessage('http://a', 'hi') end\n"},
      {"loops.lua", "local t = {} for i = 1, 1000 do t[i] = string.rep('x', i % 7) end x = table.concat(t)"},
      {"sandbox.lua", "local ok = pcall(function() return os.execute('true') end) y = io == nil and load == nil"},
      {"metatable.lua", "setmetatable(_G, {__index = function(t, k) return k end}) z = undefined_name .. 'a'"},
      {"endless.lua", "function OnMouseLeave() while true do end end"},
      // Runs that once escaped their time or crashed the engine: in an error handler, inside one library call
      // (patterns, comparisons, sort, the lexer) and in the matcher's recursion.
      {"escape-error-handler.lua", "function OnLMouseDown() xpcall(error, function() while true do end end) end"},
      {"escape-lazy-pattern.lua", "while true do string.find(('a'):rep(2000), '.-.-.-.-b') end"},
      {"escape-greedy-pattern.lua",
       "function OnLMouseDown() while true do string.find(('a'):rep(30000), ('a*'):rep(30) .. 'b') end end"},
      {"escape-gsub.lua", "local s = ('a'):rep(1048576) while true do s:gsub('a-b', '') end"},
      {"escape-plain-find.lua",
       "while true do string.find(('a'):rep(1048576), ('a'):rep(524288) .. 'b', 1, true) end"},
      {"escape-deep-pattern.lua", "function OnLMouseDown() string.find('x', ('a-'):rep(400000)) end"},
      {"escape-comparison.lua", "local a, b = ('\\0'):rep(1048576), ('\\0'):rep(1048576) while a <= b do end"},
      {"escape-sort.lua",
       "function OnLMouseDown() local t = {} for i = 1, 200 do t[i] = ('\\0'):rep(1048576) end table.sort(t) end"},
      {"escape-lexer.lua", "while true do loadstring((' '):rep(3145728)) end"},
      // Numbers made text one by one, each walking a string-table chain flooded with strings that share its hash.
      {"escape-concat-of-sevens.lua",
       "function OnLMouseDown() table.concat(T) string.format(('%s'):rep(7990), unpack(T, 1, 7990)) end "
       "local rest = 'ngjgfqgachbilvdvbahipfxfbyysarw' FLOOD = {} for k = 1, 12000 do "
       "FLOOD[k] = string.char(math.floor((k - 1) / 256), (k - 1) % 256) .. rest end seven = tostring(7) "
       "local before, i = collectgarbage('count'), 0 repeat i = i + 1 local junk = tostring(i + 0.25) "
       "local now = collectgarbage('count') local grew = now - before > 100 before = now until grew "
       "T = {} for j = 1, 250000 do T[j] = 7 end"},
      // A table's growth re-inserts its keys in one instruction: keys all in one chain, numbers and strings.
      {"escape-table-growth-one-chain.lua",
       "function OnLMouseDown() local T = {} for k = 0, 32767 do T[2 + (65535 * k) * 2^-51] = true end "
       "T[2 + (65535 * 32768) * 2^-51] = true end"},
      {"escape-table-growth-one-hash-strings.lua",
       "function OnLMouseDown() local rest, T = ('r'):rep(27), {} for k = 0, 32767 do "
       "T[string.char(65, k % 256, 65, math.floor(k / 256), 65, 7) .. rest] = true end end"},
      // The memory filled to the last bytes, then engine work that allocates: a number to log as the error, and the
      // string table's shrink at the next run's collection. Unprotected, either ended the process.
      {"memory-full-number-error.lua",
       "function OnLMouseDown() local keep, n = {}, 0 for i = 1, 200000 do keep[i] = false end "
       "local function add(ok, s) if ok then n = n + 1 keep[n] = s end return ok end "
       "for _, size in ipairs({1048576, 65536, 4096, 1024}) do local i = 0 "
       "while n < 199000 and add(pcall(string.rep, string.char(i % 256, i % 199 + 1), size / 2)) do i = i + 1 end end "
       "local a, b = 1, 1 while n < 199990 and add(pcall(string.char, a % 255 + 1, b % 255 + 1, 7)) do "
       "a = a + 1 if a % 255 == 0 then b = b + 1 end end error(1.2345678901234e-300, 0) end"},
      {"memory-full-string-table.lua",
       "function OnLMouseDown() do local t = {} for i = 1, 150000 do t[i] = i .. 's' end end "
       "collectgarbage('collect') KEEP = {} local n = 0 "
       "local function add(ok, s) if ok then n = n + 1 KEEP[n] = s end return ok end "
       "for _, size in ipairs({1048576, 65536, 4096, 1024}) do local i = 0 "
       "while n < 199000 and add(pcall(string.rep, string.char(i % 256, i % 199 + 1), size / 2)) do i = i + 1 end end "
       "local a, b = 1, 1 while n < 199990 and add(pcall(string.char, a % 255 + 1, b % 255 + 1, 7)) do "
       "a = a + 1 if a % 255 == 0 then b = b + 1 end end pcall(collectgarbage, 'collect') end"},
      // A coroutine's thread, which has no error handler while it is not running, made to grow with the heap full.
      {"memory-full-coroutine-resume.lua",
       "local keep, n = {}, 0 local function fill() for _, size in ipairs({1048576, 65536, 4096, 256}) do local i = 0 "
       "while true do i = i + 1 local ok, s = pcall(string.rep, string.char(i % 256, i % 199 + 1), size / 2) "
       "if not ok then break end n = n + 1 keep[n] = s end end end "
       "local function attack(...) local co = coroutine.create(function() end) fill() return coroutine.resume(co, ...) end "
       "function OnLMouseDown() local t = {} for i = 1, 7999 do t[i] = i end attack(unpack(t)) end"}};
  for (const auto& s : scripts) seed("scene_script", s[0], Bytes(s[1]));
}

void Frame(std::vector<uint8_t>& out, platform::FrameKind kind, uint32_t callId, const platform::WireWriter& body) {
  platform::AppendFrame(out, kind, callId, body.Bytes().data(), body.Bytes().size());
}

void ComClientSeeds(const SeedSink& seed) {
  using platform::FrameKind;
  std::vector<uint8_t> bytes;
  platform::WireWriter created;
  created.PutI32(platform::S_OK);
  Frame(bytes, FrameKind::CreateReply, 0, created);
  platform::WireWriter plain;
  plain.PutI32(platform::S_OK);
  plain.PutU8(0);
  Frame(bytes, FrameKind::Reply, 1, plain);
  platform::WireWriter post;
  for (uint32_t v : {7u, 0x400u + 5, 1u, 2u}) post.PutU32(v);
  Frame(bytes, FrameKind::Post, 0, post);
  platform::WireWriter station;
  station.PutI32(platform::S_OK);
  station.PutU8(1);
  station.PutU32(42);
  Frame(bytes, FrameKind::Reply, 2, station);
  platform::WireWriter text;
  text.PutI32(platform::S_OK);
  text.PutU8(1);
  text.PutBstr(u"value", 5, false);
  Frame(bytes, FrameKind::Reply, 3, text);
  Frame(bytes, FrameKind::Reply, 4, plain);
  seed("com_client", "four-calls", bytes);

  // The server's side: the piece-size byte, then a create frame asking for the engine's interface.
  std::vector<uint8_t> create{0};
  platform::WireWriter wanted;
  wanted.PutGuid(EngineServerInterface().iid);
  Frame(create, FrameKind::Create, 0, wanted);
  seed("com_frame", "create-engine", create);

  std::vector<uint8_t> refused;
  platform::WireWriter no;
  no.PutI32(static_cast<int32_t>(0x80004002u));
  Frame(refused, FrameKind::CreateReply, 0, no);
  seed("com_client", "refused", refused);

  // Created, then given up for a newcomer: a reply to no call that says why.
  std::vector<uint8_t> givenUp;
  Frame(givenUp, FrameKind::CreateReply, 0, created);
  platform::WireWriter reason;
  reason.PutI32(static_cast<int32_t>(0x8007000Eu));
  Frame(givenUp, FrameKind::Reply, 0, reason);
  seed("com_client", "given-up", givenUp);
}

// A client of the server end of a component connection: the first byte 1 waits for each answer, 0 sends at once.
// 0x40000010 is the client's window, 0x40000020 one another client holds, 0xC11D0001 the target's window inside
// the client's.
void ComServerSeeds(const SeedSink& seed) {
  using platform::FrameKind;
  using platform::WireWriter;
  constexpr uint32_t client = 0x40000010;
  constexpr uint32_t held = 0x40000020;
  constexpr uint32_t own = 0xC11D0001;
  WireWriter iid;
  iid.PutGuid(EngineServerInterface().iid);
  const auto call = [](std::vector<uint8_t>& out, uint32_t id, uint32_t dispid, std::vector<uint32_t> args,
                       bool modeByte = false) {
    WireWriter body;
    body.PutU32(dispid);
    for (uint32_t value : args) body.PutU32(value);
    if (modeByte) body.PutU8(0);
    Frame(out, FrameKind::Call, id, body);
  };
  const auto post = [](std::vector<uint8_t>& out, uint32_t hwnd, uint32_t message) {
    WireWriter body;
    for (uint32_t value : {hwnd, message, 1u, 0x00050005u}) body.PutU32(value);
    Frame(out, FrameKind::ClientPost, 0, body);
  };
  const auto paced = [](uint8_t first) { return std::vector<uint8_t>{first}; };

  std::vector<uint8_t> session = paced(1);
  Frame(session, FrameKind::Create, 0, iid);
  call(session, 1, 1001, {client, 64, 48}, true);  // RegisterWindow
  post(session, own, 0x0201);                      // a button press for our window
  post(session, own, 0x0100);                      // a key: not input the client may send
  post(session, client, 0x0201);                   // not a window of ours
  post(session, held, 0x0200);
  WireWriter login;  // Login(client window, URL)
  login.PutU32(1002);
  login.PutU32(client);
  const std::u16string url = u"http://127.0.0.1/";
  login.PutBstr(url.data(), static_cast<uint32_t>(url.size()), false);
  Frame(session, FrameKind::Call, 2, login);
  call(session, 3, 1007, {held, 1});              // another client's window
  call(session, 4, 1001, {held, 16, 16}, true);   // binding it
  call(session, 5, 9999, {});                     // no such method
  call(session, 6, 1001, {client});               // arguments that do not decode
  call(session, 7, 1001, {client, 1, 1}, true);   // bound twice
  call(session, 8, 1006, {client});               // unbound once: still bound at the close
  call(session, 9, 1004, {7});
  call(session, 10, 1001, {1, 4, 4}, true);  // no window: no route can be set
  seed("com_server", "session", session);

  std::vector<uint8_t> balanced = paced(1);
  Frame(balanced, FrameKind::Create, 0, iid);
  call(balanced, 1, 1001, {client, 8, 8}, true);
  call(balanced, 2, 1006, {client});
  post(balanced, own, 0x0200);  // unbound again: dropped
  call(balanced, 0, 1004, {7});  // call id 0 breaks the protocol
  seed("com_server", "balanced-then-call-id-0", balanced);

  std::vector<uint8_t> burst = paced(0);
  Frame(burst, FrameKind::Create, 0, iid);
  call(burst, 1, 1004, {1});
  call(burst, 2, 1004, {2});  // a second call before the first answer
  seed("com_server", "calls-without-waiting", burst);

  std::vector<uint8_t> early = paced(1);
  post(early, own, 0x0201);  // a post before the object exists
  seed("com_server", "post-before-create", early);

  std::vector<uint8_t> callFirst = paced(1);
  call(callFirst, 1, 1004, {1});
  seed("com_server", "call-before-create", callFirst);

  std::vector<uint8_t> wrong = paced(1);
  WireWriter other;
  other.PutGuid(platform::GUID{0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}});
  Frame(wrong, FrameKind::Create, 0, other);
  call(wrong, 1, 1004, {1});
  seed("com_server", "unknown-interface-then-call", wrong);

  std::vector<uint8_t> twice = paced(1);
  Frame(twice, FrameKind::Create, 0, iid);
  Frame(twice, FrameKind::Create, 0, iid);
  seed("com_server", "create-twice", twice);

  std::vector<uint8_t> trailing = paced(1);
  WireWriter longer = iid;
  longer.PutU8(7);
  Frame(trailing, FrameKind::Create, 0, longer);
  seed("com_server", "create-with-more", trailing);

  std::vector<uint8_t> server = paced(1);
  Frame(server, FrameKind::Create, 0, iid);
  WireWriter reply;
  reply.PutI32(0);
  Frame(server, FrameKind::Reply, 1, reply);  // a frame only a server sends
  seed("com_server", "server-frame", server);
}

void EmbedSeeds(const SeedSink& seed) {
  seed("embed_parameters", "full", Bytes("type=application/x-pomly\nfile=scenes/intro.jex\nserver=127.0.0.1:8500\n"
                                         "channel=3\nwidth=640\nheight=480\n"));
  seed("embed_parameters", "repeated", Bytes("channel=1\nchannel=4294967296\nwidth=-5\nheight\nfile=\xc3\xa9t\xc3\xa9.jex"));
}

// Lines of every command the general queue runs, naming the rig's channel 3, layer 0 and instance 2304 (0x900);
// the station field is the server's own whatever it says.
void CommandSeeds(const SeedSink& seed) {
  const char* directors =
      "start|1|81|3|0|Main\nshow|1|81|3|0|Main|0.25\nsetreverse|1|81|3|0|_|1\nshowtag|1|81|3|0|Main|hit\n"
      "playtotag|1|81|3|0|Main|end\nplaytotime|1|81|3|0|Side|0.4\nsettagcb|1|81|3|0|Main|hit|new data\n"
      "stop|1|81|3|0|*\nreset|1|81|3|0|_\ncontinue|1|81|3|0|Main\nstart|1|81|3|7|Main\n";
  const char* byId =
      "start_id|2|2304|Side\nshow_id|2|2304|Main|0.1\nsetreverse_id|2|2304|Main|0\nshowtag_id|2|2304|Main|hit\n"
      "playtotag_id|2|2304|_|end\nplaytotime_id|2|2304|Main|0.3\nsettagcb_id|2|2304|Main|end|x\n"
      "stop_id|2|2304|Main\nreset_id|2|2304|Side\ncontinue_id|2|2304|Main\nstart_id|2|99|Main\n";
  const char* lists =
      "setvar|3|81|3|a:1$b%3Ac:2\nsetvar|3|81|3|::lead:v:alone\nsetvar|3|81|3|p%41:q%2:%:%zz\n"
      "setcontrol|3|81|3|0|caption:hello%20world\nsetcontrol_id|3|2304|caption:%E2%82%AC:other:x\n"
      "setcontrol|3|81|3|0|caption\n";
  const char* posted =
      "srvcmd|4|81|3|go%7Cnow%20please\npublish|4|81|3|0|http://host/page|a%3Db%26c\nsrvcmd|4|81|9|elsewhere\n"
      "publish|4|81|3|0||%\nsrvcmd|4|81|3|%41%4\n";
  const char* indicators =
      "setdownloading|5|81|2304|bar|Loading|%d%%\nsetdownloading_id|5|30464|2304|bar|Loading|x|1\n"
      "setstreaming|5|81|2304|a|b\nsetstreaming_id|5|30464|2304|a|b|1\nsetdownloading_id|5|30464|0|||0\n";
  const char* playables =
      "plo_start|6|2304\nplo_show|6|2304|0.5\nplo_reverse|6|2304|1\nplo_stop|6|2304\nplo_continue|6|2304\n"
      "plo_reset|6|2304\npl_next|6|2304|1\npl_previous|6|2304|2\nwait|6|0.001\ntakein_inst|6|81|3|1|2304\n"
      "unload_id|6|2304\nclear|9\ninfo\nwinfo\nplist\n";
  const struct {
    const char* name;
    const char* lines;
  } files[] = {{"directors", directors}, {"directors-by-id", byId}, {"lists", lists},
               {"posted-texts", posted}, {"indicators", indicators}, {"playables", playables}};
  for (const auto& file : files) {
    seed("command_executors", file.name, Bytes(file.lines));
    // The same lines as a command server sends them: after the greeting, one frame, lines cut at ";".
    std::string frame = std::string(1, '\x02') + "[sid]S81[uid]U81[/][cmd]" + file.lines + "[/]";
    std::replace(frame.begin(), frame.end(), '\n', ';');
    seed("cmd_frames", std::string("lines-") + file.name, Bytes(frame));
  }
  // Lists and texts past their bounds: a list refused whole, a pair or a text beyond the decoded bound.
  const std::string past(2100, 'v');
  const std::string whole(4200, 'x');
  seed("command_executors", "past-the-bounds",
       Bytes("setvar|3|81|3|" + whole + "\nsetvar|3|81|3|a:" + past + ":b:1\nsrvcmd|4|81|3|" + past +
             "\npublish|4|81|3|0|http://host/|" + past + "\nsetcontrol|3|81|3|0|caption:" + past +
             "\nsetcontrol_id|3|2304|" + whole + "\n"));

  // Command files of the console's replay: words, one command line each, from the replay's station 1.
  seed("console_file", "one-pass",
       Bytes("start|1|1|3|0|Main\n  setvar|1|1|3|a:1\tsrvcmd|1|1|3|hi%20there\n\\skipped\r\n"
             "setcontrol_id|1|2304|caption:x\n-\nstop|1|1|3|0|Main\n"));
  seed("console_file", "long-word", Bytes("setvar|1|1|3|name:" + std::string(5000, 'v') + "\nstart_id|1|2304|Main"));
  seed("console_file", "empty", Bytes(""));
}

}  // namespace

void ReaderSeeds(const SeedSink& seed) {
  ImageSeeds(seed);
  HiveSeeds(seed);
  SignatureSeeds(seed);
  SessionSeeds(seed);
  SurfaceSeeds(seed);
  HttpGetSeeds(seed);
  FtpSeeds(seed);
  UrlSeeds(seed);
  ScriptSeeds(seed);
  ComClientSeeds(seed);
  ComServerSeeds(seed);
  EmbedSeeds(seed);
  CommandSeeds(seed);
}

}  // namespace pomly_fuzz
