// The registry store: typed values, key and name matching, order, the file it keeps, crashes and damage.
#include "platform/registry.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/roots.h"
#include "platform/thread.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using pomly_test::ReadFileBytes;
using pomly_test::WriteFileBytes;

// Drives the registry calls against real hive files on disk. Some tests write through the calls
// and read the result back; others plant raw file text first and check what the reader makes of
// it, so a read has to reflect the file as it is at that moment. The fixture removes the registry
// folder before each test, which is why a test that plants a file without an earlier registry
// write creates the folder first. Later tests turn to limits, failed writes and two threads
// writing to one hive.
const std::string kKey = "Software\\Ondel\\Pomly";
constexpr Hive kHklm = Hive::LocalMachine;

class Registry : public ::testing::Test {
 protected:
  // The whole folder goes, not just one hive file, so lock and temporary files of an earlier test
  // go with it. FolderEntries can then be compared with a complete list.
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(RootPath(Root::Registry), ec);
  }
  static std::string HiveFile() { return RegHiveFilePath(kHklm); }
  static std::vector<std::string> Names(const std::vector<RegValue>& values) {
    std::vector<std::string> names;
    for (const RegValue& v : values) names.push_back(v.name);
    return names;
  }
  // Directory iteration has no fixed order, so the names are sorted before a test compares them.
  // The folder must exist, since this iterator constructor throws otherwise.
  static std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(RootPath(Root::Registry))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static RegValue Binary(const std::string& name, std::vector<uint8_t> bytes) {
    RegValue v;
    v.name = name;
    v.type = RegType::Binary;
    v.binary = std::move(bytes);
    return v;
  }
};

TEST_F(Registry, HiveFileNamesLiveInTheRegistryRoot) {
  EXPECT_EQ(RegHiveFilePath(Hive::LocalMachine), RootPath(Root::Registry) + "/HKEY_LOCAL_MACHINE.reg");
  EXPECT_EQ(RegHiveFilePath(Hive::CurrentUser), RootPath(Root::Registry) + "/HKEY_CURRENT_USER.reg");
  EXPECT_EQ(RegHiveFilePath(Hive::ClassesRoot), RootPath(Root::Registry) + "/HKEY_CLASSES_ROOT.reg");
}

TEST_F(Registry, MissingRegistryReadsAsNoKeys) {
  EXPECT_FALSE(RegKeyExists(kHklm, kKey));
  EXPECT_EQ(RegEnumValues(kHklm, kKey), std::nullopt);
  EXPECT_EQ(RegEnumSubKeys(kHklm, kKey), std::nullopt);
  EXPECT_EQ(RegGetValue(kHklm, kKey, "MAXSCENE"), std::nullopt);
  // The hive's root differs from a missing key: it lists as an empty set of subkeys, not as
  // nullopt, even before there is a file.
  EXPECT_EQ(RegEnumSubKeys(kHklm, ""), std::vector<std::string>{});
  // Deleting what is not there counts as success, because the state asked for already holds.
  EXPECT_TRUE(RegDeleteKey(kHklm, kKey));
  EXPECT_TRUE(RegDeleteValue(kHklm, kKey, "x"));
}

TEST_F(Registry, TypedValuesRoundTripAndTheFileIsRegText) {
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "MAXSCENE", 10));
  ASSERT_TRUE(RegSetString(kHklm, kKey, "Path", "/opt/pomly"));
  ASSERT_TRUE(RegSetValue(kHklm, kKey, Binary("Blob", {1, 2, 0xAB})));
  ASSERT_TRUE(RegSetString(kHklm, kKey, "", "default"));

  auto dword = RegGetValue(kHklm, kKey, "MAXSCENE");
  ASSERT_TRUE(dword);
  EXPECT_EQ(dword->type, RegType::Dword);
  EXPECT_EQ(dword->dword, 10u);
  EXPECT_EQ(dword->DataSize(), 4u);
  auto text = RegGetValue(kHklm, kKey, "Path");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, RegType::Sz);
  EXPECT_EQ(text->text, "/opt/pomly");
  EXPECT_EQ(text->DataSize(), 11u);  // the terminator counts
  auto blob = RegGetValue(kHklm, kKey, "Blob");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->type, RegType::Binary);
  EXPECT_EQ(blob->binary, (std::vector<uint8_t>{1, 2, 0xAB}));
  EXPECT_EQ(blob->DataSize(), 3u);

  // The comparison is byte for byte, so it pins the layout: each missing parent gets a section of
  // its own ahead of its child, the number 10 becomes eight hex digits, the unnamed value is
  // written as @, and values stand in the order they were set.
  EXPECT_EQ(ReadFileBytes(HiveFile()),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[Software]\n"
            "\n"
            "[Software\\Ondel]\n"
            "\n"
            "[Software\\Ondel\\Pomly]\n"
            "\"MAXSCENE\"=dword:0000000a\n"
            "\"Path\"=\"/opt/pomly\"\n"
            "\"Blob\"=hex:01,02,ab\n"
            "@=\"default\"\n"
            "\n");
}

TEST_F(Registry, KeysMatchWithoutCaseValueNamesExactly) {
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "MAXSCENE", 7));
  EXPECT_TRUE(RegKeyExists(kHklm, "SOFTWARE\\ondel\\pOMLY"));
  auto v = RegGetValue(kHklm, "software\\ondel\\pomly", "MAXSCENE");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dword, 7u);
  EXPECT_EQ(RegGetValue(kHklm, kKey, "maxscene"), std::nullopt);

  // A differently-cased name is another value; a differently-cased key is the same key, keeping its first spelling.
  ASSERT_TRUE(RegSetDword(kHklm, "SOFTWARE\\ONDEL\\POMLY", "maxscene", 1));
  // The write through the upper-case path landed in the same key, beside the first value. Were
  // value names matched without case, there would be one entry here with the number 1.
  EXPECT_EQ(Names(*RegEnumValues(kHklm, kKey)), (std::vector<std::string>{"MAXSCENE", "maxscene"}));
  EXPECT_EQ(RegEnumSubKeys(kHklm, "software\\ondel"), std::vector<std::string>{"Pomly"});
}

TEST_F(Registry, ValuesKeepFirstWriteOrderThroughReplaceAndDelete) {
  // The names are out of alphabetical order on purpose, so a store that sorted them would fail the
  // checks below.
  for (const char* name : {"C", "A", "B"}) ASSERT_TRUE(RegSetDword(kHklm, kKey, name, 1));
  ASSERT_TRUE(RegSetString(kHklm, kKey, "A", "now text"));  // replaced in place, type changed
  auto values = RegEnumValues(kHklm, kKey);
  ASSERT_TRUE(values);
  EXPECT_EQ(Names(*values), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ((*values)[1].type, RegType::Sz);
  EXPECT_EQ((*values)[1].text, "now text");

  EXPECT_TRUE(RegDeleteValue(kHklm, kKey, "A"));
  EXPECT_TRUE(RegDeleteValue(kHklm, kKey, "A"));  // gone already
  EXPECT_TRUE(RegDeleteValue(kHklm, kKey, "a"));  // no such name; nothing else goes
  // A deleted name has lost its place. Setting A again appends it, so C, A, B becomes C, B, A,
  // whereas the replacement above kept A in the middle.
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "A", 2));
  EXPECT_EQ(Names(*RegEnumValues(kHklm, kKey)), (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(Registry, KeysParentsSubKeysAndDeletion) {
  // Creating the deepest key makes its parents too. They are real keys without values, so
  // enumerating one yields an empty list and not nullopt.
  ASSERT_TRUE(RegCreateKey(kHklm, "Software\\Ondel\\Pomly\\Plugins"));
  ASSERT_TRUE(RegSetDword(kHklm, "Software\\Ondel\\Pomly2", "x", 1));
  ASSERT_TRUE(RegCreateKey(kHklm, "Software\\Other"));
  EXPECT_TRUE(RegKeyExists(kHklm, "Software\\Ondel"));
  auto parentValues = RegEnumValues(kHklm, "Software\\Ondel");
  ASSERT_TRUE(parentValues);
  EXPECT_TRUE(parentValues->empty());
  EXPECT_EQ(RegEnumSubKeys(kHklm, "Software\\Ondel"), (std::vector<std::string>{"Pomly", "Pomly2"}));
  // Only direct children are listed, by their last name alone; deeper keys do not show up here.
  EXPECT_EQ(RegEnumSubKeys(kHklm, ""), std::vector<std::string>{"Software"});
  EXPECT_EQ(RegEnumSubKeys(kHklm, kKey), std::vector<std::string>{"Plugins"});

  // Deletion takes the key with everything below it and matches the path without case.
  EXPECT_TRUE(RegDeleteKey(kHklm, "software\\ondel\\POMLY"));
  EXPECT_FALSE(RegKeyExists(kHklm, kKey));
  EXPECT_FALSE(RegKeyExists(kHklm, "Software\\Ondel\\Pomly\\Plugins"));
  EXPECT_TRUE(RegKeyExists(kHklm, "Software\\Ondel\\Pomly2"));  // a name that only starts the same stays
  EXPECT_EQ(RegEnumSubKeys(kHklm, "Software"), (std::vector<std::string>{"Ondel", "Other"}));
}

TEST_F(Registry, SeparatorsAreToleratedAndEmptyPathsRefused) {
  // Leading, doubled and trailing separators add no empty levels, so this path names the same key
  // as kKey.
  ASSERT_TRUE(RegSetDword(kHklm, "\\Software\\\\Ondel\\Pomly\\", "v", 3));
  EXPECT_TRUE(RegKeyExists(kHklm, kKey));
  EXPECT_EQ(RegEnumSubKeys(kHklm, "Software"), std::vector<std::string>{"Ondel"});
  // Once separators are dropped, none of these paths has a name left. The hive's root can be
  // listed for subkeys, but it cannot be created, hold values or be deleted.
  for (const std::string& empty : {std::string(), std::string("\\"), std::string("\\\\")}) {
    EXPECT_FALSE(RegCreateKey(kHklm, empty));
    EXPECT_FALSE(RegSetDword(kHklm, empty, "v", 1));
    EXPECT_FALSE(RegKeyExists(kHklm, empty));
    EXPECT_FALSE(RegDeleteKey(kHklm, empty));
    EXPECT_EQ(RegEnumValues(kHklm, empty), std::nullopt);
  }
  // Had a delete with an empty path been taken as the root, the whole hive would be gone by now.
  EXPECT_TRUE(RegKeyExists(kHklm, kKey));
}

TEST_F(Registry, SettingWithoutCreateNeedsTheKeyAndUnknownTypesAreRefused) {
  RegValue v;
  v.name = "x";
  v.type = RegType::Dword;
  // With the last argument false a missing key is a failure, and the attempt must not leave the
  // key behind either.
  EXPECT_FALSE(RegSetValue(kHklm, kKey, v, false));
  EXPECT_FALSE(RegKeyExists(kHklm, kKey));
  ASSERT_TRUE(RegCreateKey(kHklm, kKey));
  EXPECT_TRUE(RegSetValue(kHklm, kKey, v, false));
  v.type = static_cast<RegType>(7);
  // The key exists by now and creation is allowed again, so the type is the only reason left for
  // refusing.
  EXPECT_FALSE(RegSetValue(kHklm, kKey, v));
}

TEST_F(Registry, HivesAreSeparateFiles) {
  ASSERT_TRUE(RegSetDword(Hive::CurrentUser, kKey, "x", 1));
  EXPECT_FALSE(RegKeyExists(kHklm, kKey));
  EXPECT_FALSE(RegKeyExists(Hive::ClassesRoot, kKey));
  EXPECT_TRUE(RegKeyExists(Hive::CurrentUser, kKey));
}

TEST_F(Registry, AnyNameAndTextSurvivesTheFile) {
  // Each entry resembles some part of the file's own syntax or holds bytes that would break a
  // line. The length 8 for the third one keeps the text after its zero byte, which a plain C
  // string would cut off.
  const std::string awkward[] = {
      "quote\" back\\slash", "new\nline\r\ttab", std::string("nul\0byte", 8), "ctl\x01\x7f", "utf8 \xC3\xA9\xE2\x82\xAC",
      "=\"x\"=dword:1", "[not a key]", "",
  };
  // Brackets could end a section header early, and the literal %41 must not be decoded on reading:
  // the last key has to come back as x%41y, not xAy.
  const std::string key = "Soft[ware]\\100%\\x%41y";
  for (const std::string& s : awkward) ASSERT_TRUE(RegSetString(kHklm, key, s, s + "|" + s));
  auto values = RegEnumValues(kHklm, key);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), std::size(awkward));
  for (size_t i = 0; i < values->size(); ++i) {
    EXPECT_EQ((*values)[i].name, awkward[i]);
    EXPECT_EQ((*values)[i].text, awkward[i] + "|" + awkward[i]);
  }
  EXPECT_EQ(RegEnumSubKeys(kHklm, "Soft[ware]\\100%"), std::vector<std::string>{"x%41y"});
  // Nothing written may add a line of its own: one header, one blank, three sections with blanks, eight values.
  std::string file = ReadFileBytes(HiveFile());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2 + 3 * 2 + 8);
}

TEST_F(Registry, HandWrittenFilesAreRead) {
  // No registry call has made the folder yet, and planting the file needs it.
  ASSERT_TRUE(CreateDirectories(RootPath(Root::Registry)));
  ASSERT_TRUE(WriteFileBytes(HiveFile(),
                             "Windows Registry Editor Version 5.00\r\n"
                             "\r\n"
                             "; a comment\r\n"
                             "[Software\\Ondel\\Pomly]\r\n"
                             "\"CONSOLELOG\"=dword:2\r\n"
                             "\"Path\" = \"C:\\\\Pomly\"\r\n"
                             "\"Blob\"=hex:01,02,\\\r\n"
                             "  03,04\r\n"
                             "\"Dup\"=dword:00000001\r\n"
                             "\"Dup\"=dword:00000002\r\n"
                             "[software\\ondel\\pomly]\r\n"
                             "\"Later\"=\"more\"\r\n"));
  EXPECT_TRUE(RegKeyExists(kHklm, "Software"));  // parents of a written section exist
  auto values = RegEnumValues(kHklm, kKey);
  ASSERT_TRUE(values);
  // The second section differs from the first only in case, so its value joins the same key at the
  // end. Dup is listed once, at the place of its first line.
  EXPECT_EQ(Names(*values), (std::vector<std::string>{"CONSOLELOG", "Path", "Blob", "Dup", "Later"}));
  EXPECT_EQ((*values)[0].dword, 2u);
  EXPECT_EQ((*values)[1].text, "C:\\Pomly");
  // The backslash at the end of the hex line joins it with the next one, so four bytes arrive and
  // not two.
  EXPECT_EQ((*values)[2].binary, (std::vector<uint8_t>{1, 2, 3, 4}));
  // When a name repeats, the last line's data wins: 1, then 2.
  EXPECT_EQ((*values)[3].dword, 2u);
}

TEST_F(Registry, DamagedLinesAreSkippedAndTheRestStillReads) {
  ASSERT_TRUE(CreateDirectories(RootPath(Root::Registry)));
  // A bad line costs only itself, but a bad section header costs the values under it too.
  // Otherwise LostToo would end up in the key opened before it.
  ASSERT_TRUE(WriteFileBytes(HiveFile(),
                             "\"Orphan\"=dword:1\n"               // before any key
                             "[Software\\Ondel\\Pomly]\n"
                             "\"Open\"=\"no end\n"                 // unterminated
                             "\"BadEscape\"=\"\\q\"\n"
                             "\"TooLong\"=dword:123456789\n"
                             "\"NotHex\"=dword:xyz\n"
                             "\"Tail\"=\"x\" junk\n"
                             "\"Bytes\"=hex:01,zz\n"
                             "\"Typed\"=hex(7):00\n"
                             "\"NoEquals\" dword:1\n"
                             "[Broken\n"
                             "\"LostToo\"=dword:1\n"               // its section did not parse
                             "[]\n"
                             "garbage \x01\x02\xff\n"
                             "[Software\\Ondel\\Pomly]\n"
                             "\"Good\"=dword:0000002a\n"
                             "\"Cut\"=hex:01,0"));                  // no final newline
  auto values = RegEnumValues(kHklm, kKey);
  ASSERT_TRUE(values);
  // Cut is still accepted although the file ends right after a single hex digit and without a
  // newline.
  EXPECT_EQ(Names(*values), (std::vector<std::string>{"Good", "Cut"}));
  EXPECT_EQ(RegEnumSubKeys(kHklm, ""), std::vector<std::string>{"Software"});
  // A write keeps what was understood.
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "New", 1));
  EXPECT_EQ(Names(*RegEnumValues(kHklm, kKey)), (std::vector<std::string>{"Good", "Cut", "New"}));
}

TEST_F(Registry, ArbitraryBytesNeverCrashTheReader) {
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "A", 1));
  ASSERT_TRUE(RegSetString(kHklm, kKey, "B", "t\"e\\x\nt"));
  ASSERT_TRUE(RegSetValue(kHklm, kKey, Binary("C", {9, 8, 7})));
  const std::string good = ReadFileBytes(HiveFile());
  // Tries each possible truncation, from the empty file to the complete one. The results are
  // ignored, since a shortened file may rightly read as anything; the test is that the reader
  // returns.
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    ASSERT_TRUE(WriteFileBytes(HiveFile(), good.substr(0, cut)));
    (void)RegEnumValues(kHklm, kKey);
  }
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(1234);
  const std::string alphabet = "[]\\\"@=:,%x0aF\n\r ;hexdword";
  for (int round = 0; round < 300; ++round) {
    std::string noise = good;
    for (int flips = 0; flips < 8; ++flips) {
      size_t at = random() % noise.size();
      // Odd rounds put in arbitrary bytes. Even rounds draw from characters the format itself
      // uses, which gets the damage past the first checks and deeper into the parser. Positions
      // may repeat, so up to eight bytes change in a round.
      noise[at] = (round % 2) ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    ASSERT_TRUE(WriteFileBytes(HiveFile(), noise));
    (void)RegEnumValues(kHklm, kKey);
    (void)RegEnumSubKeys(kHklm, "");
  }
}

TEST_F(Registry, OversizedFileIsNeitherReadNorOverwritten) {
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "A", 1));
  // One byte more than 8 MiB, that is 8,388,609. Growing the file this way fills it with zero
  // bytes, and its start is still a valid hive.
  fs::resize_file(HiveFile(), (8u << 20) + 1);
  EXPECT_FALSE(RegKeyExists(kHklm, kKey));
  // A write has to keep the existing contents, and these could not be read. Going ahead would
  // replace the user's hive with one holding only B.
  EXPECT_FALSE(RegSetDword(kHklm, kKey, "B", 1));
  EXPECT_EQ(fs::file_size(HiveFile()), (8u << 20) + 1);
}

TEST_F(Registry, FilesThatWouldExplodeInMemoryAreRefusedWhole) {
  // Each line names a new key 512 levels deep, so its parents alone would need far more room than the file.
  std::string deep;
  std::string tail;
  // Adds 511 levels; with the number in front each path has exactly 512, the deepest a key may be,
  // so depth is not what gets the file refused.
  for (int level = 1; level < 512; ++level) tail += "\\k";
  // A line takes a little over 1 KB, so 4 MiB holds about 4,000 of them. With 512 keys for each
  // line that makes some two million keys.
  for (int i = 0; deep.size() < (4u << 20); ++i) deep.append("[").append(std::to_string(i)).append(tail).append("]\n");
  ASSERT_TRUE(CreateDirectories(RootPath(Root::Registry)));
  ASSERT_TRUE(WriteFileBytes(HiveFile(), deep));
  // Not even the first line's key is visible: the file is refused as a whole and not read up to
  // the limit.
  EXPECT_FALSE(RegKeyExists(kHklm, "0"));
  EXPECT_FALSE(RegSetDword(kHklm, kKey, "B", 1));
  EXPECT_EQ(ReadFileBytes(HiveFile()), deep);
}

TEST_F(Registry, ManyValuesAndRepeatsReadInOrder) {
  std::string text = "[" + kKey + "]\n";
  constexpr int kNames = 20000;
  for (int round = 0; round < 10; ++round) {
    // Ten rounds over the same 20,000 names make 200,000 lines. Searching the names one by one for
    // each line would cost about two billion comparisons, so a slow lookup shows up here as a slow
    // test.
    for (int i = 0; i < kNames; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(round) + "\n";
  }
  ASSERT_TRUE(CreateDirectories(RootPath(Root::Registry)));
  ASSERT_TRUE(WriteFileBytes(HiveFile(), text));
  auto values = RegEnumValues(kHklm, kKey);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), static_cast<size_t>(kNames));
  EXPECT_EQ((*values)[0].name, "v0");
  EXPECT_EQ((*values)[kNames - 1].name, "v" + std::to_string(kNames - 1));
  // The last round wrote 9 to each name, while the order still comes from the first round.
  EXPECT_EQ((*values)[kNames - 1].dword, 9u);
}

TEST_F(Registry, KeyNamesAndDepthHaveTheSystemLimits) {
  EXPECT_TRUE(RegCreateKey(kHklm, std::string(255, 'n')));
  EXPECT_FALSE(RegCreateKey(kHklm, std::string(256, 'n')));
  std::string utf8Name;
  // The limit counts characters and not bytes: each of these takes two bytes in UTF-8, so the name
  // passes although it is 510 bytes long.
  for (int i = 0; i < 255; ++i) utf8Name += "\xC3\xA9";  // 255 characters in 510 bytes
  EXPECT_TRUE(RegCreateKey(kHklm, utf8Name));
  std::string deep = "k";
  // Builds exactly 512 levels, the first k and 511 more. The path with one more is refused below.
  for (int level = 1; level < 512; ++level) deep += "\\k";
  EXPECT_TRUE(RegCreateKey(kHklm, deep));
  EXPECT_FALSE(RegCreateKey(kHklm, deep + "\\k"));
}

TEST_F(Registry, WritesLeaveNoTemporaryFileAndIgnoreAStrayOne) {
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "A", 1));
  // The lock file is expected to stay beside the hive after a write; only the temporary file must
  // be gone.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"HKEY_LOCAL_MACHINE.lock", "HKEY_LOCAL_MACHINE.reg"}));

  // A writer that died after writing half its temporary file.
  std::string stray = HiveFile() + ".tmp";
  ASSERT_TRUE(WriteFileBytes(stray, "Windows Registry Editor Version 5.00\n\n[Software\\Ondel\\Pomly]\n\"A\"=dwo"));
  // Readers look at the hive file alone, so the half-written text beside it does not affect them.
  EXPECT_EQ(RegGetValue(kHklm, kKey, "A")->dword, 1u);
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "B", 2));
  // The leftover must not block the next write, and it is gone once that write is done.
  EXPECT_FALSE(FileExists(stray));
  EXPECT_EQ(Names(*RegEnumValues(kHklm, kKey)), (std::vector<std::string>{"A", "B"}));
}

// A hook for the file layer: true lets the operation go on, false makes it fail. Reads still work,
// so a registry call can load the hive and fails only when it saves.
bool RefuseWrites(FileHandle, bool isWrite) { return !isWrite; }

TEST_F(Registry, FailedWriteReportsFalseAndKeepsTheOldFile) {
  ASSERT_TRUE(RegSetDword(kHklm, kKey, "A", 1));
  const std::string before = ReadFileBytes(HiveFile());
  // The hook stays set until it is cleared below. The checks in between are EXPECT and not ASSERT,
  // so that a failing one cannot leave the test early and break the writes of later tests.
  SetFileFaultHook(&RefuseWrites);
  EXPECT_FALSE(RegSetDword(kHklm, kKey, "B", 2));
  // Deleting a key rewrites the file as well, so it has to report the same failure and leave the
  // key in place.
  EXPECT_FALSE(RegDeleteKey(kHklm, kKey));
  SetFileFaultHook(nullptr);
  EXPECT_EQ(ReadFileBytes(HiveFile()), before);
  EXPECT_FALSE(FileExists(HiveFile() + ".tmp"));
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  constexpr int kPerThread = 60;
  Thread first, second;
  // The inner function holds its own copy of the prefix, because the string passed in is gone
  // before the thread is done.
  auto writer = [](const std::string& prefix) {
    return [prefix] {
      for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(RegSetDword(kHklm, kKey, prefix + std::to_string(i), i));
    };
  };
  // Both threads add to one key in one hive. Each set has to load, change and save the file as a
  // single step; if two overlapped, the later save would drop the value the other had just added.
  ASSERT_TRUE(first.Start("writer1", writer("a")));
  ASSERT_TRUE(second.Start("writer2", writer("b")));
  first.Join();
  second.Join();
  auto values = RegEnumValues(kHklm, kKey);
  ASSERT_TRUE(values);
  // All 120 values must be there: 60 names from each thread, with prefixes that keep them apart.
  EXPECT_EQ(values->size(), 2u * kPerThread);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kPerThread; ++i) {
      auto v = RegGetValue(kHklm, kKey, prefix + std::to_string(i));
      ASSERT_TRUE(v) << prefix << i;
      EXPECT_EQ(v->dword, static_cast<uint32_t>(i));
    }
  }
}

}  // namespace
