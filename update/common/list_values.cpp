// Placeholders, replace words, registry numbers and the registry name tables of list entries.
#include "update/common/list_values.h"

#include <limits>

namespace update {

namespace {

// Gives meaning to the texts of a list entry: placeholders, the replace word, the registry number
// and the registry names. The functions keep no state and work from the constant tables here,
// whose names match exactly, case included. Unknown input mostly yields a default instead of an
// error; HiveOfRoot is the one that reports a missing match.
struct RootName {
  std::u16string_view name;
  RegRoot root;
};
constexpr RootName kRootNames[] = {
    {u"HKEY_LOCAL_MACHINE", RegRoot::LocalMachine},
    {u"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot},
    {u"HKEY_CURRENT_USER", RegRoot::CurrentUser},
    {u"HKEY_USERS", RegRoot::Users},
    {u"HKEY_PERFORMANCE_DATA", RegRoot::PerformanceData},
    {u"HKEY_PERFORMANCE_TEXT", RegRoot::PerformanceText},
    {u"HKEY_PERFORMANCE_NLSTEXT", RegRoot::PerformanceNlsText},
    {u"HKEY_CURRENT_CONFIG", RegRoot::CurrentConfig},
    {u"HKEY_DYN_DATA", RegRoot::DynData},
};

struct RootHive {
  RegRoot root;
  platform::Hive hive;
};
// Only three of the nine named roots have a hive. HKEY_USERS is recognised by RootKeyFromName, yet
// HiveOfRoot returns nullopt for it.
constexpr RootHive kRootHives[] = {
    {RegRoot::LocalMachine, platform::Hive::LocalMachine},
    {RegRoot::ClassesRoot, platform::Hive::ClassesRoot},
    {RegRoot::CurrentUser, platform::Hive::CurrentUser},
};

struct TypeName {
  std::u16string_view name;
  uint32_t type;
};
constexpr TypeName kTypeNames[] = {
    {u"REG_NONE", 0},
    {u"REG_SZ", 1},
    {u"REG_EXPAND_SZ", 2},
    {u"REG_BINARY", 3},
    {u"REG_DWORD", 4},
    {u"REG_DWORD_LITTLE_ENDIAN", 4},
    {u"REG_DWORD_BIG_ENDIAN", 5},
    {u"REG_LINK", 6},
    {u"REG_MULTI_SZ", 7},
    {u"REG_RESOURCE_LIST", 8},
    {u"REG_FULL_RESOURCE_DESCRIPTOR", 9},
    {u"REG_RESOURCE_REQUIREMENTS_LIST", 10},
    {u"REG_QWORD", 11},
    {u"REG_QWORD_LITTLE_ENDIAN", 11},
};

// Compared exactly, so "TRUE" counts but "True" and "YES" do not.
constexpr std::u16string_view kReplaceWords[] = {u"y", u"yes", u"true", u"TRUE", u"1"};

bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

std::u16string ExpandPlaceholder(std::u16string_view bracketed, std::u16string_view installFolder) {
  if (bracketed == u"[CURRENTPATH]") return std::u16string(installFolder);
  if (bracketed == u"[VERSION]") return kSystemVersion;
  // An unknown placeholder expands to nothing, so its brackets and name vanish from the value.
  return {};
}

std::u16string ExpandEntryValue(const ListEntry& entry, std::u16string_view element,
                                std::u16string_view installFolder) {
  const std::u16string& text = entry.Text(element);
  const size_t open = text.find(u'[');
  if (open == std::u16string::npos) return text;
  // A "]" before the first "[" closes nothing; the span ends at the first "]" after it.
  const size_t close = text.find(u']', open);
  if (close == std::u16string::npos) return text;
  std::u16string result = text.substr(0, open);
  // Only the first bracketed span is expanded. With the folder "/opt/app/",
  // "[CURRENTPATH]bin/[VERSION]" becomes "/opt/app/bin/[VERSION]".
  result += ExpandPlaceholder(std::u16string_view(text).substr(open, close - open + 1), installFolder);
  result += text.substr(close + 1);
  return result;
}

bool ReadReplaceFlag(const ListEntry& entry) {
  const std::u16string& word = entry.Text(kElemReplace);
  for (std::u16string_view w : kReplaceWords) {
    if (word == w) return true;
  }
  return false;
}

int32_t ReadRegvalNumber(const ListEntry& entry) {
  const std::u16string& text = entry.Text(kElemRegVal);
  size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  // At most one sign is consumed, so "+-5" finds no digit next and gives 0.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  // 2147483648, the magnitude of the smallest int32_t, which is one more than the largest positive
  // value.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Clamping at each digit keeps the multiplication far from int64_t overflow however long the
    // text is. "99999999999" stays at 2147483648.
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);
  // Only the clamped limit exceeds the maximum, and taking one off gives 2147483647. The negative
  // branch can use the limit unchanged.
  return static_cast<int32_t>(value > std::numeric_limits<int32_t>::max() ? value - 1 : value);
}

RegRoot RootKeyFromName(std::u16string_view name) {
  for (const RootName& r : kRootNames) {
    if (r.name == name) return r.root;
  }
  // An absent or misspelled root name lands here too, so callers cannot tell it from
  // HKEY_LOCAL_MACHINE.
  return RegRoot::LocalMachine;
}

std::optional<platform::Hive> HiveOfRoot(RegRoot root) {
  for (const RootHive& r : kRootHives) {
    if (r.root == root) return r.hive;
  }
  return std::nullopt;
}

uint32_t RegTypeFromName(std::u16string_view name) {
  for (const TypeName& t : kTypeNames) {
    if (t.name == name) return t.type;
  }
  // The same number as REG_NONE, so an unknown type name looks like that type.
  return 0;
}

}  // namespace update
