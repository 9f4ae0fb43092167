// Index files of scene files and the partial requests built from them.
#pragma once

#include <cstdint>
#include <string>

#include "loader/import_registry.h"

// Index file, little-endian, closed by the same trailing CRC-32 as a scene file. Its first four bytes pick the form:
//   plain   (anything else)  u32 root id, u32 root key, u8 id width, u32 count N, then N x (id, u32 key)
//   "JEXX"  three u32 the engine does not read, then as plain
//   "JEAX"  three u32 the engine does not read, u32 count N, then N x u32 key (an archive file: no root, no ids)
// An id is a u16 for width 2 and a u32 for width 4; any other width gives entries of the key alone. Entries are
// numbered from 1; the root is number N + 1.
inline constexpr const char* kRequestFullJexFile = "RequestFullJexFile";
inline constexpr const char* kRequestNone = "RequestNone";
inline constexpr const char* kIdxCrc32Error = "IdxCrc32Error";

// Index files are small (a few bytes per object of their scene file); a larger one is refused as damaged, which
// bounds the key sets the index step builds from it.
inline constexpr int64_t kMaxIndexFileSize = int64_t{16} * 1024 * 1024;

// The request may not make the index path and the list together reach this many characters.
inline constexpr size_t kMaxRequestLength = 1020;

// Reads the index file and answers what to fetch of its scene file: the partial request (the lower-case hex CRC-32
// of the list, "$", the list of missing entry numbers such as "1-3,5,7-9"), kRequestFullJexFile, kRequestNone
// (all cached) or kIdxCrc32Error (the check failed, or the index is cut or counts more entries than it holds).
// requestedCount receives the number of tokens to fetch (N + 1 for the whole file, N for a whole archive file).
// Unless the form is "JEAX" or externalId is 0, the cached objects, and the root when cached, are registered
// under (stationId, externalId). With a partial request the cached keys stay pinned in the store until the import
// that follows ends, and objects that share a key not cached yet are registered by that import.
std::string BuildIndexRequest(JEX_IImportRegistry& manager, const std::u16string& path, uint32_t stationId,
                              uint32_t externalId, uint32_t& requestedCount, IdHashList* list = nullptr);
