// What the importer and the index step need of the object manager: where a scene file's objects are registered,
// and the state one import leaves for its caller.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "scene/token_types.h"

// ImportStatus values: the outcome of the last CRC check, or 4 once an import has run to its end.
enum : uint32_t {
  kImportCrcPassed = 0,
  kImportCrcMismatch = 1,
  kImportFileTooSmall = 2,
  kImportCannotOpen = 3,
  kImportComplete = 4,
};

// One (object id, cache key) pair of the test log's lists.
struct IdHashPair {
  uint32_t objectId;
  uint32_t cacheKey;
  bool operator==(const IdHashPair&) const = default;
};
using IdHashList = std::vector<IdHashPair>;

// The object manager implements the three registrations; the state below is the manager's per-import state.
// Everything here is used on the importer thread only, so nothing is locked.
class JEX_IImportRegistry {
 public:
  virtual ~JEX_IImportRegistry() = default;

  // Makes the station's scene table current and selects (creating when missing) the entry of the external id.
  virtual void SelectScene(uint32_t stationId, uint32_t externalId) = 0;
  // Selects the entry of the external id in the current table; when both ids are non-zero its root becomes
  // (root id, type, cache key).
  virtual void RegisterSceneRoot(uint32_t externalId, uint32_t rootId, JEX_TokenType type, int32_t cacheKey) = 0;
  // Object id -> (type, cache key) in the selected entry, replacing an earlier registration; id 0 is ignored.
  virtual void RegisterObject(uint32_t objectId, JEX_TokenType type, int32_t cacheKey) = 0;
  // The import of the current import client that selected the external id's entry ran to its end (called once per
  // import, however often it selected the entry): a load of that client may take it.
  virtual void ImportDone(uint32_t stationId, uint32_t externalId) {
    (void)stationId;
    (void)externalId;
  }

  // The scene file being imported; open only while an import runs, so that a caller that catches an exception
  // out of the import can close it.
  platform::UniqueFile& PendingFile() { return m_pendingFile; }
  void ClosePendingFile() { m_pendingFile.Reset(); }

  uint32_t ImportStatus() const { return m_importStatus; }
  void SetImportStatus(uint32_t status) { m_importStatus = status; }

  // Objects of an index whose shared cache key was not cached yet, and whose type therefore is not known: the
  // import of the partial file that brings the key registers them with that token's type. Filled by the index
  // step, emptied by the next index step and at the end of the import.
  IdHashList& DeferredObjects() { return m_deferred; }

  // Whose import registers: the client connection (or other source) whose command runs it, an opaque number (0 the
  // engine's own). The entries it selects become its imports, and what their registrations hold counts for it.
  void SetImportClient(uint64_t client) { m_importClient = client; }
  uint64_t ImportClient() const { return m_importClient; }

 private:
  platform::UniqueFile m_pendingFile;
  uint32_t m_importStatus = kImportCrcPassed;
  IdHashList m_deferred;
  uint64_t m_importClient = 0;
};
