// Number and version texts, and the engine's seconds clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Standard stream extraction in the classic locale: leading white space skipped, reading stops at the first
// character that cannot continue the number, and a read that fails (no number, or out of range) gives 0.
// "12abc" reads 12, "abc" and "" read 0. The text forms take zero-terminated text; null reads 0.
uint32_t StringToUInt(std::string_view text);
uint32_t ParseIntText(const char* text);
// The unsigned-long read of older callers: 32 bits wide, read as StringToUInt reads.
uint32_t ReadUnsignedFromText(std::string_view text);
uint32_t ParseUnsignedText(const char* text);
float StringToFloat(std::string_view text);
float ParseFloatText(const char* text);

// Decimal text of the value.
std::string UIntToString(uint32_t value);

// Packed version a.b.c.d: a = bits 28-31, b = bits 24-27, c = bits 16-23, d = bits 0-15; 0x14010009 is "1.4.1.9".
std::string VersionToString(uint32_t version);

// Monotonic seconds with sub-millisecond resolution, from an arbitrary origin; never fails.
double SecondsNow();
