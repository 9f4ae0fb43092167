// Seeds of the targets that follow outside input past its reader: page calls into the engine object, update
// servers as the update steps fetch them, FTP fetches through the file loader, class ids in registry text, and index and scene files for the import queue.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/seed_sink.h"
#include "plugins/common/page_methods.h"
#include "scene/token_types.h"
#include "tools/index_file_writer.h"
#include "tools/scene_composer.h"
#include "tools/update_server_builder.h"
#include "update/common/file_key.h"

namespace pomly_fuzz {

namespace {

// Copies by length, so zero bytes inside scene or index content survive and no terminator is
// added.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The files of a built update server as sections, then the install folder's files ("installed/NAME").
std::string ServerSections(pomly_tools::UpdateServerDefinition definition, const std::string& flags,
                           const std::vector<std::pair<std::string, std::string>>& installed = {}) {
  // The definition is taken by value, so this replaces whatever key constant the caller left
  // without touching the caller's copy, which is often changed and reused for a further seed.
  definition.keyConstant = update::kBuiltInKeyConstant;
  const std::string folder = DataFile("seed-server");
  std::error_code ignored;
  // The loop below takes every entry of this folder, so what the previous seed built there has to
  // go first, or its files would turn up as sections of this one.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
  // The flags have the first line to themselves even when they are empty; the seed then opens with
  // a blank line and the sections still start on the second.
  std::string out = flags + "\n";
  // When the build fails, the seed is the flags line alone: the installed sections are left out as
  // well.
  if (!pomly_tools::BuildUpdateServer(definition, folder)) return out;
  // The order of a directory listing is unspecified, so the order of these sections may differ
  // between file systems, while their contents do not.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
    // The line break after the bytes is added whether or not the file ends in one, so that the
    // next "@@ " header begins a line of its own.
    out += "@@ " + entry.path().filename().string() + "\n" + std::string(bytes.begin(), bytes.end()) + "\n";
  }
  // Unlike the server's files, which go by bare file name, these keep the folder part of the name:
  // "doc/gone.txt" becomes the section "installed/doc/gone.txt".
  for (const auto& [name, bytes] : installed) out += "@@ installed/" + name + "\n" + bytes + "\n";
  return out;
}

// The common starting point of the update seeds. Each call returns a new object, so a seed can
// change the encoding or the file list of its own copy without affecting the others.
pomly_tools::UpdateServerDefinition Release() {
  pomly_tools::UpdateServerDefinition d;
  d.files = {
      {"Pomly.exe", "Pomly", "engine program v2", "file"},
      {"readme.txt", "doc/readme.txt", "read me\n", "file"},
      {"JEXEngineServer.exe", "JEXEngineServer", "engine server v2", "com"},
      {"PomlyX.dll", "plugins/libPomlyX.so", "not really a library", "activex"},
  };
  // The two REG_DWORD texts are awkward on purpose of range and form: " -12abc" has a leading
  // space, a sign and trailing letters, and 99999999999 is above the 32-bit maximum of 4294967295.
  // The last field varies its spelling too (yes, TRUE, no, 1, y).
  d.values = {{"HKEY_LOCAL_MACHINE", "Software\\Ondel\\Pomly", "Program", "REG_SZ", "[CURRENTPATH]Pomly", "yes"},
              {"HKEY_CURRENT_USER", "Software\\Ondel\\Pomly", "Version", "REG_SZ", "v[VERSION]]", "TRUE"},
              {"HKEY_LOCAL_MACHINE", "Software\\Ondel\\Pomly", "Count", "REG_DWORD", " -12abc", "no"},
              {"HKEY_CLASSES_ROOT", "Pomly.Scene", "Big", "REG_DWORD", "99999999999", "1"},
              {"HKEY_USERS", "Software\\Ondel", "Elsewhere", "REG_SZ", "x", "y"},
              {"HKEY_LOCAL_MACHINE", "Software\\Ondel", "Blob", "REG_BINARY", "00ff", "yes"}};
  d.updater = "updater v2";
  d.selfUpdater = "self-updater v2";
  d.uninstaller = "uninstaller v2";
  d.encoding = pomly_tools::ListEncoding::Ascii;
  return d;
}

void UpdateSeeds(const SeedSink& seed) {
  seed("update_steps", "fresh-install-as-setup", Bytes(ServerSections(Release(), "as")));
  pomly_tools::UpdateServerDefinition utf16 = Release();
  utf16.encoding = pomly_tools::ListEncoding::Utf16Bom;
  seed("update_steps", "fresh-install-utf16-user", Bytes(ServerSections(utf16, "")));

  // An older installation: programs up to date, a file and a control the new list drops.
  pomly_tools::UpdateServerDefinition older = Release();
  // These two entries go into the older list only. The server sections of the seed are built from
  // a plain Release(), so the new list lacks both while their files stand in the install folder.
  older.files.push_back({"Old.dll", "plugins/libOld.so", "old control", "activex"});
  older.files.push_back({"gone.txt", "doc/gone.txt", "gone", "file"});
  const std::string oldList = pomly_tools::BuildInstallList(older);
  // The updater, self-updater and uninstaller texts must equal those in Release() to count as
  // unchanged; editing one there means editing it here. "Pomly" differs, v1 here against v2 on the
  // server, and readme.txt, JEXEngineServer and the PomlyX library have no installed section at
  // all.
  seed("update_steps", "upgrade-drops-entries",
       Bytes(ServerSections(Release(), "a",
                            {{"PomlyInstall.xml", oldList},
                             {"plugins/libOld.so", "old control"},
                             {"doc/gone.txt", "gone"},
                             {"PomlySelfUpdater", "self-updater v2"},
                             {"Uninstall Pomly", "uninstaller v2"},
                             {"PomlyUpdate", "updater v2"},
                             {"Pomly", "engine program v1"}})));

  // Wrong keys, a key file with its line break, entries that point outside the install folder.
  pomly_tools::UpdateServerDefinition hostile = Release();
  hostile.keyFileLineBreak = true;
  // The assignment replaces all of Release()'s files, while its registry values and its three
  // updater programs stay. Only the first entry has a fifth field, a fixed key text that is not
  // worked out from the content "engine".
  hostile.files = {{"Pomly.exe", "Pomly", "engine", "file", "0123456789ABCDEF0123456789ABCDEF01234567"},
                   {"../escape.txt", "../../escape.txt", "out", "file"},
                   {"abs.txt", "/tmp/abs.txt", "abs", "file"},
                   {"[CURRENTPATH]x.txt", "[CURRENTPATH]x.txt", "placeholder", "com"}};
  seed("update_steps", "hostile-entries", Bytes(ServerSections(hostile, "a")));
}

// A small composed scene: a camera, a text control and two containers.
pomly_tools::SceneFile SmallScene() {
  // Ids and cache keys of its own: the command targets' engine has imported a scene with the composer's first ones.
  pomly_tools::SceneComposer composer(5000, 0x50000);
  const int32_t transformation = composer.Transformation({});
  const int32_t camera = composer.Camera({});
  pomly_tools::DirectorSpec main;
  // The director's id is handed to Compose below together with the camera's, so both must be made
  // before that call.
  main.autoStart = false;
  const int32_t director = composer.Director(main);
  composer.ControlText(u"caption", u"first", 0);
  composer.Container({11, transformation, 0, {}, 0});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, camera, director).Build();
}

// Each seed is laid out as the address from its port on, a line for the requested parts (empty or
// like "1,2,5-9"), a line with a number, the server's replies one to a line, then an empty line
// and the file's bytes. Seeds whose exchange ends early stop after the replies, or before them,
// and carry no file.
void FtpLoadSeeds(const SeedSink& seed) {
  const std::string login = "220 Pomly test server\n331 Password please\n230 Logged in\n257 \"/\" is the folder\n";
  // This ends in the middle of the 213 reply, which is FTP's answer to a size request. Whoever
  // appends to it must supply the number and the line break: sized + "4\n" announces four bytes.
  const std::string sized = "229 x\n200 Binary\n213 ";
  const pomly_tools::SceneFile scene = SmallScene();
  const std::string file(scene.bytes.begin(), scene.bytes.end());
  const std::string size = std::to_string(file.size());
  seed("ftp_load", "whole-file-counted-in-records",
       Bytes(":PORT/scenes/a.jex\n\n3\n" + login + sized + size + "\n150 Opening\n226 Done\n221 Bye\n\n" + file));
  seed("ftp_load", "partial-request-counted-in-bytes",
       Bytes(":PORT/scenes/a.jex\n1,2,5-9\n0\n" + login + sized + size + "\n150 Opening\n226 Done\n\n" + file));
  // The announced 4 here and the 900 of the next seed are fixed numbers, not derived from the
  // scene. SmallScene() has to stay longer than 4 bytes and shorter than 900 for both seeds to do
  // what their names say.
  seed("ftp_load", "more-than-announced",
       Bytes(":PORT/a.jex\n\n0\n" + login + sized + "4\n150 Opening\n226 Done\n\n" + file));
  seed("ftp_load", "fewer-than-announced",
       Bytes(":PORT/a.jex\n\n2\n" + login + sized + "900\n150 Opening\n226 Done\n\n" + file));
  // The replies take the other route through the exchange: 500 stands where the other seeds have
  // 229, followed by a 227, and 550 stands in place of the 213 size. Letters also follow the port
  // directly, before the first slash.
  seed("ftp_load", "no-size-pasv",
       Bytes(":PORTabc/d/e.jex\n\n0\n" + login + "500 No\n227 x\n200 I\n550 No SIZE\n125 Go\n226 Done\n\n" + file));
  // Ports are 16 bits wide, so 70000 is above the highest one, 65535. No replies follow.
  seed("ftp_load", "port-out-of-range", Bytes(":70000/a.jex\n\n0\n"));
  seed("ftp_load", "port-text-signs", Bytes(": +PORT/a.jex\n\n0\n" + login + "550 No such file\n"));
  seed("ftp_load", "refused-name", Bytes(":PORT/pomly_cache.tqc\n\n0\n"));
  // This one has its own greeting in place of the shared login text, because the refusal must come
  // as the second reply, before any 230.
  seed("ftp_load", "login-refused", Bytes(":PORT/a.jex\n\n0\n220 Ready\n530 Not logged in\n"));
}

// Each seed has four lines: a name, its class id, the name of a current version, and that
// version's class id. An empty line leaves the entry out, so "direct" fills the first two, and
// "through-current-version" leaves the second empty so that the id is found only by way of
// Pomly.Scene.2.
void ClassIdSeeds(const SeedSink& seed) {
  const std::string id = "{6B5A5C1E-0F3D-4B61-9C0D-2E8F4A7B1C93}";
  seed("class_ids", "direct", Bytes("JEXEngineServer.JEXEngineServer\n" + id + "\n\n\n"));
  seed("class_ids", "lower-case", Bytes("Pomly.Scene\n{6b5a5c1e-0f3d-4b61-9c0d-2e8f4a7b1c93}\n\n\n"));
  seed("class_ids", "through-current-version", Bytes("Pomly.Scene\n\nPomly.Scene.2\n" + id + "\n"));
  // Both names hold a backslash, the separator of registry paths; the first id lacks its braces
  // and the second breaks off after its second group.
  seed("class_ids", "bad-texts", Bytes("Pomly\\Scene\n6B5A5C1E-0F3D-4B61-9C0D-2E8F4A7B1C93\nx\\y\n{6B5A5C1E-0F3D}\n"));
  // The name has a two-byte UTF-8 letter, and the id has the right length but ends in G, which is
  // no hexadecimal digit.
  seed("class_ids", "unicode", Bytes("Pom\xC3\xA9ly\n{6B5A5C1E-0F3D-4B61-9C0D-2E8F4A7B1C9G}\n\n\n"));
}

// The index is derived from the very scene that goes into the seeds, so its ids and cache keys
// match the scene's records and stay matched when SmallScene() changes. Each seed is a line of
// flag letters, possibly empty, followed by "@@" sections.
void ImportSeeds(const SeedSink& seed) {
  const pomly_tools::SceneFile scene = SmallScene();
  // Reads four bytes, lowest first: 88 13 00 00 gives 0x1388, which is 5000. The top byte is
  // widened to unsigned before its shift, since a byte promotes to a signed int and 0x80 or more
  // would reach the sign bit. The offset must leave four bytes; nothing checks it.
  const auto u32 = [&scene](size_t at) {
    return static_cast<uint32_t>(scene.bytes[at] | (scene.bytes[at + 1] << 8) | (scene.bytes[at + 2] << 16) |
                                 (static_cast<uint32_t>(scene.bytes[at + 3]) << 24));
  };
  pomly_tools::IndexFileBuilder index;
  for (const pomly_tools::RecordLayout& record : scene.records) {
    const uint16_t type = static_cast<uint16_t>(scene.bytes[record.typeOffset] | (scene.bytes[record.typeOffset + 1] << 8));
    // The scene record becomes the root of the index and is not added as an entry; every other
    // record is added in file order. Were there two scene records, the later would replace the
    // earlier as root.
    if (type == static_cast<uint16_t>(JEX_TokenType::SCENE)) {
      index.rootObjectId = u32(record.objectIdOffset);
      index.rootCacheKey = u32(record.cacheKeyOffset);
    } else {
      index.Add(u32(record.objectIdOffset), u32(record.cacheKeyOffset));
    }
  }
  const std::vector<uint8_t> indexBytes = index.Build().bytes;
  const std::string indexText(indexBytes.begin(), indexBytes.end());
  const std::string sceneText(scene.bytes.begin(), scene.bytes.end());
  seed("import_queue", "index-then-partial-scene",
       Bytes("it\n@@ index\n" + indexText + "\n@@ scene\n" + sceneText + "\n"));
  seed("import_queue", "index-disabled-full-scene", Bytes("\n@@ index\n" + indexText + "\n@@ scene\n" + sceneText + "\n"));
  seed("import_queue", "scene-direct", Bytes("j\n@@ scene\n" + sceneText + "\n"));
  seed("import_queue", "archive-direct", Bytes("a\n@@ scene\n" + sceneText + "\n"));
  // The section named "scene" holds the index bytes a second time, so a well-formed file of the
  // wrong kind arrives where a scene is expected.
  seed("import_queue", "index-where-scene-due", Bytes("i\n@@ index\n" + indexText + "\n@@ scene\n" + indexText + "\n"));
  pomly_tools::IndexFileBuilder broken = index;
  // The entries are copied unchanged from the good index, and only the count is overridden, so the
  // file claims 9999 entries and holds far fewer.
  broken.count = 9999;
  const std::vector<uint8_t> brokenBytes = broken.Build().bytes;
  seed("import_queue", "index-miscounted",
       Bytes("i\n@@ index\n" + std::string(brokenBytes.begin(), brokenBytes.end()) + "\n"));
}

// Every page method called once, with arguments of its declared types, after a page made a viewport and brought a
// scene in: through the plug-in (script numbers and texts) or the control (the variant kind of each type). Each
// seed holds at most 48 methods, well under the target's cap of calls per input. Two sets of values: the first
// objects a page makes (0 and 1), and the scene and instance numbers the session above uses (12 and 77).
void EveryPageMethodSeeds(const SeedSink& seed, char host, uint32_t first, uint32_t second, const char* label) {
  const std::string prefix = std::string(1, host) + " ";
  // Every seed begins with these two calls, because each is run as an input of its own and cannot
  // rely on a viewport or scene made by an earlier part.
  const std::string opening = prefix + "CreateViewport " + (host == 'n' ? "d:2" : "u:2") + "\n" + prefix +
                              "Import " + (host == 'n' ? "d:12" : "u:12") + "|s:http://127.0.0.1:9/scenes/a.jex\n";
  // The plug-in side writes U32, F32 and I64 alike as "d:", where the control side gives each its
  // own kind letter; I32 is "i:" for both. F32 gets ".5" appended, so 1 becomes "1.5" and the
  // fraction is exercised. Void, or a type not listed, yields a bare "v".
  auto argument = [host](plugins::PageType type, uint32_t value) -> std::string {
    const std::string number = std::to_string(value);
    switch (type) {
      case plugins::PageType::U32: return (host == 'n' ? "d:" : "u:") + number;
      case plugins::PageType::I32: return "i:" + number;
      case plugins::PageType::F32: return (host == 'n' ? "d:" : "f:") + number + ".5";
      case plugins::PageType::I64: return (host == 'n' ? "d:" : "l:") + number;
      case plugins::PageType::U8: return (host == 'n' ? "i:" : "c:") + number;
      case plugins::PageType::Text: return "s:Main";
      case plugins::PageType::Void: break;
    }
    return "v";
  };
  std::string calls = opening;
  int inSeed = 0, part = 0;
  for (const plugins::PageMethod* method = plugins::PageMethodsBegin(); method != plugins::PageMethodsEnd();
       ++method) {
    // Skipped before the count, so methods that only the control has take no place among a plug-in
    // seed's 48.
    if (host == 'n' && method->controlOnly) continue;
    std::string line = prefix + std::string(method->name);
    // The first parameter gets the first value and all later ones the second. With 12 and 77, a
    // method of three U32 parameters is called from the plug-in as "NAME d:12|d:77|d:77"; one
    // without parameters is the bare name.
    for (uint32_t i = 0; i < method->paramCount; ++i) {
      line += i == 0 ? ' ' : '|';
      line += argument(method->params[i], i == 0 ? first : second);
    }
    calls += line + "\n";
    // A full part is handed over at once and the text starts again from the opening. Fifty methods
    // thus give part 1 with 48 and part 2 with 2.
    if (++inSeed == 48) {
      seed("page_calls", std::string(label) + "-" + std::to_string(++part), Bytes(calls));
      calls = opening;
      inSeed = 0;
    }
  }
  // Hands over the remainder. After an exact multiple of 48 the counter is zero, and no seed
  // holding just the opening is made.
  if (inSeed > 0) seed("page_calls", std::string(label) + "-" + std::to_string(++part), Bytes(calls));
}

// Part numbers start again at 1 in each of the four runs, so the labels must differ for the seed
// names to stay distinct.
void PageCallSeeds(const SeedSink& seed) {
  EveryPageMethodSeeds(seed, 'n', 0, 1, "plugin-every-method");
  // The opening imports its scene as 12, so in this run a scene number in first place names
  // something that exists, which 0 in the run above does not.
  EveryPageMethodSeeds(seed, 'n', 12, 77, "plugin-every-method-session");
  EveryPageMethodSeeds(seed, 'x', 0, 1, "control-every-method");
  EveryPageMethodSeeds(seed, 'x', 12, 77, "control-every-method-session");
  // A page that logs in, binds its viewport, imports, loads and shows a scene, and talks to it.
  seed("page_calls", "plugin-session",
       Bytes("n CreateViewport d:2\n"
             "n SetViewportPositionAndSize i:0|i:10|i:20|i:300|d:-5\n"
             "n SetViewportPercentPositionAndSize i:1|d:50|d:50|d:1e39|d:-0.5\n"
             "n Login s:http://127.0.0.1:9/session http://127.0.0.1:9/other\n"
             "n GenerateStationID s:station one\n"
             "n SetViewportStationAndChannelID i:0|d:4294967295|i:3\n"
             "n CommitAllViewportStationAndChannelChanges\n"
             "n SetCommandPipeline i:2\n"
             "n Import d:12|s:http://127.0.0.1:9/scenes/a.jex\n"
             "n Load d:12|d:5\n"
             "n TakeIn i:12|i:3|i:0|d:77\n"
             "n WaitBySecond d:0.25\n"
             "n StartDirector i:77|s:Main\n"
             "n ShowDirector i:77|s:Main|d:1.5\n"
             "n ShowDirectorTag i:77|s:Main|s:hit\n"
             "n SetDirectorTagData i:77|s:Main|s:hit|s:payload \xC3\xA9\n"
             "n SetVariable i:12|i:3|s:name|s:value\n"
             "n GetVariable i:12|i:3|s:name\n"
             "n SetControlChannelData i:77|s:caption|s:text\n"
             "n GetControlChannelNameList i:77\n"
             "n GetAllDirectorName i:77\n"
             "n SetUserProfile i:12|s:key|s:value\n"
             "n GetUserProfile i:12|s:key\n"
             "n CommitUserProfile i:12\n"
             "n LoadToNewInstance i:12|i:5|s:extra\n"
             "n GetInstanceIDBySceneIDAndAdditionalString i:12|i:5|s:extra\n"
             "n LoadExternalImage i:12|s:logo|s:http://127.0.0.1:9/logo.png\n"
             "n LoadPlaylist i:12|s:http://127.0.0.1:9/list.xml\n"
             "n SetDownloadingScene i:77|s:Progress|s:InOut|s:number\n"
             "n SetViewportVideoInput i:0|i:1|s:video.dav\n"
             "n SeekVideo s:video.dav|d:1e20\n"
             "n GetVideoDuration s:video.dav\n"
             "n SetWindowColor i:255|i:256|i:-1\n"
             "n GetDeviceCap\n"
             "n GetVersion\n"
             "n Log s:page says hello\n"
             "n ClearCommandPipeline\n"
             "n Unload i:77\n"
             "n Logout i:12\n"));
  // Looks at how names and values are matched: names in other letter case, a name that does not
  // exist, a call by number ("#2101"), and CreateViewport given text and other kinds in place of
  // its number.
  seed("page_calls", "plugin-conversions",
       Bytes("n getversion\n"
             "n GETMOUSEX\n"
             "n CreateViewport s:3\n"
             "n CreateViewport n\n"
             "n CreateViewport b:1\n"
             "n CreateViewport o\n"
             "n Log i:5\n"
             "n Log d:2.5\n"
             "n Log o\n"
             "n SetViewportLeft i:0\n"
             "n VideoDecoderCommand i:0|i:1|s:x\n"
             "n NoSuchMethod\n"
             "n #2101 i:1\n"
             "n HiresSnapshot i:64|i:36\n"
             "n ShowCursor i:1\n"
             "n GetInteractivityObject\n"));
  // An argument may carry "@" and a position before its kind: "@1i:5|@0u:0" gives the two in
  // reverse order, and the next line names position 1 twice. The numbers lie at or past the edges
  // of their types: 1e39 is beyond a 32-bit float, and -9223372036854775808 is the lowest 64-bit
  // integer.
  seed("page_calls", "control-dispatch",
       Bytes("x GetVersion\n"
             "x getversion\n"
             "x CreateViewport u:1\n"
             "x CreateViewport d:1.5\n"
             "x CreateViewport l:99999999999\n"
             "x CreateViewport s:1\n"
             "x CreateViewport ?:999\n"
             "x CreateViewport e\n"
             "x SetViewportLeft @1i:5|@0u:0\n"
             "x SetViewportLeft @1i:5|@1i:6\n"
             "x SetViewportLeft c:0|@1h:-5\n"
             "x SetViewportPercentLeft u:0|f:1e39\n"
             "x SetViewportPercentLeft u:0|d:1e300\n"
             "x SetWindowColor c:1|h:2|b:-1\n"
             "x SeekVideo s:clip|l:-9223372036854775808\n"
             "x VideoDecoderCommand u:0|u:1|s:status\n"
             "x GetFPS\n"
             "x SetVariable u:1|u:3|s:name|@3s:value\n"
             "x #2005\n"
             "x #9001\n"
             "x #9002 s:extra\n"
             "p filename s:scene.jex\n"
             "p ServerURL i:5\n"
             "p #9001 @0s:x\n"
             "p GetVersion s:x\n"));
  // Each line has three fields. The first line fills them as text, text and number; the others put
  // missing, wrongly typed or extreme values in the same places, such as 4294967296, one past the
  // 32-bit maximum, and the bytes FF FE, which are not valid UTF-8.
  seed("page_calls", "control-property-bag",
       Bytes("b s:http://127.0.0.1:9/scenes/a.jex|s:http://127.0.0.1:9/session|u:7\n"
             "b -|i:5|s:12\n"
             "b ?:999|e|d:4294967296\n"
             "b e|-|l:-1\n"
             "b s:\xFF\xFE|s:|h:3\n"));
}

}  // namespace

// The groups need nothing from one another: each builds its own definitions and scenes, so one can
// be added, dropped or moved without changing what the rest produce.
void FlowSeeds(const SeedSink& seed) {
  PageCallSeeds(seed);
  UpdateSeeds(seed);
  FtpLoadSeeds(seed);
  ClassIdSeeds(seed);
  ImportSeeds(seed);
}

}  // namespace pomly_fuzz
