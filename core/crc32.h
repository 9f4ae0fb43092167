// The CRC-32 register behind every 32-bit identifier (object, station, instance, pipe and text ids).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The register is the reflected CRC-32 (polynomial 0xEDB88320, zlib's table) started at 0xFFFFFFFF and read
// without the final inversion, so an identifier is the bitwise complement of the common CRC-32 of its bytes:
// "abc" gives 0xCADBBE3D where zlib's crc32 gives 0x352441C2.
inline constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

// Folds count bytes into the caller's register and returns its new value (the register itself when count is 0).
uint32_t ComputeNameCrc(size_t count, const void* bytes, uint32_t& crc);
// The same without a result.
void Crc32Update(size_t count, const void* bytes, uint32_t& crc);
// Folds the value's four bytes, lowest first, into the register.
void Crc32Step(uint32_t value, uint32_t& crc);

// Text id: the register from 0xFFFFFFFF over the text's bytes.
uint32_t Crc32OfString(std::string_view text);

// Station id: never 0; 0xFFFFFFFF for the empty text (see crc32.cpp for the rule and its one fixed answer).
uint32_t MakeStringId(std::string_view text);

// Scene-instance id: station id, scene id, then the instance text's bytes unless the text is empty or exactly "_".
// A null text counts as empty.
uint32_t MakeInstanceId(const char* instanceText, uint32_t stationId, uint32_t sceneId);
uint32_t MakeInstanceId(std::string_view instanceText, uint32_t stationId, uint32_t sceneId);

// Key of a per-pipe sequence map: the window handle (lowest byte first), then the pipeline number.
uint32_t MakePipeId(uint32_t windowHandle, uint32_t pipeline);

// Two of the fold paths behind ComputeNameCrc, for tests and the benchmark. FoldTables (slicing-by-16) works
// everywhere; FoldCarryless folds with carry-less multiplication and answers false, leaving crc alone, on
// processors without it. ComputeNameCrc takes the second for inputs of 128 bytes and more when it can, else the
// tables, or zlib's crc32 for inputs of 2 KiB and more.
namespace crc32_detail {
uint32_t FoldTables(uint32_t crc, const void* bytes, size_t count);
bool FoldCarryless(uint32_t& crc, const void* bytes, size_t count);
}  // namespace crc32_detail
