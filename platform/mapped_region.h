// Shared read/write mappings of open files, reserving real disk blocks for them, and early writeback.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform {

// Gives the first size bytes of the file real disk blocks, extending the file when it is shorter (it never
// shrinks). 0 on success, else the system error number (ENOSPC when the disk is full). Pages of a mapping that
// lie over reserved blocks can always be written back, so a full disk shows here and never as a fault on a
// store into the mapping.
int FileReserve(FileHandle file, uint64_t size);

// Starts writing the changed pages of the range to the disk and returns without waiting for them; a later data
// sync then waits only for what is still under way. 0 on success, else the system error number.
int FileStartWriteback(FileHandle file, uint64_t offset, uint64_t size);

// Test hook: while set, FileReserve asks it first and fails with the error number it answers, unless that is 0.
using FileReserveFaultHook = int (*)(FileHandle file, uint64_t size);
void SetFileReserveFaultHook(FileReserveFaultHook hook);

// One shared, readable and writable mapping of the start of a file; stores reach the file.
class MappedRegion {
 public:
  MappedRegion() = default;
  ~MappedRegion();  // unmaps
  MappedRegion(MappedRegion&& other) noexcept;
  MappedRegion& operator=(MappedRegion&& other) noexcept;
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  // Maps the first size bytes of the file, replacing any mapping held. The file must already be that long
  // (FileReserve): bytes past its end cannot be touched. 0 on success, else the system error number; the region
  // is then empty. The handle may be closed while the mapping lives.
  int Map(FileHandle file, uint64_t size);
  // Unmaps; does nothing when empty.
  void Unmap();
  // Writes the changed pages to the file and waits for the disk. 0 on success, else the system error number.
  int Flush();

  uint8_t* Data() const { return m_data; }
  uint64_t Size() const { return m_size; }
  bool IsMapped() const { return m_data != nullptr; }

 private:
  uint8_t* m_data = nullptr;
  uint64_t m_size = 0;
};

// The system's text for an error number of the calls above.
std::string MappingErrorText(int error);

}  // namespace platform
