// Scene-file import into the cache store, and the whole-file CRC check that scene and index files share.
#pragma once

#include <cstdint>
#include <string>

#include "loader/import_registry.h"
#include "platform/file.h"

// Scene file, little-endian: "JEXV", two u32 the engine does not read, u32 version, u32 compression flag (1: the
// token stream is a chunk stream), u32 spare; then tokens of u16 type, i32 object id, i32 cache key, i32 size
// and size payload bytes (none when size <= 0); closed by the standard CRC-32 of every byte before it.
// An ARCHIVE token's payload is u32 n, n bytes of a file name (UTF-8), u32 m and the file's m bytes.
inline constexpr uint32_t kSceneFileHeaderSize = 24;
inline constexpr uint32_t kTokenHeaderSize = 14;
inline constexpr uint32_t kMaxSceneFileVersion = 0x14010009;  // 1.4.1.9
// Files of 128 MiB and more are refused; so is a file whose records (archives aside, which go to files of their
// own) inflate to more bytes than the cache store may hold: such a scene could never be cached whole.
inline constexpr uint64_t kMaxSceneFileSize = 0x8000000;
inline constexpr uint32_t kArchiveCopyBlock = 0x100000;

// ImportSceneFile results.
inline constexpr int32_t kImportDone = 1;
inline constexpr int32_t kImportCrcFailed = -100;
inline constexpr int32_t kImportBadHeader = -99;
inline constexpr int32_t kImportVersionTooNew = -98;
inline constexpr int32_t kImportCacheFull = -97;
inline constexpr int32_t kImportFileTooLarge = -96;
inline constexpr int32_t kImportDamaged = -95;
// CLEAN_CACHE could not be set, so nothing was written: an interruption would have left the store trusted.
inline constexpr int32_t kImportMarkerFailed = -94;

// The standard CRC-32 (the identifier register with its final inversion).
uint32_t StandardCrc32(const void* bytes, size_t count);

// Checks the file's trailing CRC-32 against all bytes before it. Answers the file open for reading at its start
// when it matches, else no file; sets the manager's import status to kImportCrcPassed, kImportCrcMismatch,
// kImportFileTooSmall (below 4 bytes) or kImportCannotOpen. Each failure is logged and posted as an error event
// with the path (107 cannot open, 106 too small, 104 mismatch or unreadable).
platform::UniqueFile CheckCRC32(JEX_IImportRegistry& manager, const std::u16string& path);

// Imports a scene file into the process-wide cache store and, unless externalId is 0 (archive files), registers
// every object of it under (stationId, externalId). Results: kImportDone (import status kImportComplete) or one
// of the failures above. Tokens stored before a failure stay stored; kImportDamaged leaves CLEAN_CACHE at 1 so
// that the next start wipes the store. After kImportCacheFull the store has been evicted, compacted and grown,
// and the caller may run the same import once more; pins and deferred objects of the index step are kept for
// that, and released after any other answer.
int32_t ImportSceneFile(JEX_IImportRegistry& manager, const std::u16string& path, uint32_t stationId,
                        uint32_t externalId, IdHashList* list = nullptr);

// True for a name that may be created inside one folder without leaving it: not empty, not "." or "..", no '/',
// '\\' or NUL, valid UTF-8. Archive names and the file names of downloads are held to it.
bool IsBareFileName(const std::string& name);
