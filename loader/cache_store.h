// The cache store: token payloads of imported scene files kept in one mapped file, "pomly_cache.tqc", beside the
// folder "archives/" of extracted archive files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/charge_book.h"
#include "core/mapped_file.h"
#include "loader/cache_free_space.h"
#include "scene/token_types.h"

// Store layout, little-endian:
//   header  u32 kCacheStoreMagic, u32 offset of the lowest entry (12 when empty or freshly compacted), u32 10
//   entry   u32 "HEAD", u32 link to the next entry in position order (its own position when last), u32 payload
//           length L, u32 use count, u32 cache key, u32 token type, u32 last access (seconds since 1970 UTC),
//           then L payload bytes
// Entries lie from offset 12 on, in ascending position order, never overlapping; the bytes between them are free.
inline constexpr uint32_t kCacheStoreMagic = 0x100C0000;
inline constexpr uint32_t kCacheHeaderSize = 12;
inline constexpr uint32_t kCacheEntryHeaderSize = 28;
inline constexpr uint32_t kCacheEntryMagic = 0x44414548;  // "HEAD"
inline constexpr uint32_t kCacheInitialSize = 0x6400000;  // 100 MiB
inline constexpr uint32_t kCacheMaxSize = 0x19000000;     // 400 MiB

inline constexpr const char16_t* kCacheStoreName = u"pomly_cache.tqc";
inline constexpr const char* kArchivesFolderName = "archives/";

// Write results.
inline constexpr int32_t kCacheWritten = 1;
inline constexpr int32_t kCacheNotEnoughFreeSpace = -97;
inline constexpr int32_t kCacheNoFreeBlock = -98;
inline constexpr int32_t kCacheWriteFailed = -99;  // the file refused the bytes (logged); the key stays absent

// The sizes and waits of one store. The defaults are the engine's; tests shrink them.
struct CacheStoreLimits {
  uint32_t initialSize = kCacheInitialSize;  // size of a created or wiped store
  uint32_t maxSize = kCacheMaxSize;          // growth never maps more
  uint32_t deleteTries = 10;                 // tries at deleting the store file during a wipe
  uint32_t deleteRetryMs = 1000;             // wait between them
  uint32_t keptReplacedMax = 0x4000000;      // bytes of replaced payloads kept for imports still to be built
  uint32_t keptReplacedShare = 0x1000000;    // what one holder (a client's imports) may keep of them
};

// An ARCHIVE entry holds the path of the file the importer extracted, as UTF-16 units lowest byte first, without a
// terminator. ArchiveEntryBytes gives those bytes (none for a path that is not valid UTF-8); ArchiveEntryPath reads
// them back, empty unless they are whole units of valid text without a NUL.
std::string ArchiveEntryBytes(const std::string& path);
std::string ArchiveEntryPath(const uint8_t* bytes, uint32_t length);

// One per process, made and opened by the engine, then used by the importer thread only: no lock. Any thread
// that reads the store as well needs a lock around every operation.
//
// The content of the file is trusted only after ScanEntries has checked its chain: entries inside the mapping,
// links that only go forward, no entry overlapping the next. A store that fails that is wiped and the damage is
// logged.
class CacheManager {
 public:
  // folder holds the store and its "archives/" folder; empty means the data directory. Becomes the process-wide
  // instance.
  explicit CacheManager(std::string folder = std::string(), CacheStoreLimits limits = CacheStoreLimits());
  // Unmaps the store; clears the process-wide instance when it is this one.
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // The process-wide store, or null while there is none.
  static CacheManager* Instance();

  // Creates "archives/", maps the store (an existing larger file whole) and rebuilds the index from it. A store
  // that cannot be mapped, does not start with the magic or fails the scan is wiped; so is every store when the
  // registry's CLEAN_CACHE says that the last import or scene build was interrupted.
  void Open();

  // Stores a payload under key, replacing what the key held. kCacheWritten, kCacheNotEnoughFreeSpace (the free
  // total is below length), kCacheNoFreeBlock (no free block holds length + 28 bytes) or kCacheWriteFailed. A
  // refused write leaves the key absent.
  int32_t Write(uint32_t key, JEX_TokenType type, const uint8_t* payload, uint32_t length);
  // A new copy of the key's payload with its type and length; counts the use and refreshes the access time.
  // False when the key is not stored.
  bool Fetch(uint32_t key, JEX_TokenType& type, uint32_t& length, std::unique_ptr<uint8_t[]>& payload);
  // Which of this run's writes the key holds: a new number for every write that changed the key's type or bytes,
  // the same one for a write of what the key already held. 0 for a key this run has not written (stored before it,
  // or absent). An import notes it for each record it registers, so that a build can tell that another scene file
  // has put other bytes under the key since.
  uint64_t WriteOf(uint32_t key) const;
  // A copy of the payload of the key's write `write`: what the store holds when that is the key's current write,
  // otherwise the replaced payload kept for it (see HoldWrite). False when neither has it.
  bool FetchWrite(uint32_t key, uint64_t write, JEX_TokenType& type, uint32_t& length,
                  std::unique_ptr<uint8_t[]>& payload);
  // Whether FetchWrite can give the key's write `write`.
  bool HasWrite(uint32_t key, uint64_t write) const;
  // Whether the key's writes `a` and `b` hold the same type and bytes (one scene file written again after another
  // file's records had replaced it): each is the key's current write or a kept copy. False when either is neither.
  bool SameWrites(uint32_t key, uint64_t a, uint64_t b) const;

  // An imported scene file that still waits for its build holds the writes of the keys it registered, for the
  // holder that imported it (a client connection, a station's command server, the engine's own: an opaque number).
  // When another file then puts other bytes under such a key, the held write's payload is kept in memory, so that
  // the waiting build still reads its own file's records; the last release of the write drops the copy.
  //
  // Each copy is charged to one holder of its write, the one keeping the least; a holder keeps at most
  // keptReplacedShare bytes, and all together at most keptReplacedMax. When a copy finds no room in all, the holder
  // keeping the most gives up its oldest copies, as long as it keeps more than the asking holder would; otherwise
  // the copy is not kept. A build that finds neither the write nor its copy builds nothing (see
  // JexObjectManager::BuildScene), and its page is told. So imports no load takes can fill only their own
  // holder's share and are the first to go, never another holder's small share.
  //
  // ReleaseWrite returns true when that was the write's last hold, by any holder; a release the holder holds no
  // hold for is ignored. MoveHold passes one of `from`'s holds to `to`, with the copy when it was charged to `from`
  // and fits `to`'s share (else the copy goes).
  void HoldWrite(uint32_t key, uint64_t write, uint64_t holder = 0);
  bool ReleaseWrite(uint32_t key, uint64_t write, uint64_t holder = 0);
  void MoveHold(uint32_t key, uint64_t write, uint64_t from, uint64_t to);
  bool IsWriteHeld(uint32_t key, uint64_t write) const { return m_holds.count({key, write}) != 0; }
  size_t KeptReplacedCount() const { return m_kept.size(); }
  uint64_t KeptReplacedBytes() const { return m_keptBytes; }
  uint64_t KeptReplacedBytesOf(uint64_t holder) const;

  // Whether the key is stored and, for an archive entry, whether its extracted file still exists. type receives
  // the stored type whenever the key is stored (also when the archive file is gone); the access time is refreshed.
  bool Contains(uint32_t key, JEX_TokenType& type);

  // Deletes every file directly inside "archives/" and recreates the store empty at the initial size.
  void Wipe();
  // Puts every change of the store on the disk; true when it is there. Called before an import is marked done,
  // so a power loss cannot leave a store that the next start trusts but whose pages never reached the disk.
  bool Flush();
  // Removes entries from the least recently used on until half of the mapping is free. Pinned keys stay.
  void EvictOldest();
  // Moves every entry down so that all free space is one block at the end.
  void Compact();
  // Maps the store at min(size, maximum) bytes; the file never shrinks.
  void Grow(uint32_t size);
  // Doubles the mapping, or maps exactly the maximum when doubling would reach it.
  void GrowStep();
  // Rebuilds the index, the positions and the free space from the mapped store. False, with the store left
  // empty in memory, when the chain is damaged; the callers wipe such a store.
  bool ScanEntries();

  // Keys that EvictOldest leaves alone until ReleasePins: the entries an index step found cached, which the
  // partial import that follows it relies on. A wipe releases every pin.
  void Pin(uint32_t key);
  void ReleasePins();
  bool IsPinned(uint32_t key) const { return m_pins.count(key) != 0 || m_parkedPins.count(key) != 0; }
  // An index step whose partial download lets other imports run meanwhile parks its pins: EvictOldest still leaves
  // them alone, and the other imports' ReleasePins do not touch them, until RestorePins makes them the current
  // pins again.
  std::vector<uint32_t> ParkPins();
  void RestorePins(const std::vector<uint32_t>& keys);

  bool IsOpen() const { return m_opened; }
  uint32_t MappedSize() const { return m_store.Size(); }
  uint32_t FreeTotal() const { return m_freeSpace.FreeTotal(); }
  uint32_t MaxSize() const { return m_limits.maxSize; }
  size_t EntryCount() const { return m_index.size(); }
  const CacheFreeSpaceMap& FreeSpace() const { return m_freeSpace; }
  // Folder of the extracted archive files, with a trailing '/'.
  const std::string& ArchivesFolder() const { return m_archivesFolder; }
  // Path of the store file.
  std::string StorePath() const;

  // Clock of the access times, seconds since 1970 UTC; tests install their own.
  using SecondsClock = uint32_t (*)();
  void SetClock(SecondsClock clock) { m_clock = clock; }

 private:
  struct EntryHeader {
    uint32_t magic, link, length, useCount, key, type, accessTime;
  };
  EntryHeader ReadEntryHeader(uint32_t position) const;
  void WriteEntryHeader(uint32_t position, const EntryHeader& header);
  // Small stores into the chain, written through the file like the entries; false when the write failed.
  bool Put(uint32_t position, uint32_t value);
  bool SetLink(uint32_t position, uint32_t link);
  bool SetFirstEntry(uint32_t position);
  // What the chain holds at an entry's position, kept in memory so that replacing or removing it reads nothing
  // back from the file.
  struct EntrySpan {
    uint32_t length;
    uint32_t key;
  };
  using EntryMap = std::map<uint32_t, EntrySpan>;
  // The position of the entry after it (itself when it is the last), and its predecessor's when it has one.
  uint32_t SuccessorLink(EntryMap::const_iterator entry) const;
  // Writes the new entry over the old one of the same key, which the best fit gives back as it stands. False,
  // with the old entry removed, when the file refused a write.
  bool ReplaceInPlace(uint32_t position, JEX_TokenType type, const uint8_t* payload, uint32_t length);
  // Write without its write number: the entry's placement and the file.
  int32_t Store(uint32_t key, JEX_TokenType type, const uint8_t* payload, uint32_t length, uint64_t needed);
  // Takes the entry out of the chain on the file (dead mark, then the link around it) and out of memory, and
  // frees its space.
  void RemoveEntry(uint32_t position);
  // Maps the store at size; on failure maps it again at its old size, and rescans in either case. False when the
  // wanted size was not reached.
  bool Remap(uint32_t size);
  // Forgets everything held in memory about the entries; the free space becomes the whole mapping but the header.
  void ClearInMemory();
  void DeleteArchiveFiles();
  // Logs damage of the mapped store and wipes it.
  void WipeDamaged(const char* what);

  CacheStoreLimits m_limits;
  std::string m_folder;
  MemoryMapped m_store;
  CacheFreeSpaceMap m_freeSpace;
  std::unordered_map<uint32_t, uint32_t> m_index;  // cache key -> entry position
  EntryMap m_entries;                              // entry position -> its length and key, in chain order
  uint32_t m_header[3] = {kCacheStoreMagic, kCacheHeaderSize, 10};
  std::string m_archivesFolder;
  bool m_opened = false;
  std::unordered_set<uint32_t> m_pins;
  std::unordered_multiset<uint32_t> m_parkedPins;
  // Keys this run has written -> the number of the write they hold (see WriteOf); never more keys than the index.
  std::unordered_map<uint32_t, uint64_t> m_writes;
  uint64_t m_lastWrite = 0;
  // (key, write) -> its holders, each with how many registrations of its waiting imports hold it; and the kept
  // payloads of held writes that were replaced, each charged to one of the write's holders.
  using WriteRef = std::pair<uint32_t, uint64_t>;
  struct KeptPayload {
    JEX_TokenType type;
    std::vector<uint8_t> bytes;
    uint64_t holder;
    uint64_t age;  // names it in m_keptBook
  };
  // Keeps the replaced payload of a held write, when a holder of it has room (see HoldWrite).
  void KeepReplaced(const WriteRef& ref, JEX_TokenType type, const uint8_t* bytes, uint32_t length);
  // Whether `holder` may keep `length` bytes more, once the biggest other holders have given up what they must.
  bool MakeRoom(uint64_t holder, uint64_t length);
  // The holder of the write keeping the least; false when nobody holds it.
  bool LeastKeepingHolder(const WriteRef& ref, uint64_t& holder) const;
  void Charge(const WriteRef& ref, KeptPayload& kept, uint64_t holder);
  void Uncharge(const KeptPayload& kept);
  void DropKept(std::map<WriteRef, KeptPayload>::iterator kept);
  // After `gone` let go of its last hold of the write: a copy charged to it passes to another holder, or goes.
  void RechargeKept(const WriteRef& ref, uint64_t gone);
  void NoteNotKept(const char* why, uint64_t holder, uint64_t bytes);
  void ForgetKept();
  std::map<WriteRef, std::map<uint64_t, uint32_t>> m_holds;
  std::map<WriteRef, KeptPayload> m_kept;
  std::map<uint64_t, uint64_t> m_keptByHolder;  // holders keeping any bytes
  ChargeBook<WriteRef> m_keptBook;              // each holder's copies, oldest first
  uint64_t m_keptBytes = 0;
  uint32_t m_notKept = 0;  // copies refused or given up, for the log's one line in many
  SecondsClock m_clock;
};
