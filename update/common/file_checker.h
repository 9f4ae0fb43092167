// Install and version lists: entries of files, COM servers, ActiveX controls and registry values, read from and
// written to the "content" XML format.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace update {

enum class EntryKind : uint8_t { File = 0, Com = 1, ActiveX = 2, Reg = 3 };

// Element names of an entry's texts.
inline constexpr const char16_t* kElemName = u"name";
inline constexpr const char16_t* kElemDest = u"dest";
inline constexpr const char16_t* kElemKey = u"key";
inline constexpr const char16_t* kElemVersion = u"version";
inline constexpr const char16_t* kElemRegRoot = u"regroot";
inline constexpr const char16_t* kElemRegPath = u"regpath";
inline constexpr const char16_t* kElemRegKey = u"regkey";
inline constexpr const char16_t* kElemRegType = u"regtype";
inline constexpr const char16_t* kElemRegVal = u"regval";
inline constexpr const char16_t* kElemReplace = u"replace";

// Whether the name is one of the ten element names an entry keeps (case-sensitive).
bool IsEntryElementName(std::u16string_view name);
// "file", "com", "activex", "reg".
const char16_t* EntryKindName(EntryKind kind);

struct ListEntry {
  std::map<std::u16string, std::u16string> texts;  // element name to text, in code-unit order of the names
  EntryKind kind = EntryKind::File;
  uint8_t mark = 0;  // set on the entries BuildUpdateList takes

  // The element's text; empty when absent.
  const std::u16string& Text(std::u16string_view element) const;
  bool Has(std::u16string_view element) const { return texts.find(std::u16string(element)) != texts.end(); }
};

// Where the lists' messages go (the updater's log); may be empty.
using ListLog = std::function<void(const std::string&)>;

class FileChecker {
 public:
  FileChecker() = default;
  virtual ~FileChecker() = default;
  FileChecker(const FileChecker&) = delete;
  FileChecker& operator=(const FileChecker&) = delete;

  // Parses the list file (UTF-16 with or without byte-order mark, UTF-8 with or without one). On failure the list
  // keeps what it held and false is returned; on success every entry is replaced and the path kept.
  virtual bool Load(const std::string& path);
  // Writes the list to the path it was loaded from as UTF-16 LE with byte-order mark and declaration. Write
  // errors are not reported.
  virtual bool Save();
  // Both lists have an entry of that name and their version texts are equal.
  virtual bool SameVersion(const std::u16string& name, const FileChecker& other) const;
  // This list's entry of that name exists, has a safe destination, the file key of its installed file can be
  // computed, and the other list's entry of that name has that key.
  virtual bool InstalledKeyMatches(const std::u16string& name, const FileChecker& other,
                                   const std::string& installFolder) const;
  // Frees every entry and makes count empty ones.
  virtual bool Resize(size_t count);
  // Copies texts, kind and mark into the entry at index; false when there is no such entry.
  virtual bool SetEntry(size_t index, const ListEntry& entry);

  // The first entry whose name equals the text exactly; null when none.
  const ListEntry* FindEntry(const std::u16string& name) const;
  // The entries whose installed file (install folder + dest) is missing or has another key, and every reg entry,
  // in their order, marked. Entries whose name or destination is unsafe are logged and taken as missing: nothing
  // outside the install folder is read. The new list has no path.
  std::unique_ptr<FileChecker> BuildUpdateList(const std::string& installFolder, const ListLog& log = {});

  size_t Count() const { return m_entries.size(); }
  const ListEntry& Entry(size_t index) const { return m_entries[index]; }
  const std::vector<ListEntry>& Entries() const { return m_entries; }
  const std::string& Path() const { return m_path; }
  void SetPath(std::string path) { m_path = std::move(path); }

 private:
  std::vector<ListEntry> m_entries;
  std::string m_path;
};

}  // namespace update
