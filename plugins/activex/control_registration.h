// What the control writes into the registry: its class, ProgIDs, AppID and type-library entries from one script,
// and the two safety categories it is marked with.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace activex {

// Writes the script's entries with the library's path, then registers the two categories and marks the class
// with each. The first failing step's error is the result: SELFREG_E_CLASS when the script's entries cannot be
// written, the category manager's error after that.
platform::HRESULT RegisterControl(const std::string& libraryPath);
// Removes the script's entries and both category marks (the categories themselves stay, as other classes may
// carry them).
platform::HRESULT UnregisterControl();

constexpr platform::HRESULT SELFREG_E_CLASS = platform::MakeHresult(0x80040201u);

}  // namespace activex
