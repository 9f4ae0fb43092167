// The cache store: token payloads in one mapped file with an index by cache key, plus the archive folder.
#include "loader/cache_store.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "core/byte_order.h"
#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

constexpr const char* kModule = "CacheStore";
constexpr uint32_t kMemoryMapError = 103;

std::atomic<CacheManager*> g_instance{nullptr};

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t SystemSeconds() { return static_cast<uint32_t>(platform::UnixSeconds()); }

void LogStoreFailure(const std::string& detail) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(kModule, kMemoryMapError, "%s", detail.c_str());
    logger->LogToFile(kModule, kMemoryMapError, "%s", detail.c_str());
  }
}

}  // namespace

std::string ArchiveEntryBytes(const std::string& path) {
  const std::u16string wide = Utf8ToWide(path);
  std::string bytes(wide.size() * 2, '\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  return bytes;
}

std::string ArchiveEntryPath(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0 || length % 2 != 0) return std::string();
  std::u16string wide(length / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<char16_t>(LoadLe16(bytes + 2 * i));
    if (wide[i] == 0) return std::string();
  }
  return WideToUtf8(wide);
}

CacheManager::CacheManager(std::string folder, CacheStoreLimits limits)
    : m_limits(limits),
      m_folder(folder.empty() ? DataDirectory() : std::move(folder)),
      m_store(m_folder),
      m_archivesFolder(m_folder + kArchivesFolderName),
      m_clock(&SystemSeconds) {
  // A store must hold its header and one empty entry header; the maximum is never below the first size.
  m_limits.initialSize = std::max(m_limits.initialSize, kCacheHeaderSize + kCacheEntryHeaderSize);
  m_limits.maxSize = std::max(m_limits.maxSize, m_limits.initialSize);
  m_freeSpace.Reset(0);
  g_instance.store(this);
}

CacheManager::~CacheManager() {
  m_store.Close();
  CacheManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

CacheManager* CacheManager::Instance() { return g_instance.load(); }

std::string CacheManager::StorePath() const { return m_folder + WideToUtf8(kCacheStoreName); }

void CacheManager::Open() {
  platform::CreateDirectories(m_archivesFolder);
  m_opened = true;

  const int mapped = m_store.CreateMemMappedFile(kCacheStoreName, m_limits.initialSize);
  if (mapped != 1 || m_store.Size() < kCacheHeaderSize + kCacheEntryHeaderSize ||
      LoadLe32(m_store.Data()) != kCacheStoreMagic) {
    Wipe();
    return;
  }

  uint32_t cleanCache = 0;
  if (JEX_Config* config = JEX_Config::Instance()) {
    cleanCache = config->cleanCache ? 1 : 0;
  } else {
    RegistryReadDword("CLEAN_CACHE", cleanCache);
  }
  if (cleanCache == 1) {
    Wipe();
    if (!RegistryWriteDword("CLEAN_CACHE", 0)) {
      LogStoreFailure("CLEAN_CACHE could not be cleared: the next start wipes the cache again");
    }
    return;
  }

  for (int i = 0; i < 3; ++i) m_header[i] = LoadLe32(m_store.Data() + 4 * i);
  if (!ScanEntries()) WipeDamaged("its entry chain is broken");
}

void CacheManager::DeleteArchiveFiles() {
  std::error_code error;
  for (std::filesystem::directory_iterator it(m_archivesFolder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statusError;
    if (it->symlink_status(statusError).type() == std::filesystem::file_type::directory) continue;
    platform::DeleteFile(it->path().string());
  }
}

void CacheManager::Wipe() {
  m_pins.clear();
  m_writes.clear();
  // A wipe means the scene files are fetched afresh: no copy outlives it. The holds stay with their imports.
  ForgetKept();
  DeleteArchiveFiles();
  m_store.Close();

  const std::string path = StorePath();
  for (uint32_t attempt = 0; attempt < m_limits.deleteTries; ++attempt) {
    if (attempt != 0) platform::SleepMs(m_limits.deleteRetryMs);
    if (platform::DeleteFile(path) || !platform::FileExists(path)) break;
  }

  // When the old file could not be deleted it is mapped again (whole) and emptied below.
  if (m_store.CreateMemMappedFile(kCacheStoreName, m_limits.initialSize) != 1 ||
      m_store.Size() < kCacheHeaderSize + kCacheEntryHeaderSize) {
    m_store.Close();
    LogStoreFailure("the cache store " + path + " cannot be mapped: nothing is cached");
    ClearInMemory();
    return;
  }
  m_header[0] = kCacheStoreMagic;
  m_header[1] = kCacheHeaderSize;
  m_header[2] = 10;
  uint8_t* data = m_store.Data();
  for (int i = 0; i < 3; ++i) Put32(data + 4 * i, m_header[i]);
  std::memset(data + kCacheHeaderSize, 0, kCacheEntryHeaderSize);
  ScanEntries();
}

void CacheManager::WipeDamaged(const char* what) {
  LogStoreFailure("the cache store " + StorePath() + " is damaged (" + what + "): it is wiped");
  Wipe();
}

void CacheManager::ClearInMemory() {
  m_index.clear();
  m_entries.clear();
  if (m_store.IsMapped() && m_store.Size() >= kCacheHeaderSize) {
    m_freeSpace.Reset(m_store.Size());
    m_freeSpace.Carve(0, kCacheHeaderSize);
  } else {
    m_freeSpace.Reset(0);
  }
}

bool CacheManager::ScanEntries() {
  ClearInMemory();
  if (!m_store.IsMapped()) return true;
  const uint8_t* data = m_store.Data();
  const uint64_t size = m_store.Size();
  m_header[1] = LoadLe32(data + 4);

  // Positions strictly increase along a sound chain, so the walk ends after at most size / 28 entries.
  uint64_t position = m_header[1];
  for (;;) {
    if (position < kCacheHeaderSize || position + kCacheEntryHeaderSize > size) break;
    const EntryHeader entry = ReadEntryHeader(static_cast<uint32_t>(position));
    if (entry.magic != kCacheEntryMagic) return true;
    const uint64_t end = position + kCacheEntryHeaderSize + entry.length;
    if (end > size) break;
    if (!m_freeSpace.Carve(static_cast<uint32_t>(position), static_cast<uint32_t>(end - position))) break;
    m_index[entry.key] = static_cast<uint32_t>(position);
    m_entries.emplace_hint(m_entries.end(), static_cast<uint32_t>(position), EntrySpan{entry.length, entry.key});
    if (entry.link == position) return true;
    if (entry.link < end) break;  // backwards, or into this entry
    position = entry.link;
  }
  ClearInMemory();
  return false;
}

CacheManager::EntryHeader CacheManager::ReadEntryHeader(uint32_t position) const {
  const uint8_t* p = m_store.Data() + position;
  return EntryHeader{LoadLe32(p),      LoadLe32(p + 4),  LoadLe32(p + 8), LoadLe32(p + 12),
                     LoadLe32(p + 16), LoadLe32(p + 20), LoadLe32(p + 24)};
}

void CacheManager::WriteEntryHeader(uint32_t position, const EntryHeader& header) {
  uint8_t* p = m_store.Data() + position;
  Put32(p, header.magic);
  Put32(p + 4, header.link);
  Put32(p + 8, header.length);
  Put32(p + 12, header.useCount);
  Put32(p + 16, header.key);
  Put32(p + 20, header.type);
  Put32(p + 24, header.accessTime);
}

bool CacheManager::Put(uint32_t position, uint32_t value) {
  uint8_t bytes[4];
  Put32(bytes, value);
  const platform::FilePiece piece{bytes, sizeof bytes};
  return m_store.WriteAt(position, &piece, 1);
}

bool CacheManager::SetLink(uint32_t position, uint32_t link) { return Put(position + 4, link); }

bool CacheManager::SetFirstEntry(uint32_t position) {
  m_header[1] = position;
  return Put(4, position);
}

uint32_t CacheManager::SuccessorLink(EntryMap::const_iterator entry) const {
  const auto successor = std::next(entry);
  return successor == m_entries.end() ? entry->first : successor->first;
}

// Keys 0 and 0xFFFFFFFF are stored like any other key: the index has no reserved values.
int32_t CacheManager::Write(uint32_t key, JEX_TokenType type, const uint8_t* payload, uint32_t length) {
  const uint64_t needed = static_cast<uint64_t>(length) + kCacheEntryHeaderSize;
  // The same type and bytes again (one scene file imported by two pages, or a record two files share) keep the
  // key's write number; anything else under the key is a new write.
  bool same = false;
  uint64_t write = 0;
  if (auto found = m_index.find(key); found != m_index.end()) {
    const EntryHeader stored = ReadEntryHeader(found->second);
    same = stored.type == static_cast<uint32_t>(type) && stored.length == length &&
           (length == 0 ||
            std::memcmp(m_store.Data() + found->second + kCacheEntryHeaderSize, payload, length) == 0);
    write = WriteOf(key);
    // A waiting import still needs the bytes it registered; past its holder's room its build finds the record
    // replaced.
    if (!same && IsWriteHeld(key, write) && m_kept.count({key, write}) == 0) {
      KeepReplaced({key, write}, static_cast<JEX_TokenType>(stored.type),
                   m_store.Data() + found->second + kCacheEntryHeaderSize, stored.length);
    }
  }
  const int32_t result = Store(key, type, payload, length, needed);
  if (result != kCacheWritten) {
    m_writes.erase(key);
  } else if (!same) {
    m_writes[key] = ++m_lastWrite;
  } else if (write != 0) {
    m_writes[key] = write;
  }
  return result;
}

int32_t CacheManager::Store(uint32_t key, JEX_TokenType type, const uint8_t* payload, uint32_t length,
                            uint64_t needed) {
  if (auto found = m_index.find(key); found != m_index.end()) {
    // The new entry goes where the best fit puts it once the old one's space is free. When that is the old
    // entry's own place (a scene imported again), it is rewritten there; otherwise the old entry leaves the
    // chain first.
    const uint32_t old = found->second;
    const auto oldEntry = m_entries.find(old);
    const uint32_t oldSize = oldEntry == m_entries.end() ? 0 : oldEntry->second.length + kCacheEntryHeaderSize;
    m_freeSpace.Release(old, oldSize);
    uint32_t fit = 0;
    if (m_freeSpace.FreeTotal() >= length && needed <= UINT32_MAX &&
        m_freeSpace.FindBestFit(static_cast<uint32_t>(needed), fit) && fit == old) {
      m_freeSpace.Carve(old, static_cast<uint32_t>(needed));
      return ReplaceInPlace(old, type, payload, length) ? kCacheWritten : kCacheWriteFailed;
    }
    m_freeSpace.Carve(old, oldSize);
    RemoveEntry(old);
  }

  if (m_freeSpace.FreeTotal() < length) {
    platform::SleepMs(1);
    return kCacheNotEnoughFreeSpace;
  }
  uint32_t position = 0;
  if (needed > UINT32_MAX || !m_freeSpace.FindBestFit(static_cast<uint32_t>(needed), position)) {
    platform::SleepMs(1);
    return kCacheNoFreeBlock;
  }
  m_freeSpace.Carve(position, static_cast<uint32_t>(needed));

  const auto successor = m_entries.lower_bound(position);
  const uint32_t link = successor == m_entries.end() ? position : successor->first;
  const bool hasPredecessor = successor != m_entries.begin();
  const uint32_t predecessor = hasPredecessor ? std::prev(successor)->first : 0;

  // The entry is complete before anything links to it, so an interrupted write leaves a sound chain. It goes
  // through the file: an import writes most of the store, and stores into the view would fault in every page.
  uint8_t header[kCacheEntryHeaderSize];
  const uint32_t words[7] = {kCacheEntryMagic, link, length, 1, key, static_cast<uint32_t>(type), m_clock()};
  for (int i = 0; i < 7; ++i) Put32(header + 4 * i, words[i]);
  const platform::FilePiece pieces[2] = {{header, sizeof header}, {payload, length}};
  const bool linked = m_store.WriteAt(position, pieces, length != 0 ? 2 : 1) &&
                      (hasPredecessor ? SetLink(predecessor, position) : SetFirstEntry(position));
  if (!linked) {
    // Nothing links to the entry unless the last write went, so the chain on the file is as sound as before.
    m_freeSpace.Release(position, static_cast<uint32_t>(needed));
    LogStoreFailure("the cache store " + StorePath() + " cannot be written: key " + std::to_string(key) +
                    " is not cached");
    return kCacheWriteFailed;
  }
  m_entries.emplace_hint(successor, position, EntrySpan{length, key});
  m_index[key] = position;
  return kCacheWritten;
}

// The new entry is written over the old one with a dead mark in place of its magic, and made live by a last
// 4-byte write of the magic. Its links stay as they were (same place, same neighbours), and the file is written
// in order, so at every point the chain on the file reaches either the old entry whole or a dead mark, which
// ends the chain like a removal under way does; it never reaches a mix of old and new bytes.
bool CacheManager::ReplaceInPlace(uint32_t position, JEX_TokenType type, const uint8_t* payload, uint32_t length) {
  const auto entry = m_entries.find(position);
  const uint32_t key = entry->second.key;
  uint8_t header[kCacheEntryHeaderSize];
  const uint32_t words[7] = {0, SuccessorLink(entry), length, 1, key, static_cast<uint32_t>(type), m_clock()};
  for (int i = 0; i < 7; ++i) Put32(header + 4 * i, words[i]);
  const platform::FilePiece pieces[2] = {{header, sizeof header}, {payload, length}};
  entry->second.length = length;  // the space carved now is the new entry's
  if (m_store.WriteAt(position, pieces, length != 0 ? 2 : 1) && Put(position, kCacheEntryMagic)) return true;
  // On the file the entry is the old one or dead: either way it leaves the chain, and the key is absent.
  RemoveEntry(position);
  LogStoreFailure("the cache store " + StorePath() + " cannot be written: key " + std::to_string(key) +
                  " is not cached");
  return false;
}

void CacheManager::RemoveEntry(uint32_t position) {
  const auto it = m_entries.find(position);
  if (it == m_entries.end()) return;
  const EntrySpan entry = it->second;
  Put(position, 0);

  const auto successor = std::next(it);
  const bool hasSuccessor = successor != m_entries.end();
  if (it != m_entries.begin()) {
    const uint32_t predecessor = std::prev(it)->first;
    SetLink(predecessor, hasSuccessor ? successor->first : predecessor);
  } else if (hasSuccessor) {
    SetFirstEntry(successor->first);
  }
  m_freeSpace.Release(position, entry.length + kCacheEntryHeaderSize);
  if (auto found = m_index.find(entry.key); found != m_index.end() && found->second == position) {
    m_index.erase(found);
    m_writes.erase(entry.key);
  }
  m_entries.erase(it);
}

uint64_t CacheManager::WriteOf(uint32_t key) const {
  const auto found = m_writes.find(key);
  return found == m_writes.end() ? 0 : found->second;
}

bool CacheManager::Fetch(uint32_t key, JEX_TokenType& type, uint32_t& length, std::unique_ptr<uint8_t[]>& payload) {
  auto found = m_index.find(key);
  if (found == m_index.end()) return false;
  const uint32_t position = found->second;
  EntryHeader entry = ReadEntryHeader(position);
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[entry.length == 0 ? 1 : entry.length]);
  if (!copy) return false;
  std::memcpy(copy.get(), m_store.Data() + position + kCacheEntryHeaderSize, entry.length);
  ++entry.useCount;
  entry.accessTime = m_clock();
  WriteEntryHeader(position, entry);
  type = static_cast<JEX_TokenType>(entry.type);
  length = entry.length;
  payload = std::move(copy);
  return true;
}

bool CacheManager::FetchWrite(uint32_t key, uint64_t write, JEX_TokenType& type, uint32_t& length,
                              std::unique_ptr<uint8_t[]>& payload) {
  if (WriteOf(key) == write) return Fetch(key, type, length, payload);
  const auto kept = m_kept.find({key, write});
  if (kept == m_kept.end()) return false;
  const std::vector<uint8_t>& bytes = kept->second.bytes;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!copy) return false;
  std::copy(bytes.begin(), bytes.end(), copy.get());
  type = kept->second.type;
  length = static_cast<uint32_t>(bytes.size());
  payload = std::move(copy);
  return true;
}

bool CacheManager::HasWrite(uint32_t key, uint64_t write) const {
  if (WriteOf(key) == write) return m_index.count(key) != 0;
  return m_kept.count({key, write}) != 0;
}

bool CacheManager::SameWrites(uint32_t key, uint64_t a, uint64_t b) const {
  if (a == b) return HasWrite(key, a);
  struct Bytes {
    JEX_TokenType type;
    const uint8_t* data;
    uint32_t length;
  };
  const auto bytesOf = [this, key](uint64_t write) -> std::optional<Bytes> {
    if (WriteOf(key) == write) {
      const auto found = m_index.find(key);
      if (found == m_index.end()) return std::nullopt;
      const EntryHeader entry = ReadEntryHeader(found->second);
      return Bytes{static_cast<JEX_TokenType>(entry.type), m_store.Data() + found->second + kCacheEntryHeaderSize,
                   entry.length};
    }
    const auto kept = m_kept.find({key, write});
    if (kept == m_kept.end()) return std::nullopt;
    return Bytes{kept->second.type, kept->second.bytes.data(), static_cast<uint32_t>(kept->second.bytes.size())};
  };
  const std::optional<Bytes> first = bytesOf(a);
  const std::optional<Bytes> second = bytesOf(b);
  return first && second && first->type == second->type && first->length == second->length &&
         (first->length == 0 || std::memcmp(first->data, second->data, first->length) == 0);
}

void CacheManager::HoldWrite(uint32_t key, uint64_t write, uint64_t holder) { ++m_holds[{key, write}][holder]; }

bool CacheManager::ReleaseWrite(uint32_t key, uint64_t write, uint64_t holder) {
  const auto held = m_holds.find({key, write});
  if (held == m_holds.end()) return false;
  const auto own = held->second.find(holder);
  if (own == held->second.end()) return false;
  if (--own->second != 0) return false;
  held->second.erase(own);
  if (!held->second.empty()) {
    RechargeKept(held->first, holder);
    return false;
  }
  m_holds.erase(held);
  if (const auto kept = m_kept.find({key, write}); kept != m_kept.end()) DropKept(kept);
  return true;
}

void CacheManager::MoveHold(uint32_t key, uint64_t write, uint64_t from, uint64_t to) {
  if (from == to) return;
  HoldWrite(key, write, to);
  ReleaseWrite(key, write, from);
}

uint64_t CacheManager::KeptReplacedBytesOf(uint64_t holder) const {
  const auto found = m_keptByHolder.find(holder);
  return found == m_keptByHolder.end() ? 0 : found->second;
}

bool CacheManager::LeastKeepingHolder(const WriteRef& ref, uint64_t& holder) const {
  const auto held = m_holds.find(ref);
  if (held == m_holds.end() || held->second.empty()) return false;
  uint64_t least = UINT64_MAX;
  for (const auto& [candidate, count] : held->second) {
    const uint64_t keeps = KeptReplacedBytesOf(candidate);
    if (keeps < least) {
      least = keeps;
      holder = candidate;
    }
  }
  return true;
}

void CacheManager::KeepReplaced(const WriteRef& ref, JEX_TokenType type, const uint8_t* bytes, uint32_t length) {
  uint64_t holder = 0;
  if (!LeastKeepingHolder(ref, holder)) return;
  if (!MakeRoom(holder, length)) {
    NoteNotKept("not kept", holder, length);
    return;
  }
  KeptPayload kept{type, std::vector<uint8_t>(bytes, bytes + length), holder, 0};
  m_keptBytes += length;
  Charge(ref, m_kept.emplace(ref, std::move(kept)).first->second, holder);
}

bool CacheManager::MakeRoom(uint64_t holder, uint64_t length) {
  const uint64_t own = KeptReplacedBytesOf(holder);
  if (own + length > m_limits.keptReplacedShare || length > m_limits.keptReplacedMax) return false;
  while (m_keptBytes + length > m_limits.keptReplacedMax) {
    // The biggest other holder gives way while it keeps more than the asker would: so whoever keeps little is
    // served, and a holder that fills the bound with copies no load takes loses them first.
    uint64_t biggest = 0;
    uint64_t biggestBytes = 0;
    for (const auto& [candidate, keeps] : m_keptByHolder) {
      if (candidate != holder && keeps > biggestBytes) {
        biggest = candidate;
        biggestBytes = keeps;
      }
    }
    if (biggestBytes <= own + length) return false;
    const auto* oldest = m_keptBook.Oldest(biggest);
    if (oldest == nullptr) return false;
    const auto kept = m_kept.find(oldest->second);
    if (kept == m_kept.end()) return false;
    NoteNotKept("given up", biggest, kept->second.bytes.size());
    DropKept(kept);
  }
  return true;
}

void CacheManager::Charge(const WriteRef& ref, KeptPayload& kept, uint64_t holder) {
  kept.holder = holder;
  kept.age = m_keptBook.Add(holder, ref);
  m_keptByHolder[holder] += kept.bytes.size();
}

void CacheManager::Uncharge(const KeptPayload& kept) {
  const auto charged = m_keptByHolder.find(kept.holder);
  if (charged != m_keptByHolder.end()) {
    charged->second -= kept.bytes.size();
    if (charged->second == 0) m_keptByHolder.erase(charged);
  }
  m_keptBook.Remove(kept.holder, kept.age);
}

void CacheManager::DropKept(std::map<WriteRef, KeptPayload>::iterator kept) {
  Uncharge(kept->second);
  m_keptBytes -= kept->second.bytes.size();
  m_kept.erase(kept);
}

void CacheManager::RechargeKept(const WriteRef& ref, uint64_t gone) {
  const auto kept = m_kept.find(ref);
  if (kept == m_kept.end() || kept->second.holder != gone) return;
  uint64_t next = 0;
  const uint64_t size = kept->second.bytes.size();
  if (!LeastKeepingHolder(ref, next) || KeptReplacedBytesOf(next) + size > m_limits.keptReplacedShare) {
    NoteNotKept("given up", gone, size);
    DropKept(kept);
    return;
  }
  // The total does not change: only whose share it counts in.
  Uncharge(kept->second);
  Charge(ref, kept->second, next);
}

void CacheManager::NoteNotKept(const char* why, uint64_t holder, uint64_t bytes) {
  // A hostile page can make this happen on every record it imports: one line in 1,000.
  if (m_notKept++ % 1000 != 0) return;
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(kModule, kMemoryMapError,
                "A replaced record of %" PRIu64 " bytes kept for holder %" PRIu64 " is %s: its holder keeps %" PRIu64
                " of %u bytes, all holders %" PRIu64 " of %u (logged once in 1000)",
                bytes, holder, why, KeptReplacedBytesOf(holder), m_limits.keptReplacedShare, m_keptBytes,
                m_limits.keptReplacedMax);
  }
}

void CacheManager::ForgetKept() {
  m_kept.clear();
  m_keptByHolder.clear();
  m_keptBook = ChargeBook<WriteRef>();
  m_keptBytes = 0;
}

bool CacheManager::Contains(uint32_t key, JEX_TokenType& type) {
  auto found = m_index.find(key);
  if (found == m_index.end()) return false;
  const uint32_t position = found->second;
  EntryHeader entry = ReadEntryHeader(position);
  entry.accessTime = m_clock();
  WriteEntryHeader(position, entry);
  type = static_cast<JEX_TokenType>(entry.type);
  if (type != JEX_TokenType::ARCHIVE) return true;
  const std::string path = ArchiveEntryPath(m_store.Data() + position + kCacheEntryHeaderSize, entry.length);
  return !path.empty() && platform::FileExists(path);
}

void CacheManager::EvictOldest() {
  struct Candidate {
    uint32_t accessTime;
    uint32_t position;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(m_index.size());
  for (const auto& [key, position] : m_index) {
    if (IsPinned(key)) continue;
    candidates.push_back({ReadEntryHeader(position).accessTime, position});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.accessTime != b.accessTime ? a.accessTime < b.accessTime : a.position < b.position;
  });
  const uint32_t half = m_store.Size() / 2;
  for (const Candidate& candidate : candidates) {
    if (m_freeSpace.FreeTotal() >= half) break;
    RemoveEntry(candidate.position);
  }
}

void CacheManager::Compact() {
  if (m_entries.empty()) return;
  uint8_t* data = m_store.Data();
  const std::vector<std::pair<uint32_t, EntrySpan>> entries(m_entries.begin(), m_entries.end());
  // Entries move down in ascending order, so none is overwritten before it has moved.
  uint32_t next = kCacheHeaderSize;
  uint32_t previous = 0;
  bool first = true;
  for (const auto& [position, entry] : entries) {
    const uint32_t size = entry.length + kCacheEntryHeaderSize;
    if (position != next) std::memmove(data + next, data + position, size);
    if (!first) SetLink(previous, next);
    first = false;
    previous = next;
    next += size;
  }
  SetLink(previous, previous);
  SetFirstEntry(kCacheHeaderSize);
  for (int i = 0; i < 3; ++i) Put32(data + 4 * i, m_header[i]);
  if (!ScanEntries()) WipeDamaged("compaction left a broken chain");
}

bool CacheManager::Remap(uint32_t size) {
  const uint32_t oldSize = m_store.Size();
  if (m_store.Reopen(size) == 1) {
    m_freeSpace.Extend(m_store.Size());
    return true;
  }
  // The mapped file keeps its contents: map it again as it was and read the entries back.
  if (oldSize != 0 && m_store.CreateMemMappedFile(kCacheStoreName, oldSize) == 1) {
    if (!ScanEntries()) WipeDamaged("it changed while it was remapped");
  } else {
    LogStoreFailure("the cache store " + StorePath() + " cannot be mapped again: nothing is cached");
    ClearInMemory();
  }
  return false;
}

void CacheManager::Grow(uint32_t size) {
  const uint32_t target = std::min(size, m_limits.maxSize);
  if (!m_store.IsMapped() || target <= m_store.Size()) return;
  Remap(target);
}

void CacheManager::GrowStep() {
  if (!m_store.IsMapped() || m_store.Size() >= m_limits.maxSize) return;
  const uint64_t doubled = static_cast<uint64_t>(m_store.Size()) * 2;
  Remap(doubled < m_limits.maxSize ? static_cast<uint32_t>(doubled) : m_limits.maxSize);
}

void CacheManager::Pin(uint32_t key) { m_pins.insert(key); }

void CacheManager::ReleasePins() { m_pins.clear(); }

std::vector<uint32_t> CacheManager::ParkPins() {
  std::vector<uint32_t> keys(m_pins.begin(), m_pins.end());
  m_parkedPins.insert(keys.begin(), keys.end());
  m_pins.clear();
  return keys;
}

void CacheManager::RestorePins(const std::vector<uint32_t>& keys) {
  for (uint32_t key : keys) {
    if (const auto parked = m_parkedPins.find(key); parked != m_parkedPins.end()) m_parkedPins.erase(parked);
    m_pins.insert(key);
  }
}

bool CacheManager::Flush() { return m_store.Flush(); }
