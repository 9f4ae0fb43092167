// The page methods as one table: name, DISPID, parameter and result types and the call into EngineClient.
// Both hosts dispatch through it: the control by DISPID or name, the Netscape-API plug-in by name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/engine_client.h"

namespace plugins {

// The types of the control's interface: unsigned and signed 32 bits, single float, signed 64 bits, byte, text.
enum class PageType : uint8_t { Void, U32, I32, F32, I64, U8, Text };

// One argument or result. Only the member of its type is meaningful.
struct PageValue {
  PageType type = PageType::Void;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  float f32 = 0.0f;
  int64_t i64 = 0;
  uint8_t u8 = 0;
  std::u16string text;
};

inline constexpr uint32_t kMaxPageParams = 5;

struct PageMethod {
  int32_t dispid;
  std::string_view name;  // as the control declares it; hosts compare without case
  bool controlOnly;       // VideoDecoderCommand and GetFPS exist only on the control
  uint32_t paramCount;
  std::array<PageType, kMaxPageParams> params;
  PageType result;
  // Calls the method with args (paramCount values of the declared types) and writes the result.
  void (*call)(EngineClient& client, const PageValue* args, PageValue* result);
};

// The 120 methods in the order of the control's interface.
const PageMethod* PageMethodsBegin();
const PageMethod* PageMethodsEnd();
inline constexpr uint32_t kPageMethodCount = 120;

// The method of that DISPID or name (compared without regard to case); null when there is none.
const PageMethod* FindPageMethod(int32_t dispid);
const PageMethod* FindPageMethod(std::string_view name);

}  // namespace plugins
