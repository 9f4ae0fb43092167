// Placeholders, replace words, registry numbers, registry name tables and the path checks of list entries.
#include <gtest/gtest.h>

#include <string>

#include "update/common/entry_paths.h"
#include "update/common/list_values.h"

namespace {

using update::EntryPathCheck;
using update::ListEntry;

ListEntry WithText(const char16_t* element, std::u16string text) {
  ListEntry e;
  e.texts[element] = std::move(text);
  return e;
}

// At most one placeholder is replaced. The rows fit a search for the first "[" and then the first
// "]" after it: in "a]b[VERSION]c" these are at 3 and 11, so the earlier "]" stays. An unknown
// word vanishes with its brackets, while a "[" without a later "]" leaves the whole text as it
// was.
TEST(ListValues, ExpandEntryValueTable) {
  // The folder brings its own closing slash, so a list writes "[CURRENTPATH]Pomly" with none
  // between.
  const std::u16string folder = u"/opt/Pomly/";
  const struct {
    const char16_t* value;
    const char16_t* expanded;
  } cases[] = {
      {u"[CURRENTPATH]Pomly", u"/opt/Pomly/Pomly"},
      {u"[VERSION]", u"1.4.1.9"},
      {u"a[UNKNOWN]b", u"ab"},
      {u"[VERSION][VERSION]", u"1.4.1.9[VERSION]"},
      {u"[version]", u""},  // placeholders are case-sensitive
      {u"no placeholder", u"no placeholder"},
      {u"open [only", u"open [only"},
      {u"close] only", u"close] only"},
      {u"a]b[c", u"a]b[c"},  // a "]" before the "[" closes nothing
      {u"a]b[VERSION]c", u"a]b1.4.1.9c"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::ExpandEntryValue(WithText(update::kElemRegVal, c.value), update::kElemRegVal, folder),
              c.expanded);
  }
  EXPECT_EQ(update::ExpandEntryValue(ListEntry{}, update::kElemRegVal, folder), u"");
}

// The words are compared whole, with neither case folding nor trimming: "true" and "TRUE" count
// but "True" does not, and " yes" fails for its leading blank. A missing element means false, like
// an empty text.
TEST(ListValues, ReplaceWordsAreExact) {
  for (const char16_t* yes : {u"y", u"yes", u"true", u"TRUE", u"1"}) {
    EXPECT_TRUE(update::ReadReplaceFlag(WithText(update::kElemReplace, yes)));
  }
  for (const char16_t* no : {u"Yes", u"Y", u"True", u"n", u"no", u"false", u"FALSE", u"0", u"", u" yes"}) {
    EXPECT_FALSE(update::ReadReplaceFlag(WithText(update::kElemReplace, no)));
  }
  EXPECT_FALSE(update::ReadReplaceFlag(ListEntry{}));
}

// Leading blanks are skipped, one sign is taken, and digits are read up to the first other
// character, so "  \t-17x" gives -17. A blank after the sign ends the number before its first
// digit, which makes "- 5" 0. Values out of range are clamped to the nearest int32_t limit rather
// than wrapped.
TEST(ListValues, RegvalNumberTable) {
  const struct {
    const char16_t* text;
    int32_t value;
  } cases[] = {
      {u"42", 42},      {u"  \t-17x", -17}, {u"+8", 8},  {u"abc", 0},
      {u"", 0},         {u"- 5", 0},        {u"007", 7}, {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN}, {u"99999999999", INT32_MAX}, {u"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::ReadRegvalNumber(WithText(update::kElemRegVal, c.text)), c.value);
  }
}

// A name that matches nothing, be it in the wrong case or empty, falls back to LocalMachine, so a
// misspelled root in a list addresses the machine hive. HKEY_USERS and the others marked false are
// recognised but have no hive, so a caller must handle the empty result.
TEST(ListValues, RootAndTypeNameTables) {
  using update::RegRoot;
  const struct {
    const char16_t* name;
    RegRoot root;
    bool hasHive;
  } roots[] = {
      {u"HKEY_LOCAL_MACHINE", RegRoot::LocalMachine, true},
      {u"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot, true},
      {u"HKEY_CURRENT_USER", RegRoot::CurrentUser, true},
      {u"HKEY_USERS", RegRoot::Users, false},
      {u"HKEY_PERFORMANCE_DATA", RegRoot::PerformanceData, false},
      {u"HKEY_PERFORMANCE_TEXT", RegRoot::PerformanceText, false},
      {u"HKEY_PERFORMANCE_NLSTEXT", RegRoot::PerformanceNlsText, false},
      {u"HKEY_CURRENT_CONFIG", RegRoot::CurrentConfig, false},
      {u"HKEY_DYN_DATA", RegRoot::DynData, false},
      {u"HKEY_Local_Machine", RegRoot::LocalMachine, true},  // no match: the default root
      {u"HKEY_current_user", RegRoot::LocalMachine, true},
      {u"", RegRoot::LocalMachine, true},
  };
  for (const auto& r : roots) {
    EXPECT_EQ(update::RootKeyFromName(r.name), r.root);
    EXPECT_EQ(update::HiveOfRoot(update::RootKeyFromName(r.name)).has_value(), r.hasHive);
  }
  // These are the Windows registry type numbers. The little-endian names share the number of the
  // plain ones, 4 and 11, and an unknown name gives 0, which cannot be told from REG_NONE.
  const struct {
    const char16_t* name;
    uint32_t type;
  } types[] = {
      {u"REG_NONE", 0},  {u"REG_SZ", 1},  {u"REG_EXPAND_SZ", 2},  {u"REG_BINARY", 3},
      {u"REG_DWORD", 4}, {u"REG_DWORD_LITTLE_ENDIAN", 4},         {u"REG_DWORD_BIG_ENDIAN", 5},
      {u"REG_LINK", 6},  {u"REG_MULTI_SZ", 7},                    {u"REG_RESOURCE_LIST", 8},
      {u"REG_FULL_RESOURCE_DESCRIPTOR", 9},                        {u"REG_RESOURCE_REQUIREMENTS_LIST", 10},
      {u"REG_QWORD", 11}, {u"REG_QWORD_LITTLE_ENDIAN", 11},       {u"reg_sz", 0}, {u"", 0},
  };
  for (const auto& t : types) EXPECT_EQ(update::RegTypeFromName(t.name), t.type);
}

TEST(EntryPaths, NamesAndDestinationsThatStayInside) {
  const std::u16string longest(63, u'n');
  const struct {
    std::u16string name;
    EntryPathCheck check;
  } names[] = {
      {u"Pomly", EntryPathCheck::Ok},          {longest, EntryPathCheck::Ok},
      {longest + u"n", EntryPathCheck::NameTooLong}, {u"", EntryPathCheck::NameEmpty},
      {u"a/b", EntryPathCheck::NameHasSeparator},    {u"a\\b", EntryPathCheck::NameHasSeparator},
      {u"..", EntryPathCheck::NameIsDotName},        {u"..x", EntryPathCheck::Ok},
  };
  for (const auto& n : names) EXPECT_EQ(update::CheckEntryName(n.name), n.check);
  // Both kinds of slash separate parts, and dots inside a longer part are harmless, so "a..b\\..c"
  // passes. "bin/.." climbs no higher than the install folder, but it names the folder itself and
  // is refused as well.
  const struct {
    const char16_t* dest;
    EntryPathCheck check;
    const char* installed;  // under "/i/"; null when refused
  } dests[] = {
      {u"Pomly", EntryPathCheck::Ok, "/i/Pomly"},
      {u"bin\\sub/Pomly", EntryPathCheck::Ok, "/i/bin/sub/Pomly"},
      {u"a..b\\..c", EntryPathCheck::Ok, "/i/a..b/..c"},
      {u"", EntryPathCheck::DestEmpty, nullptr},
      {u"/etc/passwd", EntryPathCheck::DestAbsolute, nullptr},
      {u"\\etc", EntryPathCheck::DestAbsolute, nullptr},
      {u"C:\\Windows", EntryPathCheck::DestAbsolute, nullptr},
      {u"..", EntryPathCheck::DestLeavesFolder, nullptr},
      {u"bin\\..\\..\\x", EntryPathCheck::DestLeavesFolder, nullptr},
      {u"bin/..", EntryPathCheck::DestLeavesFolder, nullptr},
  };
  for (const auto& d : dests) {
    EXPECT_EQ(update::CheckEntryDest(d.dest), d.check);
    const auto path = update::InstalledPath("/i", d.dest);
    EXPECT_EQ(path.has_value(), d.installed != nullptr);
    // EXPECT_EQ does not stop the test, so this guard keeps a mismatch from dereferencing an empty
    // optional or comparing with a null pointer.
    if (path && d.installed) {
      EXPECT_EQ(*path, d.installed);
    }
  }
  // Neither entry below has a name; the kind decides. The default entry is refused with NameEmpty
  // rather than DestEmpty because the name is looked at first.
  ListEntry reg;
  reg.kind = update::EntryKind::Reg;
  EXPECT_EQ(update::CheckEntryPaths(reg), EntryPathCheck::Ok) << "reg entries name no file";
  EXPECT_EQ(update::CheckEntryPaths(ListEntry{}), EntryPathCheck::NameEmpty);
}

}  // namespace
