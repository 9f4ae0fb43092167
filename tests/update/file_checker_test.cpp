// Install lists: encodings, name rules, CDATA, saving, lookups and the update list.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/gcc_false_positive.h"
#include "core/xml.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "update/common/file_checker.h"
#include "update/common/file_key.h"

namespace {

using update::EntryKind;
using update::FileChecker;
using update::ListEntry;

// Writes each character as its byte followed by a zero byte, so 'A' becomes 41 00. This is right
// only for ASCII, where the high byte is zero. With bom set, FF FE comes first.
std::string Utf16Le(const std::string& ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Each entry carries one or more reading rules that ExpectListEntries checks: blanks around a
// name, an element name in the wrong case, an empty element, a repeated one, CDATA and an unknown
// kind. The XML line names no encoding, so the loader has to tell it from the bytes.
const std::string kList =
    "<?xml version=\"1.0\"?>\n"
    "<CONTENT>\n"
    " <FILE><name> Pomly </name><dest>bin\\Pomly</dest><key>K1</key><Name>ignored</Name></FILE>\n"
    " <com><name/><dest>lib/x.so</dest></com>\n"
    " <ActiveX><name>ax</name><version>2</version><version>3</version></ActiveX>\n"
    " <reg><regroot>HKEY_LOCAL_MACHINE</regroot><regval><![CDATA[a<b]]></regval><replace>yes</replace></reg>\n"
    " <other><name>odd</name></other>\n"
    "</CONTENT>\n";

// The text in what names the encoding under test and goes into each message, since the same checks
// run once for each of them.
void ExpectListEntries(const FileChecker& list, const std::string& what) {
  ASSERT_EQ(list.Count(), 5u) << what;
  const ListEntry& file = list.Entry(0);
  EXPECT_EQ(file.kind, EntryKind::File) << what;
  EXPECT_EQ(file.Text(update::kElemName), u"Pomly") << what;
  EXPECT_EQ(file.Text(update::kElemDest), u"bin\\Pomly") << what;
  // The three texts are name, dest and key. Element names are case-sensitive, while the kinds are
  // not: ActiveX here and activex further down are read alike.
  EXPECT_EQ(file.texts.size(), 3u) << what << ": Name is not an element name";
  EXPECT_EQ(list.Entry(1).kind, EntryKind::Com) << what;
  // An empty element is present with an empty text, so Has and Text have to be asked separately to
  // tell it from an absent one.
  EXPECT_TRUE(list.Entry(1).Has(update::kElemName)) << what;
  EXPECT_EQ(list.Entry(1).Text(update::kElemName), u"") << what;
  EXPECT_EQ(list.Entry(2).kind, EntryKind::ActiveX) << what;
  EXPECT_EQ(list.Entry(2).Text(update::kElemVersion), u"3") << what << ": a repeated element replaces";
  EXPECT_EQ(list.Entry(3).kind, EntryKind::Reg) << what;
  EXPECT_EQ(list.Entry(3).Text(update::kElemRegVal), u"a<b") << what << ": CDATA is the value";
  EXPECT_EQ(list.Entry(4).kind, EntryKind::File) << what << ": unknown kinds are files";
}

TEST(FileChecker, LoadsTheSameEntriesFromEveryEncoding) {
  pomly_test::TempDir dir;
  // The same list in four byte forms. The second has no byte order mark, so UTF-16 must be
  // recognised from the content itself.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf16-bom", Utf16Le(kList, true)},
      {"utf16", Utf16Le(kList, false)},
      {"utf8-bom", "\xEF\xBB\xBF" + kList},
      {"ascii", kList},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File(c.name), c.bytes));
    FileChecker list;
    ASSERT_TRUE(list.Load(dir.File(c.name))) << c.name;
    EXPECT_EQ(list.Path(), dir.File(c.name));
    ExpectListEntries(list, c.name);
  }
}

// A value a person edits by hand may carry comments and processing instructions; neither is part of the value.
TEST(FileChecker, CommentsAndProcessingInstructionsAreNotPartOfAValue) {
  // Text on both sides of a comment or instruction is joined, so "Pomly<!-- main -->.exe" reads
  // Pomly.exe. Inside CDATA the same marks are ordinary text. A child element ends the value: of
  // "first<sub>inner</sub>second" only "first" remains.
  const struct {
    const char* content;
    const char16_t* value;
  } cases[] = {
      {"<!-- main program -->Pomly.exe", u"Pomly.exe"},
      {"Pomly.exe<!-- main program -->", u"Pomly.exe"},
      {"Pomly<!-- main -->.exe", u"Pomly.exe"},
      {"<!--was 4-->5", u"5"},
      {"<!--a--><!--b-->", u""},
      {"<?note x?>Pomly.exe", u"Pomly.exe"},
      {"Pomly<?note x?>.exe", u"Pomly.exe"},
      {"<![CDATA[<!-- kept -->]]>", u"<!-- kept -->"},
      {"<!-- c --><![CDATA[a<b]]>", u"a<b"},
      {"x<![CDATA[a<b]]><!-- c -->y", u"xa<by"},
      {"first<sub>inner</sub>second", u"first"},
  };
  pomly_test::TempDir dir;
  for (const auto& c : cases) {
    // The dest element after the name shows whether the reader found the right end of the value;
    // one that lost its place would miss the "d".
    const std::string text = std::string("<content><file><name>") + c.content + "</name><dest>d</dest></file></content>";
    ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("list.xml"), text));
    FileChecker list;
    ASSERT_TRUE(list.Load(dir.File("list.xml"))) << c.content;
    ASSERT_EQ(list.Count(), 1u) << c.content;
    EXPECT_EQ(list.Entry(0).Text(update::kElemName), c.value) << c.content;
    EXPECT_EQ(list.Entry(0).Text(update::kElemDest), u"d") << c.content;
  }
  // Between entries and between an entry's elements too.
  ASSERT_TRUE(pomly_test::WriteFileBytes(
      dir.File("list.xml"), "<content><?a?><!--x--><file><?b?><name>n</name><!--y--><dest>d</dest></file><reg/></content>"));
  FileChecker list;
  ASSERT_TRUE(list.Load(dir.File("list.xml")));
  // An empty reg element still counts as an entry, while comments and instructions between entries
  // do not.
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Entry(0).Text(update::kElemName), u"n");
  EXPECT_EQ(list.Entry(0).Text(update::kElemDest), u"d");
  EXPECT_EQ(list.Entry(1).kind, EntryKind::Reg);
}

TEST(FileChecker, SaveWritesWhatLoadReads) {
  pomly_test::TempDir dir;
  ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("in.xml"), kList));
  FileChecker list;
  ASSERT_TRUE(list.Load(dir.File("in.xml")));
  // Save writes to the list's own path, which Load set to in.xml; without this line the input
  // would be overwritten.
  list.SetPath(dir.File("out.xml"));
  ASSERT_TRUE(list.Save());
  // The saved file starts with the UTF-16 little-endian mark although the input was plain ASCII,
  // so the encoding read is not the encoding written.
  EXPECT_EQ(pomly_test::ReadFileBytes(dir.File("out.xml")).substr(0, 2), "\xFF\xFE");
  FileChecker again;
  ASSERT_TRUE(again.Load(dir.File("out.xml")));
  ASSERT_EQ(again.Count(), list.Count());
  for (size_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(again.Entry(i).kind, list.Entry(i).kind) << i;
    // Comparing the whole text maps also covers "a<b", which would break the XML if it were saved
    // without escaping or CDATA.
    EXPECT_EQ(again.Entry(i).texts, list.Entry(i).texts) << i;
  }
}

TEST(FileChecker, AFailedLoadKeepsTheEntries) {
  pomly_test::TempDir dir;
  ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("good"), kList));
  // Well-formed XML with a root other than content has to be refused like the empty and the
  // missing file.
  ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("noroot"), "<list><file/></list>"));
  ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("empty"), ""));
  FileChecker list;
  ASSERT_TRUE(list.Load(dir.File("good")));
  for (const char* bad : {"noroot", "empty", "missing"}) {
    EXPECT_FALSE(list.Load(dir.File(bad))) << bad;
    EXPECT_EQ(list.Count(), 5u) << bad;
    // The path stays with the entries it belongs to; otherwise a later Save would write the good
    // entries over the file that failed to load.
    EXPECT_EQ(list.Path(), dir.File("good")) << bad;
  }
}

TEST(FileChecker, LookupsAcrossTwoLists) {
  FileChecker a, b;
  // Resize fixes the number of entries and SetEntry only fills existing places, so with two
  // entries index 2 is refused.
  a.Resize(2);
  b.Resize(1);
  ListEntry e;
  e.texts = {{u"name", u"x"}, {u"version", u"1"}};
  // The list keeps its own copy, so e can be changed and used again for the next entry.
  a.SetEntry(0, e);
  // g++ 12 at -O2 and above warns of an overlapping copy when a one-character text is assigned to a string
  // (GCC bug 105329); the literal and the string never overlap.
  POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
  e.texts[u"name"] = u"y";
  POMLY_GCC_FALSE_POSITIVE_END
  a.SetEntry(1, e);
  e.texts = {{u"name", u"x"}, {u"version", u"1"}};
  b.SetEntry(0, e);
  EXPECT_FALSE(a.SetEntry(2, e)) << "no entry 2";
  // The result points into the list and is no copy; a name that is not found, or that differs in
  // case, gives a null pointer.
  EXPECT_EQ(a.FindEntry(u"y"), &a.Entry(1));
  EXPECT_EQ(a.FindEntry(u"X"), nullptr);
  EXPECT_TRUE(a.SameVersion(u"x", b));
  EXPECT_FALSE(a.SameVersion(u"y", b)) << "the other list lacks it";
}

// An install folder with one current file, one changed file and one missing file.
class UpdateList : public ::testing::Test {
 protected:
  // Builds the folder and a list whose entries each stand for one case. If an ASSERT fails here,
  // the test body is not run.
  void SetUp() override {
    install = dir.Path() + "/install/";
    // This file lies beside the install folder, and the list gives its true key. Code that
    // followed ..\outside would find a match, so the refusals below prove that the path itself was
    // rejected.
    ASSERT_TRUE(pomly_test::WriteFileBytes(dir.Path() + "/outside", "secret"));
    ASSERT_TRUE(platform::CreateDirectories(install + "bin"));
    ASSERT_TRUE(pomly_test::WriteFileBytes(install + "bin/current", "new bytes"));
    ASSERT_TRUE(pomly_test::WriteFileBytes(install + "changed", "old bytes"));
    // Three entries share the key of "new bytes": only bin/current holds them, changed holds other
    // bytes and gone does not exist.
    const std::string newKey = update::FileKeyOfBytes("new bytes", update::FileKeyConstant());
    const std::string outsideKey = update::FileKeyOfBytes("secret", update::FileKeyConstant());
    const std::string text =
        "<content>"
        "<file><name>current</name><dest>bin\\current</dest><key>" + newKey + "</key></file>"
        "<com><name>changed</name><dest>changed</dest><key>" + newKey + "</key></com>"
        "<activex><name>missing</name><dest>gone</dest><key>" + newKey + "</key></activex>"
        "<reg><regroot>HKEY_CURRENT_USER</regroot></reg>"
        "<file><name>escape</name><dest>..\\outside</dest><key>" + outsideKey + "</key></file>"
        "<file><name>lowercase</name><dest>bin/current</dest><key>" + Lower(newKey) + "</key></file>"
        "</content>";
    ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("list.xml"), text));
    ASSERT_TRUE(list.Load(dir.File("list.xml")));
  }
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  pomly_test::TempDir dir;
  std::string install;
  FileChecker list;
};

TEST_F(UpdateList, HoldsMissingChangedUnsafeAndRegEntries) {
  std::vector<std::string> logged;
  auto updates = list.BuildUpdateList(install, [&](const std::string& line) { logged.push_back(line); });
  std::vector<std::u16string> names;
  for (const ListEntry& e : updates->Entries()) {
    names.push_back(e.Text(update::kElemName));
    EXPECT_EQ(e.mark, 1);
  }
  // The names keep the order of the list. The empty one is the reg entry, which has no name and is
  // taken without a check; "current" is left out because its key matches.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"changed", u"missing", u"", u"escape", u"lowercase"}));
  EXPECT_EQ(updates->Entry(1).kind, EntryKind::ActiveX);
  // The built list belongs to no file, so a path must be set before it could be saved.
  EXPECT_TRUE(updates->Path().empty());
  // Only the refused destination is logged; a missing or changed file is an ordinary reason to
  // update.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Refused list entry \"escape\": the destination leaves the install folder");
}

TEST_F(UpdateList, InstalledKeyMatchesOnlyTheInstalledBytes) {
  FileChecker installed;
  // Both lists come from the same file, so their keys agree throughout and the answers depend on
  // the bytes on disk and the destination. That is why "changed" fails although both lists name
  // the same key.
  ASSERT_TRUE(installed.Load(dir.File("list.xml")));
  EXPECT_TRUE(installed.InstalledKeyMatches(u"current", list, install));
  EXPECT_FALSE(installed.InstalledKeyMatches(u"changed", list, install));
  EXPECT_FALSE(installed.InstalledKeyMatches(u"missing", list, install));
  EXPECT_FALSE(installed.InstalledKeyMatches(u"escape", list, install)) << "nothing outside is read";
  // The key made from the file is compared with regard to case, so a lower-case copy of the right
  // key does not match, just as in the update list above.
  EXPECT_FALSE(installed.InstalledKeyMatches(u"lowercase", list, install));
  EXPECT_FALSE(installed.InstalledKeyMatches(u"absent", list, install));
}

}  // namespace
