// Tests of XML files: encodings read by both builds, file errors, the wide build's writer and the engine's checked
// open (which reports and logs instead of ending the process).
#include "core/xml.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "platform/console.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

using pomly_test::ReadFileBytes;
using pomly_test::TempDir;
using pomly_test::WriteFileBytes;

// Writes XML files into a temporary folder, reads them back through the char and char16_t file
// parsers and checks the code, position and text they give. Utf16Bytes builds UTF-16 files of
// either byte order from UTF-8 literals, and Write puts them on disk. The parser options are
// shared state and some tests change them or install a file fault hook, so the XmlFile fixture
// saves the options before a test and afterwards restores them and removes the hook.
// XmlCheckedOpen adds a recorded console, in which the log lines of XmlOpenFileChecked are looked
// up.
std::string Utf16Bytes(std::string_view utf8, bool bigEndian, bool mark) {
  std::string out;
  if (mark) out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  const std::u16string wide = XmlMultiByteToWide(utf8).value();
  for (char16_t u : wide) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    // Strings built from two characters keep a zero byte, where a C string would end: "<" is 3C 00
    // in little-endian order. U+20AC is AC 20 there and 20 AC in big-endian order.
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

class XmlFile : public ::testing::Test {
 protected:
  void SetUp() override {
    narrowOptions = XmlProcessOptions<char>();
    wideOptions = XmlProcessOptions<char16_t>();
  }
  void TearDown() override {
    XmlProcessOptions<char>() = narrowOptions;
    XmlProcessOptions<char16_t>() = wideOptions;
    platform::SetFileFaultHook(nullptr);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }

  TempDir dir;
  XmlOptions narrowOptions, wideOptions;
};

TEST_F(XmlFile, EveryEncodingReadsTheSameInBothBuilds) {
  const std::string doc = "<?xml version=\"1.0\"?>\n<content><file><name>caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80</name>"
                          "</file></content>\n";
  const std::string text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  // The two rows without a mark leave the reader just the text's own bytes to tell the encoding
  // and byte order by.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf8", doc},
      {"utf8-bom", "\xEF\xBB\xBF" + doc},
      {"utf16le-bom", Utf16Bytes(doc, false, true)},
      {"utf16le", Utf16Bytes(doc, false, false)},
      {"utf16be-bom", Utf16Bytes(doc, true, true)},
      {"utf16be", Utf16Bytes(doc, true, false)},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    XmlResults r;
    XmlNode narrow = XmlParseFile<char>(path, &r, "content");
    ASSERT_EQ(r.error, XmlError::None) << c.name;
    EXPECT_EQ(*narrow.ChildAt(0).ChildAt(0).TextAt(0), text) << c.name;
    XmlNodeW wide = XmlParseFile<char16_t>(path, &r);
    ASSERT_EQ(r.error, XmlError::None) << c.name;
    EXPECT_EQ(*wide.ChildAt(0).ChildAt(0).TextAt(0), XmlMultiByteToWide(text).value()) << c.name;
  }
}

TEST_F(XmlFile, FileErrorsInBothBuilds) {
  const std::string content = "<content/>";
  const struct {
    const char* name;
    std::string bytes;  // empty name: no file is written
    // The builds differ where just one of them has to convert. The lone surrogate D800 has no
    // UTF-8 form, so narrow fails while wide accepts the unit; the byte FF passes in narrow and
    // fails on the way to UTF-16.
    XmlError narrow, wide;
    int32_t line, column;
  } cases[] = {
      {"", "", XmlError::FileNotFound, XmlError::FileNotFound, 0, 0},
      {"empty", "", XmlError::Empty, XmlError::Empty, 0, 0},
      {"bom-only", "\xEF\xBB\xBF", XmlError::NoElements, XmlError::NoElements, 0, 0},
      {"odd-utf16", Utf16Bytes(content, false, true) + "x", XmlError::CharConversionError,
       XmlError::CharConversionError, 0, 0},
      {"lone-surrogate", Utf16Bytes("<content>", false, true) + std::string("\x00\xD8", 2) +
                             Utf16Bytes("</content>", false, false),
       XmlError::CharConversionError, XmlError::None, 0, 0},
      {"bad-utf8", "<content>\xff</content>", XmlError::None, XmlError::CharConversionError, 0, 0},
      {"parse-error", Utf16Bytes("<content>\n <b x=>", false, true), XmlError::UnexpectedToken,
       XmlError::UnexpectedToken, 2, 7},
      {"warning", "<content>\r\n<b></content>", XmlError::MissingEndTag, XmlError::MissingEndTag, 2, 4},
      {"no-root", "<?xml?><other/>", XmlError::FirstTagNotFound, XmlError::FirstTagNotFound, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string path = *c.name ? Write(c.name, c.bytes) : dir.File("missing.xml");
    XmlResults r;
    XmlNode narrow = XmlParseFile<char>(path, &r, "content");
    EXPECT_EQ(r.error, c.narrow) << c.name;
    if (r.error != XmlError::None) {
      EXPECT_EQ(r.line, c.line) << c.name;
      EXPECT_EQ(r.column, c.column) << c.name;
    }
    XmlParseFile<char16_t>(path, &r);
    EXPECT_EQ(r.error, c.wide) << c.name;
    if (r.error != XmlError::None) {
      EXPECT_EQ(r.column, c.column) << c.name;
    }
  }
  XmlResults r;
  EXPECT_TRUE(XmlParseFile<char>(dir.Path(), &r).IsEmpty());  // a folder is no file
  EXPECT_EQ(r.error, XmlError::FileNotFound);
}

// Errors that carry no position in the text.
bool Unpositioned(XmlError e) {
  // Empty and CharConversionError belong here because a cut file can have no bytes or end inside a
  // character. None is listed too, so a success must not report a position.
  return e == XmlError::None || e == XmlError::Empty || e == XmlError::NoElements ||
         e == XmlError::FirstTagNotFound || e == XmlError::CharConversionError;
}

TEST_F(XmlFile, EveryTruncationOfAFileFailsCleanly) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<content>\n <file a='1'><name>caf\xc3\xa9 &amp; \xf0\x9f\x98\x80</name>"
      "<!-- c --><![CDATA[x]]></file>\n</content>";
  const std::string encodings[] = {"\xEF\xBB\xBF" + doc, Utf16Bytes(doc, false, true), Utf16Bytes(doc, true, false)};
  const std::string path = dir.File("cut.xml");
  for (const std::string& bytes : encodings) {
    // The upper bound is included, so the complete file is parsed as well. The text has no final
    // newline, so each shorter file lacks at least part of the last ">", if only its second UTF-16
    // byte, and may not give None.
    for (size_t n = 0; n <= bytes.size(); ++n) {
      ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, n)));
      const std::string what = std::to_string(bytes.size()) + " bytes cut at " + std::to_string(n);
      XmlResults narrow, wide;
      XmlNode a = XmlParseFile<char>(path, &narrow, "content");
      XmlNodeW b = XmlParseFile<char16_t>(path, &wide);
      for (const XmlResults* r : {&narrow, &wide}) {
        EXPECT_EQ(r->line >= 1 && r->column >= 1, !Unpositioned(r->error)) << what;
        EXPECT_EQ(r->error == XmlError::None, n == bytes.size()) << what;
      }
      EXPECT_EQ(a.IsEmpty(), narrow.error != XmlError::None && narrow.error != XmlError::MissingEndTag) << what;
      EXPECT_EQ(b.IsEmpty(), wide.error != XmlError::None && wide.error != XmlError::MissingEndTag) << what;
      if (n == 0) {
        EXPECT_EQ(narrow.error, XmlError::Empty);
      }
    }
  }
}

TEST_F(XmlFile, DetectionOptionOffReadsEightBitText) {
  const std::string path = Write("le", Utf16Bytes("<content/>", false, true));
  XmlResults r;
  XmlProcessOptions<char16_t>().detectUtf16 = false;
  XmlParseFile<char16_t>(path, &r);
  EXPECT_EQ(r.error, XmlError::CharConversionError);  // FF FE is no UTF-8
  XmlProcessOptions<char16_t>().detectUtf16 = true;
  EXPECT_FALSE(XmlParseFile<char16_t>(path, &r).IsEmpty());
}

TEST_F(XmlFile, SizeAndReadFailuresAreCodedErrors) {
  const std::string path = Write("big", "<content/>");
  std::filesystem::resize_file(path, kXmlMaxDocumentSize + 1);
  XmlResults r;
  EXPECT_TRUE(XmlParseFile<char>(path, &r).IsEmpty());
  EXPECT_EQ(r.error, XmlError::TooLarge);
  EXPECT_EQ(r.line, 0);

  const std::string small = Write("small", "<content/>");
  // A hook that returns false makes the file operation fail. The same file parses once the hook is
  // gone, so CannotReadFile comes from the hook and not from the contents.
  platform::SetFileFaultHook([](platform::FileHandle, bool) { return false; });
  XmlParseFile<char16_t>(small, &r);
  EXPECT_EQ(r.error, XmlError::CannotReadFile);
  platform::SetFileFaultHook(nullptr);
  EXPECT_FALSE(XmlParseFile<char16_t>(small, &r).IsEmpty());
}

TEST_F(XmlFile, WideWriterAndReaderRoundTrip) {
  XmlNodeW content = XmlNodeW::CreateContentRoot();
  XmlNodeW file = content.AddChildCopy(u"file");
  file.AddChildCopy(u"name").AddTextCopy(u"caf\u00e9 & \U0001F600");
  file.AddChildCopy(u"key").AddTextCopy(u"ABC");
  const std::string path = dir.File("list.xml");
  ASSERT_EQ(content.WriteToFile(path), XmlError::None);
  // The writer adds the FF FE mark and a declaration and puts each tag and text on a line of its
  // own, indented by one tab per level.
  const std::string expected =
      "\xFF\xFE" + Utf16Bytes("<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<content>\n\t<file>\n\t\t<name>\n\t\t\t"
                              "caf\xc3\xa9 &amp; \xf0\x9f\x98\x80\n\t\t</name>\n\t\t<key>\n\t\t\tABC\n\t\t</key>\n"
                              "\t</file>\n</content>\n",
                              false, false);
  EXPECT_EQ(ReadFileBytes(path), expected);
  XmlResults r;
  XmlNodeW again = XmlParseFile<char16_t>(path, &r);
  ASSERT_EQ(r.error, XmlError::None);
  // In the file the text ABC is surrounded by newlines and tabs. The two strings agree because the
  // reader trims them off again.
  EXPECT_EQ(again.CreateStringAlloc(), content.CreateStringAlloc());
  XmlNode narrow = XmlParseFile<char>(path, &r, "content");
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(*narrow.ChildAt(0).ChildAt(0).TextAt(0), "caf\xc3\xa9 & \xf0\x9f\x98\x80");

  // Unformatted with the white-space option off; no second declaration when the document has one.
  XmlProcessOptions<char16_t>().trimWhiteSpace = false;
  // The true argument makes this a <?xml ...?> node, as the expected bytes below show.
  XmlNodeW decl = XmlNodeW::Create(u"xml", {}, true);
  decl.AddAttributeCopy(u"version", std::u16string_view(u"1.0"));
  // AddChildCopy returns the new child, so the second call puts file inside content and not beside
  // it.
  decl.AddChildCopy(u"content").AddChildCopy(u"file");
  ASSERT_EQ(decl.WriteToFile(path), XmlError::None);
  EXPECT_EQ(ReadFileBytes(path), "\xFF\xFE" + Utf16Bytes("<?xml version=\"1.0\"?><content><file/></content>", false, false));
}

TEST_F(XmlFile, WriterErrors) {
  XmlNodeW content = XmlNodeW::CreateContentRoot();
  EXPECT_EQ(content.WriteToFile(dir.File("no/such/folder/list.xml")), XmlError::CannotOpenWriteFile);
  // Fails writes and lets reads pass, so the file can be opened and the error is the one for
  // writing, unlike the missing folder above.
  platform::SetFileFaultHook([](platform::FileHandle, bool isWrite) { return !isWrite; });
  EXPECT_EQ(content.WriteToFile(dir.File("list.xml")), XmlError::CannotWriteFile);
}

class XmlCheckedOpen : public XmlFile {
 protected:
  void SetUp() override {
    XmlFile::SetUp();
    // The sink is a pointer to a member of this fixture, so TearDown has to clear it before the
    // fixture is destroyed.
    platform::SetConsoleSink(&console);
    logger.SetConsoleEnabled(true);
  }
  void TearDown() override {
    platform::SetConsoleSink(nullptr);
    XmlFile::TearDown();
  }
  std::string Console() const {
    std::string all;
    // The writes are joined so that a line reaching the console in several pieces can still be
    // searched and its newlines counted.
    for (const auto& w : console.writes) all += w.second;
    return all;
  }

  platform::RecordingConsole console;
  JEX_Logger logger;
};

TEST_F(XmlCheckedOpen, GoodPlaylistOpens) {
  const std::string path =
      Write("good.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Playlist Duration=\"5\"><Tracks/></Playlist>\n");
  // Set to false first, so that the true checked below has to come from the call.
  XmlProcessOptions<char>().utf8 = false;
  XmlResults r;
  XmlNode p = XmlOpenFileChecked(path, &r);
  EXPECT_EQ(r.error, XmlError::None);
  EXPECT_EQ(p.Name(), "Playlist");
  EXPECT_TRUE(XmlProcessOptions<char>().utf8);  // set from the guess on the file's first bytes
  EXPECT_EQ(Console(), "");
}

TEST_F(XmlCheckedOpen, FailuresAreReportedAndLoggedNeverFatal) {
  const struct {
    const char* name;
    const char* bytes;  // null: no file
    XmlError error;
    int32_t line, column;
    const char* logLine;
  } cases[] = {
      {"missing.xml", nullptr, XmlError::FileNotFound, 0, 0, "[Xml       ][0107] : Cannot open file [XML Parsing error"},
      {"bad.xml", "<Playlist>\n  <Tracks x=></Tracks>", XmlError::UnexpectedToken, 2, 13,
       "[Xml       ][0900] : Playlist load error [XML Parsing error"},
      {"root.xml", "<Program/>", XmlError::FirstTagNotFound, 0, 0, "First Tag should be 'Playlist'.]"},
      {"open.xml", "<Playlist><Tracks></Playlist>", XmlError::MissingEndTag, 1, 19, "Warning: Unmatched end tag"},
      {"entity.xml", "<Playlist>&#xD800;</Playlist>", XmlError::UnknownCharacterEntity, 1, 11, "[0900]"},
      {"empty.xml", "", XmlError::Empty, 0, 0, "Error: No XML data At line 0, column 0.]"},
  };
  for (const auto& c : cases) {
    console.writes.clear();
    const std::string path = c.bytes ? Write(c.name, c.bytes) : dir.File(c.name);
    XmlResults r;
    XmlNode node = XmlOpenFileChecked(path, &r);
    // Holds for the open.xml row as well: after MissingEndTag a plain parse keeps the tree, but
    // the checked open treats it as a failure and returns the empty node.
    EXPECT_TRUE(node.IsEmpty()) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(r.column, c.column) << c.name;
    const std::string log = Console();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find("inside file '" + path + "'."), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // one line
  }
  // Short files are not guessed to be UTF-8, and the option stays so.
  EXPECT_FALSE(XmlProcessOptions<char>().utf8);
}

TEST(XmlCheckedOpenMessage, HasThePartsText) {
  EXPECT_EQ(XmlCheckedOpenMessage("p.xml", {XmlError::UnexpectedToken, 3, 4}),
            "XML Parsing error inside file 'p.xml'.\nError: Unexpected token found\nAt line 3, column 4.\n");
  // FirstTagNotFound has no position, so zeros are printed, and a further line names the expected
  // root; UnexpectedToken above gets no such line.
  EXPECT_EQ(XmlCheckedOpenMessage("p.xml", {XmlError::FirstTagNotFound, 0, 0}),
            "XML Parsing error inside file 'p.xml'.\nError: First Tag not found\nAt line 0, column 0.\n"
            "First Tag should be 'Playlist'.\n");
}

}  // namespace
