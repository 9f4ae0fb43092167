// Registry value helpers over the platform's registry store.
#include "update/common/registry_values.h"

#include <algorithm>

#include "core/xml.h"

namespace update {

namespace {

// Walks the key's values in their order and gives the first of that exact name and type.
const platform::RegValue* FirstOf(const std::vector<platform::RegValue>& values, const std::string& name,
                                  platform::RegType type) {
  // The result points into the caller's vector, so that vector must outlive it. A value of the
  // right name but another type is passed over and the search goes on.
  for (const platform::RegValue& v : values) {
    if (v.name == name && v.type == type) return &v;
  }
  return nullptr;
}

}  // namespace

// The out parameter is written only on success, so a default the caller put there survives a
// missing value.
bool ReadRegDword(platform::Hive root, const std::string& key, const std::string& name, uint32_t& value) {
  const auto values = platform::RegEnumValues(root, key);
  if (!values) return false;
  const platform::RegValue* v = FirstOf(*values, name, platform::RegType::Dword);
  if (v == nullptr) return false;
  value = v->dword;
  return true;
}

bool WriteRegDword(platform::Hive root, const std::string& key, const std::string& name, uint32_t value) {
  return platform::RegSetDword(root, key, name, value);
}

bool ReadRegString(platform::Hive root, const std::string& key, const std::string& name, size_t maxChars,
                   std::string& text) {
  const auto values = platform::RegEnumValues(root, key);
  if (!values) return false;
  const platform::RegValue* v = FirstOf(*values, name, platform::RegType::Sz);
  if (v == nullptr) return false;
  // The wide form only measures the length; the caller gets the stored text as it is. Text that
  // cannot be converted counts as absent.
  const auto wide = XmlMultiByteToWide(v->text);
  if (!wide) return false;
  // The added 1 is the terminator: a maxChars of 64 admits 63 units, 1000 is cut to 260 and admits
  // 259, and 0 admits nothing.
  if (wide->size() + 1 > std::min(maxChars, kRegStringDataChars)) return false;
  text = v->text;
  return true;
}

bool WriteRegString(platform::Hive root, const std::string& key, const std::string& name, const std::string& text) {
  return platform::RegSetString(root, key, name, text);
}

}  // namespace update
