// Fuzz target: the XML reader of the installers' build (UTF-16 text), from a file with its encoding detection and
// from the input taken as UTF-16 units, and the writer over what it read.
#include <string>

#include "core/xml.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string path = pomly_fuzz::DataFile("input.xml");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;
  XmlResults results;
  XmlNodeW content = XmlParseFile<char16_t>(path, &results);
  if (!content.IsEmpty()) content.CreateStringAlloc(0);

  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  XmlNodeW top = XmlParseString(std::u16string_view(units), &results, nullptr);
  if (!top.IsEmpty()) top.CreateStringAlloc(0);
  return 0;
}
