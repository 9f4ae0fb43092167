// Fuzz target: the parameters of a page's embed, one "name=value" a line (a line without '=' is a name with an
// empty value), read as the plug-in reads them when the page creates it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugins/npapi/plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  std::vector<std::string> values;
  while (!input.empty() && names.size() < INT16_MAX) {
    const size_t end = std::min(input.find('\n'), input.size());
    const std::string_view line = input.substr(0, end);
    const size_t equals = line.find('=');
    names.emplace_back(line.substr(0, equals));
    values.emplace_back(equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1));
    input = end == input.size() ? std::string_view() : input.substr(end + 1);
  }
  // The browser hands C strings: each stops at its first zero byte.
  std::vector<char*> argn;
  std::vector<char*> argv;
  for (size_t i = 0; i < names.size(); ++i) {
    argn.push_back(names[i].data());
    argv.push_back(values[i].data());
  }
  const npapi::EmbedParameters parameters =
      npapi::ReadEmbedParameters(static_cast<int16_t>(names.size()), argn.data(), argv.data());
  (void)parameters;
  return 0;
}
