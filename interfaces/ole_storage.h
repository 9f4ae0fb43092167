// Streams and storages, as a container hands them to an object that saves itself: byte streams with a seek
// position, and storages that hold named streams. Declared from what the control and our test container use.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace platform {

constexpr IID IID_ISequentialStream{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IStorage{0x0000000B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr HRESULT STG_E_FILENOTFOUND = MakeHresult(0x80030002u);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHresult(0x80030005u);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009u);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070u);
constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001Eu);
constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001Du);
constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHresult(0x80030050u);
constexpr HRESULT STG_E_OLDFORMAT = MakeHresult(0x80030104u);
constexpr HRESULT STG_E_INVALIDHEADER = MakeHresult(0x800300FBu);
constexpr HRESULT STG_E_REVERTED = MakeHresult(0x80030102u);
// Load or InitNew on an object that already has its state.
constexpr HRESULT CO_E_ALREADYINITIALIZED = MakeHresult(0x800401F1u);

// Access modes of CreateStream and OpenStream.
constexpr uint32_t STGM_READ = 0x0;
constexpr uint32_t STGM_WRITE = 0x1;
constexpr uint32_t STGM_READWRITE = 0x2;
constexpr uint32_t STGM_SHARE_EXCLUSIVE = 0x10;
constexpr uint32_t STGM_CREATE = 0x1000;
// Seek origins.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

class ISequentialStream : public IUnknown {
 public:
  // Reads up to size bytes; done (may be null) gets how many. Fewer than asked at the end is still S_OK.
  virtual HRESULT Read(void* buffer, uint32_t size, uint32_t* done) = 0;
  virtual HRESULT Write(const void* buffer, uint32_t size, uint32_t* done) = 0;

 protected:
  ~ISequentialStream() = default;
};

// A stream; the statistics, locking and cloning members travel as opaque pointers, as neither side reads them.
class IStream : public ISequentialStream {
 public:
  virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* position) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream* target, uint64_t size, uint64_t* read, uint64_t* written) = 0;
  virtual HRESULT Commit(uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(uint64_t offset, uint64_t size, uint32_t type) = 0;
  virtual HRESULT UnlockRegion(uint64_t offset, uint64_t size, uint32_t type) = 0;
  virtual HRESULT Stat(void* statistics, uint32_t flags) = 0;
  virtual HRESULT Clone(IStream** copy) = 0;

 protected:
  ~IStream() = default;
};

// A storage: named streams and sub-storages. Element enumeration and times travel as opaque pointers.
class IStorage : public IUnknown {
 public:
  virtual HRESULT CreateStream(const char16_t* name, uint32_t mode, uint32_t reserved1, uint32_t reserved2,
                               IStream** stream) = 0;
  virtual HRESULT OpenStream(const char16_t* name, void* reserved1, uint32_t mode, uint32_t reserved2,
                             IStream** stream) = 0;
  virtual HRESULT CreateStorage(const char16_t* name, uint32_t mode, uint32_t reserved1, uint32_t reserved2,
                                IStorage** storage) = 0;
  virtual HRESULT OpenStorage(const char16_t* name, IStorage* priority, uint32_t mode, void* exclude,
                              uint32_t reserved, IStorage** storage) = 0;
  virtual HRESULT CopyTo(uint32_t excludeCount, const IID* exclude, void* names, IStorage* target) = 0;
  virtual HRESULT MoveElementTo(const char16_t* name, IStorage* target, const char16_t* newName, uint32_t flags) = 0;
  virtual HRESULT Commit(uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(uint32_t reserved1, void* reserved2, uint32_t reserved3, void** enumerator) = 0;
  virtual HRESULT DestroyElement(const char16_t* name) = 0;
  virtual HRESULT RenameElement(const char16_t* oldName, const char16_t* newName) = 0;
  virtual HRESULT SetElementTimes(const char16_t* name, const void* created, const void* accessed,
                                  const void* modified) = 0;
  virtual HRESULT SetClass(REFIID clsid) = 0;
  virtual HRESULT SetStateBits(uint32_t bits, uint32_t mask) = 0;
  virtual HRESULT Stat(void* statistics, uint32_t flags) = 0;

 protected:
  ~IStorage() = default;
};

}  // namespace platform
