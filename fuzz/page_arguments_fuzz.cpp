// Fuzz target: what a page hands the plug-in and what the engine hands the page. The first byte picks the script
// value's kind, the second the parameter type it is converted to; the rest is the value (a text of any bytes, not
// always UTF-8, read by its given length). The same bytes, read as UTF-16, are an event payload cut at both
// separators: joining the fields again must give the payload back, and every field reads as a number.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "interfaces/event_payload.h"
#include "plugins/common/page_events.h"
#include "plugins/npapi/arguments.h"

namespace {

void ConvertValue(const uint8_t* data, size_t size) {
  if (size < 2) return;
  NPVariant value{};
  value.type = static_cast<NPVariantType>(data[0] % 7);
  const auto type = static_cast<plugins::PageType>(data[1] % 7);
  const uint8_t* rest = data + 2;
  const size_t restSize = size - 2;
  switch (value.type) {
    case NPVariantType_Bool: value.value.boolValue = restSize > 0 && (rest[0] & 1) != 0; break;
    case NPVariantType_Int32:
      if (restSize >= sizeof(int32_t)) std::memcpy(&value.value.intValue, rest, sizeof(int32_t));
      break;
    case NPVariantType_Double:
      if (restSize >= sizeof(double)) std::memcpy(&value.value.doubleValue, rest, sizeof(double));
      break;
    case NPVariantType_String:
      // Not terminated: the conversion must keep to the given length.
      value.value.stringValue.UTF8Characters = restSize > 0 ? reinterpret_cast<const char*>(rest) : nullptr;
      value.value.stringValue.UTF8Length = static_cast<uint32_t>(restSize);
      break;
    case NPVariantType_Object: value.value.objectValue = nullptr; break;
    default: break;
  }
  bool noText = false;
  const plugins::PageValue converted = npapi::ConvertArgument(value, type, &noText);
  if (converted.type != type && type != plugins::PageType::Void) std::abort();
  (void)npapi::ResultNumber(converted);
}

void SplitPayloadText(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
  for (std::u16string_view separator : {kPayloadSeparatorW, kDecoderMetadataSeparatorW}) {
    const std::vector<std::u16string> fields = SplitPayload(text, separator);
    if (fields.empty()) std::abort();
    std::u16string joined = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) joined.append(separator).append(fields[i]);
    if (joined != text) std::abort();
    for (const std::u16string& field : fields) (void)plugins::FieldNumber(field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  ConvertValue(data, size);
  SplitPayloadText(data, size);
  return 0;
}
