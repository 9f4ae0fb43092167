// File layer: the file calls of the importer with their failure lines (module "Platform", codes 114-121),
// whole-file reads and thread start/join.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/thread.h"

// Largest file ReadWholeFile accepts; the files it serves (shader sources) are a few kilobytes.
inline constexpr int64_t kMaxWholeFileSize = 64ll * 1024 * 1024;

// Every failure below is logged through JEX_Logger::Log, so it is recorded only while console logging is on.

// Creates or truncates the file for writing. kNoFile on failure (logs 120 "File <path>").
platform::FileHandle PlatformCreateFile(const std::string& path);
// False on failure (logs 121 "File: <name>").
bool PlatformCloseFile(platform::FileHandle file);
// Reads count bytes, fewer only at the end of the file; the number read, 0 at the end or on failure (a failure
// logs 119 "File: <name>").
uint32_t PlatformReadFile(platform::FileHandle file, void* buffer, uint32_t count);
// Reads exactly count bytes through the process-wide chunk reader; count, or 0 on failure (logs 114
// "File Handle : <handle in hex>").
uint32_t PlatformReadZipData(platform::FileHandle file, void* buffer, uint32_t count);
// Current position; -1 on failure (logs 116).
int64_t PlatformTell(platform::FileHandle file);
// Size of the file; -1 on failure (logs 115).
int64_t PlatformFileSize(platform::FileHandle file);
// Log 118 / 117 for a failed write or seek of the caller's own; both return false.
bool LogFileWriteError(platform::FileHandle file);
bool LogFileSeekError(platform::FileHandle file);

// Path of an open file for log lines; empty for an empty file or when it cannot be told.
std::string FileNameFromHandle(platform::FileHandle file);

// Reads a whole file into out (replacing its contents) and returns its size; 0 when it cannot be opened or read,
// and for a file larger than kMaxWholeFileSize (logs 115 "File: <path>"). A file that shrinks while it is read
// yields the bytes that were there; a failed read yields nothing.
size_t ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// Starts body on the thread object under the given name; false when it is already running or no thread could be
// started. JoinThread waits for it without time-out; nothing happens when none was started.
bool StartThread(platform::Thread& thread, const std::string& name, std::function<void()> body);
void JoinThread(platform::Thread& thread);
