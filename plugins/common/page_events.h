// The page events the plug-ins raise: their numbers (the control's DISPIDs), names and arguments.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plugins {

enum class PageEventId : uint32_t {
  OnPomlyInit = 1,
  OnPomlyLMouseDown = 2,
  OnPomlyLMouseUp = 3,
  OnPomlyLMouseDbClick = 4,
  OnPomlyRMouseDown = 5,
  OnPomlyRMouseUp = 6,
  OnPomlyRMouseDbClick = 7,
  OnPomlyMMouseDown = 8,
  OnPomlyMMouseUp = 9,
  OnPomlyMMouseDbClick = 10,
  OnPomlyMouseMove = 11,
  OnPomlyMouseWheelUp = 12,
  OnPomlyMouseWheelDown = 13,
  OnPomlyLoadFinish = 14,  // declared by the interfaces, never raised
  OnPomlyVarChange = 15,
  OnPomlyKeyboard = 16,
  OnPomlyUserScript = 17,
  OnPomlyConnected = 18,
  OnPomlyDisconnected = 19,
  OnPomlyError = 20,
  OnPomlyStatus = 21,
  OnPomlyServerCommand = 22,
  OnPomlyPublish = 23,
  OnPomlyVideoDecoderMetadata = 24,
  OnPomlyTimelineTrigger = 25,
};
inline constexpr uint32_t kPageEventCount = 25;

// The event's name as the page knows it ("OnPomlyInit"); empty for a number that is no event.
std::string_view PageEventName(PageEventId id);

// What an event carries, by its kind:
//   Pointer (mouse and wheel events): x and y, signed, as the engine sent them (not clamped);
//   Number (OnPomlyKeyboard, OnPomlyConnected, OnPomlyDisconnected): number, from wParam;
//   Fields (the fetched events): the payload's fields as UTF-16 texts, padded with empty texts to the row's
//   count (the error's detail keeps further fields joined with "|"); the host converts them as it shows them;
//   None: OnPomlyInit.
enum class PageEventKind { None, Pointer, Number, Fields };

struct PageEvent {
  PageEventId id = PageEventId::OnPomlyInit;
  PageEventKind kind = PageEventKind::None;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t number = 0;
  std::vector<std::u16string> fields;
};

// A field read as the control reads station, channel, code and the like: the unsigned decimal number it begins
// with (at most 4294967295, larger numbers stay there); 0 when it does not begin with a digit.
uint32_t FieldNumber(std::u16string_view field);

}  // namespace plugins
