// IUnknown, IDispatch and IClassFactory shapes, the reference-count helper and a small owning pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace platform {

using DISPID = int32_t;
using LCID = uint32_t;

constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;  // objects end through Release
};

// Arguments of Invoke, last argument first as automation passes them.
struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;

class ITypeInfo;

// Late binding by name and DISPID; an object that serves type information answers it through GetTypeInfo.
class IDispatch : public IUnknown {
 public:
  // 1 when the object serves type information, else 0.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // DISP_E_BADINDEX when the object serves none.
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, const char16_t* const* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  // [out, retval] answers land in result; argError names the offending argument (its index in rgvarg).
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                         void* exceptionInfo, uint32_t* argError) = 0;

 protected:
  ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Atomic reference count for objects that delete themselves at zero.
class RefCount {
 public:
  uint32_t Add() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count after the release; the caller deletes the object when it is 0.
  uint32_t Drop() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  uint32_t Value() const { return m_count.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> m_count{1};
};

// Holds one reference; Release on reset or destruction.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  // Takes over a reference the caller already owns.
  static ComPtr Attach(T* ptr) {
    ComPtr result;
    result.m_ptr = ptr;
    return result;
  }
  void Reset() {
    if (m_ptr) std::exchange(m_ptr, nullptr)->Release();
  }
  T* Detach() { return std::exchange(m_ptr, nullptr); }
  T* Get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // For out parameters: releases what is held and hands out the slot.
  T** Put() {
    Reset();
    return &m_ptr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

 private:
  T* m_ptr = nullptr;
};

}  // namespace platform
