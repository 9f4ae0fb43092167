// Install and version lists: loading, saving, lookups and the update list.
#include "update/common/file_checker.h"

#include <array>

#include "core/xml.h"
#include "update/common/entry_paths.h"
#include "update/common/file_key.h"

namespace update {

namespace {

// Turns a list document into entries in memory, answers questions about them by name, and works
// out which entries an install folder still needs. Load fills the entries and the path that Save
// later writes to, so a list made any other way needs SetPath before Save. The comparing methods
// read their own list and a second one without changing either. BuildUpdateList does change its
// own list: it sets the mark of each entry, then copies the marked ones into a new list.
constexpr std::array<std::u16string_view, 10> kElementNames = {
    kElemName, kElemDest, kElemKey, kElemVersion, kElemRegRoot,
    kElemRegPath, kElemRegKey, kElemRegType, kElemRegVal, kElemReplace,
};

struct KindName {
  std::u16string_view name;
  EntryKind kind;
};
// Read in both directions: KindFromElement goes from name to kind, EntryKindName from kind to
// name. EntryKindName hands out name.data() as a terminated string, so the names must stay whole
// string literals.
constexpr KindName kKindNames[] = {
    {u"file", EntryKind::File},
    {u"com", EntryKind::Com},
    {u"activex", EntryKind::ActiveX},
    {u"reg", EntryKind::Reg},
};

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// An unknown element name makes a file entry.
EntryKind KindFromElement(std::u16string_view name) {
  // Entry element names match in any ASCII case, so "REG" gives Reg, while the field names inside
  // an entry must match exactly.
  for (const KindName& k : kKindNames) {
    if (EqualsNoCase(k.name, name)) return k.kind;
  }
  return EntryKind::File;
}

// The reader never closes a processing instruction: whatever follows it inside an element hangs below it. Its
// content is taken as the content of the element it stands in, so `fn` sees (owner, order entry) pairs of the
// element with every processing instruction flattened away.
template <typename Fn>
void ForEachContent(const XmlNodeW& node, Fn&& fn) {
  for (int32_t i = 0; i < node.OrderCount(); ++i) {
    const uint32_t order = node.OrderAt(i);
    // An order value packs two things: the remainder by 4 is the kind of content, the quotient its
    // index among the owner's items of that kind. An order of 14 means kind 2 at index 3.
    if (order % 4 == kXmlOrderChild) {
      const XmlNodeW child = node.ChildAt(static_cast<int32_t>(order / 4));
      if (child.IsDeclaration()) {
        // The instruction becomes the owner for its own content, because the indexes in its order
        // values count its items and not those of the outer node.
        ForEachContent(child, fn);
        continue;
      }
    }
    fn(node, order);
  }
}

// The child elements of the node in document order, processing instructions left out.
template <typename Fn>
void ForEachChildElement(const XmlNodeW& node, Fn&& fn) {
  ForEachContent(node, [&fn](const XmlNodeW& owner, uint32_t order) {
    if (order % 4 == kXmlOrderChild) fn(owner.ChildAt(static_cast<int32_t>(order / 4)));
  });
}

bool IsComment(const XmlClear<char16_t>& clear) { return clear.opening == u"<!--"; }

// The element's value: its first run of character data (texts and CDATA sections), where comments and processing
// instructions inside the run are left out and a child element ends it; empty when there is none.
std::u16string FirstText(const XmlNodeW& element) {
  std::u16string value;
  bool inRun = false;
  bool ended = false;
  ForEachContent(element, [&](const XmlNodeW& owner, uint32_t order) {
    // Returning leaves only this call, and the walk goes on to the end of the element, so the flag
    // must hold back all later content.
    if (ended) return;
    const int32_t index = static_cast<int32_t>(order / 4);
    if (order % 4 == kXmlOrderText) {
      if (const std::u16string* text = owner.TextAt(index)) value += *text;
      inRun = true;
    } else if (order % 4 == kXmlOrderClear) {
      const XmlClear<char16_t>* clear = owner.ClearAt(index);
      // A comment returns before inRun is touched, so it neither starts nor ends the run:
      // a<!--x-->b gives "ab".
      if (clear == nullptr || IsComment(*clear)) return;
      value += clear->value;
      inRun = true;
    } else if (inRun) {
      // A child element ends the run only once text has begun: <c/>ab<d/>e gives "ab".
      ended = true;
    }
  });
  return value;
}

// Gives ListEntry::Text something that outlives the call to refer to when the element is absent.
const std::u16string kNoText;

}  // namespace

bool IsEntryElementName(std::u16string_view name) {
  for (std::u16string_view n : kElementNames) {
    if (n == name) return true;
  }
  return false;
}

const char16_t* EntryKindName(EntryKind kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name.data();
  }
  return u"file";
}

const std::u16string& ListEntry::Text(std::u16string_view element) const {
  const auto it = texts.find(std::u16string(element));
  return it == texts.end() ? kNoText : it->second;
}

bool FileChecker::Load(const std::string& path) {
  XmlResults results;
  const XmlNodeW root = XmlParseFile<char16_t>(path, &results);
  // Leaving before any member is assigned is what keeps the old entries and path after a failed
  // parse.
  if (root.IsEmpty()) return false;
  m_path = path;
  std::vector<ListEntry> entries;
  ForEachChildElement(root, [&entries](const XmlNodeW& element) {
    // The reference stays valid because the inner walk finishes before the next entry is appended
    // and the vector can move.
    ListEntry& entry = entries.emplace_back();
    entry.kind = KindFromElement(element.Name());
    ForEachChildElement(element, [&entry](const XmlNodeW& field) {
      if (!field.IsNamed() || !IsEntryElementName(field.Name())) return;
      // A repeated field overwrites the earlier one, so the last wins. An element without text is
      // stored as an empty string: Has is true for it, and Save writes it back as an empty
      // element.
      entry.texts[std::u16string(field.Name())] = FirstText(field);
    });
  });
  m_entries = std::move(entries);
  return true;
}

bool FileChecker::Save() {
  XmlNodeW root = XmlNodeW::CreateContentRoot();
  for (const ListEntry& entry : m_entries) {
    XmlNodeW element = root.AddChild(EntryKindName(entry.kind));
    // Fields come out in the map's name order, not the order they were loaded in, and elements
    // that Load skipped are gone.
    for (const auto& [name, text] : entry.texts) {
      XmlNodeW field = element.AddChild(name);
      if (!text.empty()) field.AddText(text);
    }
  }
  root.WriteToFile(m_path);
  return true;
}

bool FileChecker::SameVersion(const std::u16string& name, const FileChecker& other) const {
  const ListEntry* mine = FindEntry(name);
  const ListEntry* theirs = other.FindEntry(name);
  // Text gives an empty string for an absent version, so two entries that both lack one count as
  // the same version.
  return mine != nullptr && theirs != nullptr && mine->Text(kElemVersion) == theirs->Text(kElemVersion);
}

bool FileChecker::InstalledKeyMatches(const std::u16string& name, const FileChecker& other,
                                      const std::string& installFolder) const {
  const ListEntry* mine = FindEntry(name);
  if (mine == nullptr) return false;
  // The destination comes from this list and the expected key from the other, so the question is
  // whether the file installed here already has the content the other list names.
  const auto path = InstalledPath(installFolder, mine->Text(kElemDest));
  if (!path) return false;
  std::string key;
  if (!MakeFileKey(*path, key)) return false;
  const ListEntry* theirs = other.FindEntry(name);
  if (theirs == nullptr) return false;
  const auto wideKey = XmlMultiByteToWide(key);
  // The comparison is exact, so the letter case of the key in the list matters.
  return wideKey && *wideKey == theirs->Text(kElemKey);
}

bool FileChecker::Resize(size_t count) {
  m_entries.assign(count, ListEntry{});
  return true;
}

bool FileChecker::SetEntry(size_t index, const ListEntry& entry) {
  if (index >= m_entries.size()) return false;
  m_entries[index] = entry;
  return true;
}

const ListEntry* FileChecker::FindEntry(const std::u16string& name) const {
  for (const ListEntry& entry : m_entries) {
    // An entry without a name element is passed over even when the search text is empty. The
    // pointer returned refers into m_entries, so a later Load or Resize invalidates it.
    const auto it = entry.texts.find(kElemName);
    if (it != entry.texts.end() && it->second == name) return &entry;
  }
  return nullptr;
}

std::unique_ptr<FileChecker> FileChecker::BuildUpdateList(const std::string& installFolder, const ListLog& log) {
  // Read once, so all files of this run are hashed with the same constant.
  const std::string keyConstant = FileKeyConstant();
  size_t marked = 0;
  for (ListEntry& entry : m_entries) {
    // Entries start as needed and only a matching key clears the mark. A refused path, an
    // unreadable file or a failed conversion therefore leaves the entry in the list, as does the
    // reg kind, which has no file to compare.
    entry.mark = 1;
    const EntryPathCheck check = CheckEntryPaths(entry);
    if (check != EntryPathCheck::Ok) {
      // Calling an empty std::function throws, hence the test.
      if (log) log(EntryRefusalMessage(entry, check));
    } else if (entry.kind != EntryKind::Reg) {
      std::string key;
      const auto path = InstalledPath(installFolder, entry.Text(kElemDest));
      if (path && MakeFileKey(*path, keyConstant, key)) {
        const auto wideKey = XmlMultiByteToWide(key);
        if (wideKey && *wideKey == entry.Text(kElemKey)) entry.mark = 0;
      }
    }
    if (entry.mark != 0) ++marked;
  }
  auto list = std::make_unique<FileChecker>();
  // The first pass counted the marks, so the slots fit exactly: marks 1, 0, 1 give two slots,
  // filled from entries 0 and 2.
  list->Resize(marked);
  size_t next = 0;
  for (const ListEntry& entry : m_entries) {
    if (entry.mark != 0) list->SetEntry(next++, entry);
  }
  return list;
}

}  // namespace update
