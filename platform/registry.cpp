// The registry store: one .reg-style text file per hive, parsed on every read and rewritten whole on every change.
//
// A write takes an flock on "<hive>.lock" beside the hive file (serialising writers of all processes and threads),
// reads the current file, changes it in memory, writes "<hive>.reg.tmp", syncs it and renames it over the hive file,
// then syncs the folder. Readers take no lock: the rename means they see either the old or the new file whole.
// Nothing is cached, so every process sees every change at once.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "platform/file.h"
#include "platform/roots.h"

namespace platform {

namespace {

// Larger files are not read at all (and so never rewritten), which bounds every allocation of the parser.
constexpr size_t kMaxHiveBytes = 8u << 20;
// The system's own limits on key names: 255 characters a name, 512 levels.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxKeyDepth = 512;
constexpr std::string_view kHeaderLine = "Windows Registry Editor Version 5.00";

struct Key {
  std::string path;  // names joined by single '\', spelt as first created
  std::vector<RegValue> values;
};

struct HiveData {
  std::vector<Key> keys;  // parents always before their sub-keys
};

const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
  }
  return nullptr;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Fold(c);
  return out;
}

bool SameKeyName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// Splits a key path at '\'. Empty names (from leading, trailing or doubled separators) are skipped; a path with
// no name left is the hive itself, which no call accepts as a key. Names and depth beyond the limits are refused.
bool SplitPath(std::string_view path, std::vector<std::string>& names) {
  names.clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      std::string_view name = path.substr(start, end - start);
      size_t chars = 0;
      for (char c : name) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (chars > kMaxKeyNameChars || names.size() == kMaxKeyDepth) {
        names.clear();
        return false;
      }
      names.emplace_back(name);
    }
    start = end + 1;
  }
  return !names.empty();
}

std::string JoinNames(const std::vector<std::string>& names, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '\\';
    out += names[i];
  }
  return out;
}

bool NormalisePath(const std::string& key, std::string& path) {
  std::vector<std::string> names;
  if (!SplitPath(key, names)) return false;
  path = JoinNames(names, names.size());
  return true;
}

int FindKey(const HiveData& data, std::string_view path) {
  for (size_t i = 0; i < data.keys.size(); ++i) {
    if (SameKeyName(data.keys[i].path, path)) return static_cast<int>(i);
  }
  return -1;
}

// Adds the key and every missing parent; the index of the key.
size_t EnsureKey(HiveData& data, const std::vector<std::string>& names) {
  size_t found = 0;
  for (size_t depth = 1; depth <= names.size(); ++depth) {
    std::string path = JoinNames(names, depth);
    int at = FindKey(data, path);
    if (at < 0) {
      at = static_cast<int>(data.keys.size());
      data.keys.push_back(Key{std::move(path), {}});
    }
    found = static_cast<size_t>(at);
  }
  return found;
}

bool IsSubKeyOf(std::string_view candidate, std::string_view parent) {
  return candidate.size() > parent.size() + 1 && candidate[parent.size()] == '\\' &&
         SameKeyName(candidate.substr(0, parent.size()), parent);
}

// ---- Text form ----------------------------------------------------------------------------------------------

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexByte(std::string& out, unsigned char byte) {
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Key names can hold any byte but '\'; those that would end the section line or confuse it are written %XX.
void AppendKeyPath(std::string& out, std::string_view path) {
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%' || c == '[' || c == ']') {
      out += '%';
      AppendHexByte(out, byte);
    } else {
      out += c;
    }
  }
}

std::string DecodeKeyPath(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          AppendHexByte(out, byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Reads a quoted text starting at line[at] == '"'; at ends after the closing quote.
bool ParseQuoted(std::string_view line, size_t& at, std::string& out) {
  if (at >= line.size() || line[at] != '"') return false;
  out.clear();
  for (size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      at = i + 1;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        if (i + 2 >= line.size()) return false;
        int high = HexDigit(line[i + 1]);
        int low = HexDigit(line[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameKeyName(text.substr(0, prefix.size()), prefix);
}

bool ParseHexList(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  while (true) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) return true;
    int high = HexDigit(text[i]);
    if (high < 0) return false;
    int value = high;
    ++i;
    if (i < text.size() && HexDigit(text[i]) >= 0) value = value * 16 + HexDigit(text[i++]);
    out.push_back(static_cast<uint8_t>(value));
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) return true;
    if (text[i] != ',') return false;
    ++i;
  }
}

// One value line: "name"=... or @=... with the data "text", dword:XXXXXXXX or hex:01,02.
bool ParseValue(std::string_view line, RegValue& value) {
  size_t at = 0;
  if (line[0] == '@') {
    value.name.clear();
    at = 1;
  } else if (!ParseQuoted(line, at, value.name)) {
    return false;
  }
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at >= line.size() || line[at] != '=') return false;
  ++at;
  while (at < line.size() && IsBlank(line[at])) ++at;
  std::string_view data = line.substr(at);
  if (!data.empty() && data[0] == '"') {
    size_t end = 0;
    if (!ParseQuoted(data, end, value.text) || !Trimmed(data.substr(end)).empty()) return false;
    value.type = RegType::Sz;
    return true;
  }
  if (StartsWithNoCase(data, "dword:")) {
    std::string_view digits = Trimmed(data.substr(6));
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t number = 0;
    for (char c : digits) {
      int digit = HexDigit(c);
      if (digit < 0) return false;
      number = number * 16 + static_cast<uint32_t>(digit);
    }
    value.type = RegType::Dword;
    value.dword = number;
    return true;
  }
  if (StartsWithNoCase(data, "hex:")) {
    if (!ParseHexList(data.substr(4), value.binary)) return false;
    value.type = RegType::Binary;
    return true;
  }
  return false;
}

void PutValue(Key& key, const RegValue& value) {
  for (RegValue& existing : key.values) {
    if (existing.name == value.name) {
      existing = value;
      return;
    }
  }
  key.values.push_back(value);
}

// Keys of a file being parsed, found by folded path. Each section costs a lookup of its whole path and then only
// of the parents it lacks, and every created key is charged to a budget, so a hostile file costs linear work.
class KeyIndex {
 public:
  explicit KeyIndex(HiveData& data) : m_data(data) {}

  // The index of the key, parents added as needed; -1 once the keys would outgrow the budget.
  int Ensure(const std::vector<std::string>& names) {
    std::string path = JoinNames(names, names.size());
    std::string folded = Folded(path);
    std::vector<size_t> ends(names.size());  // where the path of each level ends
    for (size_t i = 0, at = 0; i < names.size(); ++i) {
      at += names[i].size() + (i > 0 ? 1 : 0);
      ends[i] = at;
    }
    size_t have = names.size();
    while (have > 0 && m_index.find(std::string_view(folded).substr(0, ends[have - 1])) == m_index.end()) --have;
    for (size_t i = have; i < names.size(); ++i) {
      m_budget += ends[i] + sizeof(Key);
      if (m_budget > kMaxHiveBytes) return -1;
      m_index.emplace(folded.substr(0, ends[i]), m_data.keys.size());
      m_data.keys.push_back(Key{path.substr(0, ends[i]), {}});
    }
    return static_cast<int>(m_index.find(std::string_view(folded))->second);
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  HiveData& m_data;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> m_index;
  size_t m_budget = 0;
};

// A later value of the same name replaces the earlier one at the earlier one's place.
void MergeDuplicateNames(std::vector<RegValue>& values) {
  if (values.size() < 2) return;
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a].name < values[b].name; });
  std::vector<bool> keep(values.size(), true);
  for (size_t run = 0; run < order.size();) {
    size_t end = run + 1;
    while (end < order.size() && values[order[end]].name == values[order[run]].name) ++end;
    if (end - run > 1) {
      values[order[run]] = std::move(values[order[end - 1]]);
      for (size_t i = run + 1; i < end; ++i) keep[order[i]] = false;
    }
    run = end;
  }
  size_t out = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (keep[i]) {
      if (out != i) values[out] = std::move(values[i]);
      ++out;
    }
  }
  values.resize(out);
}

// Reads what can be understood: a line that does not parse is skipped, values outside a valid section are
// dropped, a repeated section adds to the first one and a repeated value name replaces the earlier value in place.
// False when the keys would take more room than the file limit allows.
bool Parse(std::string_view text, HiveData& data) {
  data = HiveData{};
  KeyIndex index(data);
  int current = -1;
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trimmed(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      current = -1;
      if (line.size() >= 2 && line.back() == ']' && line[1] != '-' &&
          SplitPath(DecodeKeyPath(line.substr(1, line.size() - 2)), names)) {
        current = index.Ensure(names);
        if (current < 0) return false;
      }
      continue;
    }
    if (current < 0 || (line[0] != '"' && line[0] != '@')) continue;
    std::string joined;
    // Binary data may go on over several lines, each but the last ending in '\'.
    if (line.back() == '\\' && line.find("=hex:") != std::string_view::npos) {
      joined.assign(line.substr(0, line.size() - 1));
      while (pos < text.size()) {
        end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view next = Trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        bool more = !next.empty() && next.back() == '\\';
        joined.append(more ? next.substr(0, next.size() - 1) : next);
        if (!more) break;
      }
      line = joined;
    }
    RegValue value;
    if (ParseValue(line, value)) data.keys[static_cast<size_t>(current)].values.push_back(std::move(value));
  }
  for (Key& key : data.keys) MergeDuplicateNames(key.values);
  return true;
}

std::string Serialise(const HiveData& data) {
  std::string out(kHeaderLine);
  out += "\n\n";
  for (const Key& key : data.keys) {
    out += '[';
    AppendKeyPath(out, key.path);
    out += "]\n";
    for (const RegValue& value : key.values) {
      if (value.name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, value.name);
      }
      out += '=';
      switch (value.type) {
        case RegType::Sz: AppendQuoted(out, value.text); break;
        case RegType::Dword:
          out += "dword:";
          for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(value.dword >> shift) & 15];
          break;
        case RegType::Binary:
          out += "hex:";
          for (size_t i = 0; i < value.binary.size(); ++i) {
            if (i > 0) out += ',';
            AppendHexByte(out, value.binary[i]);
          }
          break;
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

// ---- Files --------------------------------------------------------------------------------------------------

std::string HiveBase(Hive hive) {
  const char* name = HiveName(hive);
  if (name == nullptr) return {};
  return RootPath(Root::Registry) + "/" + name;
}

// Reads the hive; a missing file is an empty hive. False when the file is there but cannot be read whole.
bool LoadHive(Hive hive, HiveData& data) {
  data = HiveData{};
  std::string base = HiveBase(hive);
  if (base.empty()) return false;
  std::string path = base + ".reg";
  UniqueFile file(FileOpen(path, OpenMode::Read));
  if (!file.IsOpen()) return !FileExists(path) && !DirectoryExists(path);
  int64_t size = FileSize(file.Get());
  if (size < 0 || static_cast<uint64_t>(size) > kMaxHiveBytes) return false;
  std::string text(static_cast<size_t>(size), '\0');
  size_t got = 0;
  // The file is never rewritten in place, so its size is final; stop at the end all the same.
  while (got < text.size()) {
    int64_t n = FileRead(file.Get(), text.data() + got, text.size() - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return Parse(text, data);
}

bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = FileSync(fd);
  close(fd);
  return ok;
}

// syncFolder: wait until the rename is on disk as well.
bool StoreHive(const std::string& base, const HiveData& data, bool syncFolder) {
  std::string text = Serialise(data);
  if (text.size() > kMaxHiveBytes) return false;
  std::string temp = base + ".reg.tmp";
  UniqueFile file(FileOpen(temp, OpenMode::CreateWrite, 0644));
  if (!file.IsOpen()) return false;
  bool ok = FileWrite(file.Get(), text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
            FileSync(file.Get());
  ok = FileClose(file.Release()) && ok;
  if (!ok || !RenameFile(temp, base + ".reg")) {
    DeleteFile(temp);
    return false;
  }
  return !syncFolder || SyncFolder(RootPath(Root::Registry));
}

enum class Change { None, Made, Failed };

// Runs one change under the writers' lock and stores the hive when the change made one. The lock goes with the
// lock file's descriptor, so every way out of here releases it.
template <typename Edit>
bool ModifyHive(Hive hive, Edit edit, bool syncFolder = true) {
  std::string base = HiveBase(hive);
  if (base.empty() || !CreateDirectories(RootPath(Root::Registry), 0755)) return false;
  UniqueFile lock(FileOpen(base + ".lock", OpenMode::ReadWriteNew, 0644));
  if (!lock.IsOpen()) return false;
  int locked;
  do {
    locked = flock(lock.Get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return false;
  HiveData data;
  if (!LoadHive(hive, data)) return false;
  switch (edit(data)) {
    case Change::None: return true;
    case Change::Failed: return false;
    case Change::Made: break;
  }
  return StoreHive(base, data, syncFolder);
}

bool ValidType(RegType type) { return type == RegType::Sz || type == RegType::Binary || type == RegType::Dword; }

}  // namespace

size_t RegValue::DataSize() const {
  switch (type) {
    case RegType::Sz: return text.size() + 1;
    case RegType::Dword: return sizeof(uint32_t);
    case RegType::Binary: return binary.size();
  }
  return 0;
}

std::string RegHiveFilePath(Hive hive) {
  std::string base = HiveBase(hive);
  return base.empty() ? base : base + ".reg";
}

bool RegKeyExists(Hive hive, const std::string& key) {
  std::string path;
  HiveData data;
  return NormalisePath(key, path) && LoadHive(hive, data) && FindKey(data, path) >= 0;
}

bool RegCreateKey(Hive hive, const std::string& key) {
  std::vector<std::string> names;
  if (!SplitPath(key, names)) return false;
  std::string path = JoinNames(names, names.size());
  return ModifyHive(hive, [&](HiveData& data) {
    if (FindKey(data, path) >= 0) return Change::None;
    EnsureKey(data, names);
    return Change::Made;
  });
}

bool RegDeleteKey(Hive hive, const std::string& key) {
  std::string path;
  if (!NormalisePath(key, path)) return false;
  return ModifyHive(hive, [&](HiveData& data) {
    size_t before = data.keys.size();
    std::erase_if(data.keys, [&](const Key& k) { return SameKeyName(k.path, path) || IsSubKeyOf(k.path, path); });
    return data.keys.size() == before ? Change::None : Change::Made;
  });
}

std::optional<std::vector<RegValue>> RegEnumValues(Hive hive, const std::string& key) {
  std::string path;
  HiveData data;
  if (!NormalisePath(key, path) || !LoadHive(hive, data)) return std::nullopt;
  int at = FindKey(data, path);
  if (at < 0) return std::nullopt;
  return std::move(data.keys[static_cast<size_t>(at)].values);
}

std::optional<std::vector<std::string>> RegEnumSubKeys(Hive hive, const std::string& key) {
  std::string path;
  HiveData data;
  bool top = !NormalisePath(key, path);
  if (!LoadHive(hive, data)) return std::nullopt;
  if (!top && FindKey(data, path) < 0) return std::nullopt;
  std::vector<std::string> names;
  for (const Key& k : data.keys) {
    std::string_view rest;
    if (top) {
      rest = k.path;
    } else if (IsSubKeyOf(k.path, path)) {
      rest = std::string_view(k.path).substr(path.size() + 1);
    } else {
      continue;
    }
    if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

bool RegReadValue(Hive hive, const std::string& key, const std::string& name, std::optional<RegValue>& value) {
  value.reset();
  std::string path;
  HiveData data;
  if (!NormalisePath(key, path)) return true;
  if (!LoadHive(hive, data)) return false;
  const int at = FindKey(data, path);
  if (at < 0) return true;
  for (RegValue& found : data.keys[static_cast<size_t>(at)].values) {
    if (found.name == name) {
      value = std::move(found);
      break;
    }
  }
  return true;
}

std::optional<RegValue> RegGetValue(Hive hive, const std::string& key, const std::string& name) {
  auto values = RegEnumValues(hive, key);
  if (!values) return std::nullopt;
  for (RegValue& value : *values) {
    if (value.name == name) return std::move(value);
  }
  return std::nullopt;
}

namespace {

bool SetValue(Hive hive, const std::string& key, const RegValue& value, bool createKey, bool syncFolder) {
  std::vector<std::string> names;
  if (!ValidType(value.type) || !SplitPath(key, names)) return false;
  std::string path = JoinNames(names, names.size());
  // Only the field of the value's type is kept, so a value reads back the same as it is stored.
  RegValue stored;
  stored.name = value.name;
  stored.type = value.type;
  if (value.type == RegType::Dword) stored.dword = value.dword;
  if (value.type == RegType::Sz) stored.text = value.text;
  if (value.type == RegType::Binary) stored.binary = value.binary;
  return ModifyHive(hive, [&](HiveData& data) {
    int at = FindKey(data, path);
    if (at < 0) {
      if (!createKey) return Change::Failed;
      at = static_cast<int>(EnsureKey(data, names));
    }
    PutValue(data.keys[static_cast<size_t>(at)], stored);
    return Change::Made;
  }, syncFolder);
}

}  // namespace

bool RegSetValue(Hive hive, const std::string& key, const RegValue& value, bool createKey) {
  return SetValue(hive, key, value, createKey, true);
}

bool RegSetDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) {
  RegValue v;
  v.name = name;
  v.type = RegType::Dword;
  v.dword = value;
  return RegSetValue(hive, key, v);
}

bool RegSetDwordUnsynced(Hive hive, const std::string& key, const std::string& name, uint32_t value) {
  RegValue v;
  v.name = name;
  v.type = RegType::Dword;
  v.dword = value;
  return SetValue(hive, key, v, true, false);
}

bool RegSetString(Hive hive, const std::string& key, const std::string& name, const std::string& text) {
  RegValue v;
  v.name = name;
  v.type = RegType::Sz;
  v.text = text;
  return RegSetValue(hive, key, v);
}

bool RegDeleteValue(Hive hive, const std::string& key, const std::string& name) {
  std::string path;
  if (!NormalisePath(key, path)) return false;
  return ModifyHive(hive, [&](HiveData& data) {
    int at = FindKey(data, path);
    if (at < 0) return Change::None;
    auto& values = data.keys[static_cast<size_t>(at)].values;
    size_t before = values.size();
    std::erase_if(values, [&](const RegValue& v) { return v.name == name; });
    return values.size() == before ? Change::None : Change::Made;
  });
}

}  // namespace platform
