// An OLE string made from a text for one engine call and freed after it.
#pragma once

#include <string_view>

#include "platform/bstr.h"

namespace plugins {

class OleText {
 public:
  explicit OleText(std::u16string_view text)
      : m_text(platform::SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {}
  ~OleText() { platform::SysFreeString(m_text); }
  OleText(const OleText&) = delete;
  OleText& operator=(const OleText&) = delete;
  operator platform::BSTR() const { return m_text; }

 private:
  platform::BSTR m_text;
};

}  // namespace plugins
