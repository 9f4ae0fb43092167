// Fuzz target: class ids read from registry text, as the plug-ins find the engine's class. The input's lines are a
// ProgID, the text of its CLSID key, the text of its CurVer key and the CLSID text of the ProgID CurVer names; each
// is written where the registration would put it, then the ProgID is looked up (in both of its forms) and every
// line read as a GUID. A GUID that reads must read back the same from its own text form.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_convert.h"
#include "fuzz/fuzz_support.h"
#include "platform/com/guid.h"
#include "platform/com/registration.h"
#include "platform/registry.h"

namespace {

std::vector<std::string> Lines(std::string_view input) {
  std::vector<std::string> lines;
  while (lines.size() < 4) {
    const size_t end = input.find('\n');
    lines.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  lines.resize(4);
  return lines;
}

void CheckRoundTrip(std::string_view text) {
  const std::optional<platform::GUID> guid = platform::GuidFromString(text);
  if (!guid) return;
  const std::string again = platform::GuidToString(*guid);
  if (platform::GuidFromString(again) != guid) std::abort();
  std::string upper(text);
  for (char& c : upper) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  if (again != upper) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::vector<std::string> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string& progId = lines[0];
  const std::string& current = lines[2];
  // Keys are named by the ProgIDs: an empty one or one with a separator is no key of its own.
  const bool keyed = !progId.empty() && progId.find('\\') == std::string::npos && progId.find('\0') == std::string::npos;
  const bool currentKeyed =
      !current.empty() && current.find('\\') == std::string::npos && current.find('\0') == std::string::npos;
  if (keyed) {
    if (!lines[1].empty()) platform::RegSetString(platform::Hive::ClassesRoot, progId + "\\CLSID", "", lines[1]);
    platform::RegSetString(platform::Hive::ClassesRoot, progId + "\\CurVer", "", current);
  }
  if (currentKeyed && current != progId) {
    platform::RegSetString(platform::Hive::ClassesRoot, current + "\\CLSID", "", lines[3]);
  }

  platform::CLSID narrow{};
  const platform::HRESULT byText = platform::CLSIDFromProgID(progId, &narrow);
  const std::u16string wide = Utf8ToWide(progId);
  platform::CLSID fromWide{};
  const platform::HRESULT byWide = platform::CLSIDFromProgID(wide.c_str(), &fromWide);
  // A ProgID that is plain ASCII reads the same in both forms.
  bool ascii = true;
  for (char c : progId) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\0';
  if (ascii && (byText != byWide || (platform::SUCCEEDED(byText) && narrow != fromWide))) std::abort();
  (void)platform::CLSIDFromProgID(progId, nullptr);
  for (const std::string& line : lines) CheckRoundTrip(line);

  if (keyed) platform::RegDeleteKey(platform::Hive::ClassesRoot, progId);
  if (currentKeyed) platform::RegDeleteKey(platform::Hive::ClassesRoot, current);
  return 0;
}
