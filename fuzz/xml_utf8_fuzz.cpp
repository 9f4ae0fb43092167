// Fuzz target: the XML reader of the engine's build (UTF-8 text), as a string and as a file, and the writer over
// what it read.
#include <string>
#include <string_view>

#include "core/xml.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  XmlProcessOptions<char>() = XmlOptions{};  // the checked open below changes them for the next input
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  XmlResults results;
  XmlNode top = XmlParseString(text, &results, nullptr);
  if (!top.IsEmpty()) top.CreateStringAlloc(0);
  XmlParseString(text, &results);

  const std::string path = pomly_fuzz::DataFile("input.xml");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;
  XmlNode playlist = XmlOpenFileChecked(path, &results);
  if (!playlist.IsEmpty()) playlist.CreateStringAlloc(0);
  return 0;
}
