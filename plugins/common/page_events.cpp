// Names of the page events and the number reading of their fields.
#include "plugins/common/page_events.h"

namespace plugins {

// The array index is the event number less one, so the names must stay in the order of
// PageEventId: 3 reads entry 2, "OnPomlyLMouseUp".
std::string_view PageEventName(PageEventId id) {
  static constexpr std::array<std::string_view, kPageEventCount> kNames{
      "OnPomlyInit",          "OnPomlyLMouseDown",    "OnPomlyLMouseUp",      "OnPomlyLMouseDbClick",
      "OnPomlyRMouseDown",    "OnPomlyRMouseUp",      "OnPomlyRMouseDbClick", "OnPomlyMMouseDown",
      "OnPomlyMMouseUp",      "OnPomlyMMouseDbClick", "OnPomlyMouseMove",     "OnPomlyMouseWheelUp",
      "OnPomlyMouseWheelDown", "OnPomlyLoadFinish",   "OnPomlyVarChange",     "OnPomlyKeyboard",
      "OnPomlyUserScript",    "OnPomlyConnected",     "OnPomlyDisconnected",  "OnPomlyError",
      "OnPomlyStatus",        "OnPomlyServerCommand", "OnPomlyPublish",       "OnPomlyVideoDecoderMetadata",
      "OnPomlyTimelineTrigger"};
  const uint32_t index = static_cast<uint32_t>(id);
  // The enum can hold a number that is no enumerator; without this test 0 would wrap to a huge
  // index and 26 would read past the array.
  if (index < 1 || index > kPageEventCount) return {};
  return kNames[index - 1];
}

uint32_t FieldNumber(std::u16string_view field) {
  uint64_t value = 0;
  for (char16_t c : field) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    // Stopping here also keeps the 64-bit value from overflowing on long fields: "4294967296"
    // gives 4294967295.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace plugins
