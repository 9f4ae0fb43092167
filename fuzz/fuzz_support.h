// Shared set-up of the fuzz targets: a fresh machine root per process and the input written to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pomly_fuzz {

// Makes a fresh machine root (a new temporary folder, removed when the process ends), points POMLY_SYSROOT at it
// and makes the data directory; only the first call does anything. Every target calls it before its first input.
void FreshMachineRoot();

// The path of a name inside the data directory.
std::string DataFile(const std::string& name);

// Writes the bytes to path, replacing the file; false when it cannot.
bool WriteInput(const std::string& path, const uint8_t* data, size_t size);
// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace pomly_fuzz

// The entry point of every target, called once per input by libFuzzer or by the replay driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
