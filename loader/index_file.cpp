// Index files of scene files and the partial requests built from them.
#include "loader/index_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/byte_order.h"
#include "core/file_layer.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "loader/cache_store.h"
#include "loader/scene_import.h"

namespace {

// Compares an index file's cache keys with the cache store and answers which tokens still have to
// be fetched. BuildIndexRequest reads the file front to back through IndexReader, sorting each
// entry into cached, missing or repeated, and MissingList turns the missing numbers into text.
// Cached objects are registered as they are met, while pins and deferred objects are handed over
// only once a partial request is certain. Entries must be visited in ascending order, and an open
// run must be closed before the text is read.
constexpr const char* kModule = "Import";

enum class IndexForm { Plain, Jexx, Jeax };

// Bytes [0, size - 4) of the checked index file, read through a buffer.
class IndexReader {
 public:
  // Reading starts at the handle's current position, so that must be the first byte of the file
  // for the limit to match.
  IndexReader(platform::FileHandle file, uint64_t end) : m_file(file), m_left(end) {}

  uint64_t Left() const { return m_left + (m_length - m_offset); }

  // Asking for more than is left fails before anything is consumed. A larger read may span several
  // refills, and a short platform read fails it with the destination partly filled.
  bool Read(void* destination, uint32_t n) {
    if (n > Left()) return false;
    auto* out = static_cast<uint8_t*>(destination);
    while (n != 0) {
      if (m_offset == m_length) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sizeof m_buffer, m_left));
        if (want == 0 || PlatformReadFile(m_file, m_buffer, want) != want) return false;
        m_left -= want;
        m_offset = 0;
        m_length = want;
      }
      const uint32_t take = std::min(n, m_length - m_offset);
      std::memcpy(out, m_buffer + m_offset, take);
      m_offset += take;
      out += take;
      n -= take;
    }
    return true;
  }

  bool ReadU32(uint32_t& value) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    value = LoadLe32(b);
    return true;
  }

 private:
  platform::FileHandle m_file;
  uint64_t m_left;  // bytes not yet in the buffer
  uint8_t m_buffer[64 * 1024];
  // Bytes from m_offset up to m_length are buffered but not yet handed out; equal values mean
  // empty, which makes the first Read fill the buffer.
  uint32_t m_offset = 0;
  uint32_t m_length = 0;
};

// The list of missing entry numbers, with runs of two or more written first-last.
class MissingList {
 public:
  // Only the first number of a run is written at once; its end waits until the run breaks. Missing
  // 1, 2, 3, 5 writes "1", then nothing for 2 and 3, then "-3" and ",5", giving "1-3,5".
  void AddMissing(uint32_t i) {
    if (m_hasPrevious && i == m_previous + 1) {
      m_runOpen = true;
    } else if (m_runOpen) {
      Append('-', m_previous);
      Append(',', i);
      m_runOpen = false;
    } else {
      Append(m_text.empty() ? '\0' : ',', i);
    }
    m_hasPrevious = true;
    m_previous = i;
  }
  void CloseRun() {
    if (!m_runOpen) return;
    Append('-', m_previous);
    m_runOpen = false;
  }
  // The root, number n + 1, when it is missing: it continues a run that ends at n.
  void AddMissingRoot(uint32_t n) {
    // With n = 3, an open run 1 to 3 becomes "1-4"; with n = 5 the same run gives "1-3,6". A lone
    // missing 3 has opened no run, so with n = 3 the text is "3,4".
    if (m_runOpen) {
      if (m_previous != n) {
        Append('-', m_previous);
        Append(',', n + 1);
      } else {
        Append('-', n + 1);
      }
      m_runOpen = false;
    } else {
      Append(m_text.empty() ? '\0' : ',', n + 1);
    }
  }
  bool RunOpen() const { return m_runOpen; }
  const std::string& Text() const { return m_text; }

 private:
  // The separator (none for NUL), then the number in decimal.
  void Append(char separator, uint32_t number) {
    if (separator != '\0') m_text.push_back(separator);
    // The largest 32-bit number has ten digits, so it fits with its terminator.
    char digits[12];
    const int length = std::snprintf(digits, sizeof digits, "%u", number);
    m_text.append(digits, static_cast<size_t>(length));
  }

  std::string m_text;
  uint32_t m_previous = 0;
  // Without this flag entry 1 would look like the successor of the initial 0 and open a run whose
  // first number was never written.
  bool m_hasPrevious = false;
  bool m_runOpen = false;
};

}  // namespace

std::string BuildIndexRequest(JEX_IImportRegistry& manager, const std::u16string& path, uint32_t stationId,
                              uint32_t externalId, uint32_t& requestedCount, IdHashList* list) {
  // Without a store nothing counts as cached, so an intact index ends in the request for the whole
  // file.
  CacheManager* cache = CacheManager::Instance();
  // A new index step: what an earlier one kept for its import is no longer wanted.
  manager.DeferredObjects().clear();
  if (cache != nullptr) cache->ReleasePins();
  requestedCount = 0;

  platform::UniqueFile file = CheckCRC32(manager, path);
  if (!file.IsOpen()) return kIdxCrc32Error;
  const int64_t size = PlatformFileSize(file.Get());
  // A smaller size would wrap around in the unsigned subtraction below.
  if (size < 4) return kIdxCrc32Error;
  IndexReader reader(file.Get(), static_cast<uint64_t>(size) - 4);

  auto damaged = [&](const char* what) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->Log(kModule, 104, "index %s: %s", what, WideToUtf8(path).c_str());
    }
    return std::string(kIdxCrc32Error);
  };
  if (size > kMaxIndexFileSize) return damaged("file larger than an index file may be");

  uint8_t magic[4];
  if (!reader.Read(magic, 4)) return damaged("header is cut");
  IndexForm form = IndexForm::Plain;
  if (std::memcmp(magic, "JEXX", 4) == 0) form = IndexForm::Jexx;
  if (std::memcmp(magic, "JEAX", 4) == 0) form = IndexForm::Jeax;

  uint32_t rootId = 0, rootKey = 0, count = 0, skipped = 0;
  uint8_t idWidth = 0;
  bool headerRead = true;
  if (form != IndexForm::Plain) {
    // Once a read fails, the && chain skips the later ones, so a single test after the count
    // covers the whole header.
    for (int i = 0; i < 3; ++i) headerRead = headerRead && reader.ReadU32(skipped);
  }
  if (form != IndexForm::Jeax) {
    headerRead = headerRead && reader.ReadU32(rootId) && reader.ReadU32(rootKey) && reader.Read(&idWidth, 1);
  }
  headerRead = headerRead && reader.ReadU32(count);
  if (!headerRead) return damaged("header is cut");

  const bool archive = form == IndexForm::Jeax;
  const uint32_t idBytes = archive ? 0 : idWidth == 2 ? 2 : idWidth == 4 ? 4 : 0;
  // The product is taken in 64 bits so that a large count cannot wrap past the test. As an entry
  // takes at least four bytes, passing it also bounds the reserve below and keeps count + 1 from
  // overflowing.
  if (static_cast<uint64_t>(count) * (idBytes + 4) > reader.Left()) return damaged("counts more entries than it holds");

  // Selected only after the header and count have been accepted, and before the first
  // registration, which goes to the selected entry.
  if (externalId != 0) manager.SelectScene(stationId, externalId);
  const bool registering = !archive && externalId != 0;

  std::unordered_set<uint32_t> seen;
  seen.reserve(count);
  std::vector<uint32_t> cachedKeys;
  IdHashList deferred;
  MissingList missing;
  bool anyCached = false;
  for (uint32_t i = 1; i <= count; ++i) {
    uint8_t entry[8];
    if (!reader.Read(entry, idBytes + 4)) return damaged("is cut");
    const uint32_t id = idBytes == 2 ? LoadLe16(entry) : idBytes == 4 ? LoadLe32(entry) : 0;
    const uint32_t key = LoadLe32(entry + idBytes);

    JEX_TokenType type = JEX_TokenType::SCENE;
    // A key is requested only at its first appearance. If entries 1 and 2 share an uncached key
    // and entry 3 has another, the list is "1,3", two tokens are counted, and the object of entry
    // 2 is deferred.
    const bool first = seen.insert(key).second;
    const bool cached = cache != nullptr && cache->Contains(key, type);
    if (first && cached) {
      anyCached = true;
      cachedKeys.push_back(key);
      if (registering) manager.RegisterObject(id, type, static_cast<int32_t>(key));
    } else if (first) {
      ++requestedCount;
      if (list != nullptr) list->push_back({id, key});
      missing.AddMissing(i);
    } else {
      missing.CloseRun();
      if (registering) {
        if (cached) {
          manager.RegisterObject(id, type, static_cast<int32_t>(key));
        } else {
          deferred.push_back({id, key});
        }
      }
    }
  }

  // An archive index has no root: number N + 1 is never asked for.
  bool rootSkipsFullCheck = false;
  if (archive) {
    missing.CloseRun();
  } else {
    JEX_TokenType rootType = JEX_TokenType::SCENE;
    const bool rootCached = cache != nullptr && cache->Contains(rootKey, rootType);
    if (rootCached) {
      cachedKeys.push_back(rootKey);
      if (externalId != 0) manager.RegisterSceneRoot(externalId, rootId, rootType, static_cast<int32_t>(rootKey));
      // Must be read before CloseRun, which clears the flag. It lets an index with no entries and
      // a cached root end in kRequestNone; if entries 1 to 3 are all missing, the run is still
      // open and the whole file is requested.
      rootSkipsFullCheck = !missing.RunOpen();
      missing.CloseRun();
    } else {
      ++requestedCount;
      if (list != nullptr) list->push_back({rootId, rootKey});
      missing.AddMissingRoot(count);
    }
  }

  const uint32_t wholeFile = archive ? count : count + 1;
  // The length test counts path units plus list characters, without the CRC and "$": 20 and 1000
  // already reach the limit. On this exit registrations already made remain, but nothing is pinned
  // or deferred.
  if ((!anyCached && !rootSkipsFullCheck) || path.size() + missing.Text().size() >= kMaxRequestLength) {
    requestedCount = wholeFile;
    return kRequestFullJexFile;
  }
  // Nothing deferred is lost here, because an object is deferred only when an earlier entry put
  // its key on the list.
  if (missing.Text().empty()) return kRequestNone;

  // The partial import that follows relies on what was found cached.
  if (cache != nullptr) {
    for (uint32_t key : cachedKeys) cache->Pin(key);
  }
  manager.DeferredObjects() = std::move(deferred);
  // Room for eight hex digits and the terminator; leading zeros are not written, so the prefix can
  // be shorter.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%x", StandardCrc32(missing.Text().data(), missing.Text().size()));
  return std::string(crc) + "$" + missing.Text();
}
