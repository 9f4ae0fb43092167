// Log codes: the fixed English text of every numbered code the engine logs and posts in its events.
#pragma once

#include <cstdint>
#include <string>

// Text of a log code as a new string; empty for a code without one.
std::string LogCodeText(uint32_t code);

// The same text without an allocation: a pointer into the fixed table, "" for a code without one.
const char* LogCodeTextView(uint32_t code);
