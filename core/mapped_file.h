// One file of the data directory mapped read/write into memory, held under an exclusive lock, and grown on request.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/mapped_region.h"

// Either empty (no file, no mapping, size 0) or mapped (the file open and locked, the whole of it mapped). While
// mapped no other MemoryMapped, in this process or another, can open the file. The view moves at every grow or
// reopen: pointers into it must be taken again afterwards. Used by one thread at a time.
class MemoryMapped {
 public:
  // Names files in the data directory.
  MemoryMapped();
  // Names files in folder (a path ending in '/'); for callers and tests that keep their own folder.
  explicit MemoryMapped(std::string folder);
  ~MemoryMapped();
  MemoryMapped(const MemoryMapped&) = delete;
  MemoryMapped& operator=(const MemoryMapped&) = delete;

  static constexpr uint32_t kDefaultOpenTries = 99;
  static constexpr uint32_t kDefaultRetryDelayMs = 1000;
  // How often to try opening a file that someone else holds, and how long to wait between tries.
  void SetOpenRetry(uint32_t tries, uint32_t delayMs);

  // Maps the named file of the folder, created when missing, at the larger of size and the file's own size; a
  // shorter file is extended with real disk blocks. 1 on success; -1 when the disk cannot hold the size or the
  // file cannot be mapped; 0 when the file cannot be opened and locked within the tries. After 0 or -1 the object
  // is empty; the failure is written to the log.
  int CreateMemMappedFile(const std::u16string& name, uint32_t size);
  // Closes everything and maps the same file again at twice the current size (the contents stay). -1, with the
  // mapping unchanged, when twice the size passes 32 bits.
  int Grow();
  // Closes everything and maps the same file again at the given size; the file never shrinks.
  int Reopen(uint32_t size);
  // Unmaps the view and closes the file; the object is empty afterwards.
  void Close();
  // Writes the pieces at offset through the file rather than the view; the view shows them at once (the mapping
  // and the file share their pages). Bulk stores go this way: their pages are never faulted into the view, and the
  // flush need not take back write access to them. False when the range passes the mapping or the write fails.
  bool WriteAt(uint32_t offset, const platform::FilePiece* pieces, size_t count);
  // Bytes written through the file after which their writeback is started, so that it runs while the writer goes
  // on and the flush waits only for the tail.
  static constexpr uint32_t kWritebackStep = 8u << 20;
  // Puts every change on the disk, whether stored through the view or written through the file, and waits for
  // it; true when it is there.
  bool Flush();

  uint8_t* Data() const { return m_region.Data(); }
  uint32_t Size() const { return m_size; }
  bool IsMapped() const { return m_region.IsMapped(); }
  const std::u16string& Name() const { return m_name; }
  // "JexMappedFile" and the decimal id of the thread that constructed the object.
  const std::string& MappingName() const { return m_mappingName; }

 private:
  std::u16string m_name;
  uint32_t m_size = 0;
  platform::UniqueFile m_file;
  platform::MappedRegion m_region;
  std::string m_mappingName;
  std::string m_folder;
  bool m_useDataDirectory;
  uint32_t m_openTries = kDefaultOpenTries;
  uint32_t m_retryDelayMs = kDefaultRetryDelayMs;
  // The span written through the file since its writeback was last started, and how many bytes went there.
  uint64_t m_pendingLow = UINT64_MAX;
  uint64_t m_pendingHigh = 0;
  uint64_t m_pendingBytes = 0;
};
