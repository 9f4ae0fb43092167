// Checks of list names and destinations before anything is read, written or deleted through them.
#include "update/common/entry_paths.h"

#include "core/xml.h"

namespace update {

namespace {

// Checks the names and destinations of list entries and turns an accepted destination into a path
// under the install folder. The checks look only at the text, not the disk, and return the first
// rule broken, which EntryRefusalMessage words for the log. InstalledPath runs the destination
// check itself, so it gives no path for a refused one.
bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

struct CheckText {
  EntryPathCheck check;
  const char* text;
};
constexpr CheckText kCheckTexts[] = {
    {EntryPathCheck::Ok, "safe"},
    {EntryPathCheck::NameEmpty, "the name is empty"},
    {EntryPathCheck::NameTooLong, "the name is longer than 63 characters"},
    {EntryPathCheck::NameHasSeparator, "the name holds a folder separator"},
    {EntryPathCheck::NameIsDotName, "the name is \".\" or \"..\""},
    {EntryPathCheck::DestEmpty, "the destination is empty"},
    {EntryPathCheck::DestAbsolute, "the destination is an absolute path"},
    {EntryPathCheck::DestLeavesFolder, "the destination leaves the install folder"},
    {EntryPathCheck::NotUtf16, "a text is not valid Unicode"},
};

}  // namespace

const char* EntryPathCheckText(EntryPathCheck check) {
  // Looked up by value, so the table's order is free; a result without a row reads "unknown".
  for (const CheckText& c : kCheckTexts) {
    if (c.check == check) return c.text;
  }
  return "unknown";
}

EntryPathCheck CheckEntryName(const std::u16string& name) {
  if (name.empty()) return EntryPathCheck::NameEmpty;
  // Counts UTF-16 units, so a character outside the basic plane uses two of the 63.
  if (name.size() > kMaxEntryNameLength) return EntryPathCheck::NameTooLong;
  for (char16_t c : name) {
    if (IsSeparator(c)) return EntryPathCheck::NameHasSeparator;
  }
  if (name == u"." || name == u"..") return EntryPathCheck::NameIsDotName;
  if (!XmlWideToMultiByte(name)) return EntryPathCheck::NotUtf16;
  return EntryPathCheck::Ok;
}

EntryPathCheck CheckEntryDest(const std::u16string& dest) {
  if (dest.empty()) return EntryPathCheck::DestEmpty;
  // "C:x" is refused as well as "C:\x", since it depends on the drive's current folder.
  if (IsSeparator(dest[0]) || (dest.size() >= 2 && dest[1] == u':')) return EntryPathCheck::DestAbsolute;
  size_t start = 0;
  while (start <= dest.size()) {
    size_t end = start;
    while (end < dest.size() && !IsSeparator(dest[end])) ++end;
    // Whole parts are compared, so "a..b" passes while "a/../b" is refused even though it would
    // resolve inside the folder.
    if (dest.compare(start, end - start, u"..") == 0) return EntryPathCheck::DestLeavesFolder;
    // After a trailing separator start equals the size; compare accepts that position and sees an
    // empty part.
    start = end + 1;
  }
  if (!XmlWideToMultiByte(dest)) return EntryPathCheck::NotUtf16;
  return EntryPathCheck::Ok;
}

EntryPathCheck CheckEntryPaths(const ListEntry& entry) {
  if (entry.kind == EntryKind::Reg) return EntryPathCheck::Ok;
  const EntryPathCheck name = CheckEntryName(entry.Text(kElemName));
  if (name != EntryPathCheck::Ok) return name;
  return CheckEntryDest(entry.Text(kElemDest));
}

std::string EntryRefusalMessage(const ListEntry& entry, EntryPathCheck check) {
  // The name comes from a downloaded list: shown with its entities encoded, cut to keep the log line short.
  std::u16string name = entry.Text(kElemName).substr(0, 80);
  // Encoding follows the cut, so no entity is split, though the text may grow past 80. A failed
  // conversion shows "?".
  const std::string shown = XmlWideToMultiByte(XmlEncodeEntities(name)).value_or("?");
  return "Refused list entry \"" + shown + "\": " + EntryPathCheckText(check);
}

std::optional<std::string> InstalledPath(const std::string& installFolder, const std::u16string& dest) {
  if (CheckEntryDest(dest) != EntryPathCheck::Ok) return std::nullopt;
  std::u16string relative = dest;
  for (char16_t& c : relative) {
    // The check already treated both separators alike, so this does not change how the path
    // divides into parts.
    if (c == u'\\') c = u'/';
  }
  const auto narrow = XmlWideToMultiByte(relative);
  if (!narrow) return std::nullopt;
  std::string folder = installFolder;
  // "/opt/p" with "a\b" gives "/opt/p/a/b". An empty folder gets no slash, which keeps the result
  // relative.
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder + *narrow;
}

}  // namespace update
