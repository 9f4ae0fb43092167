// The control's enumerators (advise connections, verbs, formats, connection points and connections): a fixed list
// taken when the enumerator is made, shared with its clones, each with its own place in it.
#pragma once

#include <memory>
#include <vector>

#include "interfaces/ole_control.h"
#include "interfaces/ole_data.h"

namespace activex {

// What holding an item in the list, letting it go and handing out a copy mean for each kind.
inline void HoldItem(platform::STATDATA& item) {
  if (item.pAdvSink != nullptr) item.pAdvSink->AddRef();
}
inline void DropItem(platform::STATDATA& item) {
  if (item.pAdvSink != nullptr) item.pAdvSink->Release();
}
inline bool HandOutItem(const platform::STATDATA& item, platform::STATDATA* out) {
  *out = item;
  HoldItem(*out);
  return true;
}

inline void HoldItem(platform::CONNECTDATA& item) {
  if (item.pUnk != nullptr) item.pUnk->AddRef();
}
inline void DropItem(platform::CONNECTDATA& item) {
  if (item.pUnk != nullptr) item.pUnk->Release();
}
inline bool HandOutItem(const platform::CONNECTDATA& item, platform::CONNECTDATA* out) {
  *out = item;
  HoldItem(*out);
  return true;
}

inline void HoldItem(platform::IConnectionPoint*& item) {
  if (item != nullptr) item->AddRef();
}
inline void DropItem(platform::IConnectionPoint*& item) {
  if (item != nullptr) item->Release();
}
inline bool HandOutItem(platform::IConnectionPoint* const& item, platform::IConnectionPoint** out) {
  *out = item;
  if (item != nullptr) item->AddRef();
  return true;
}

// Verb names in the list are the control's own constant texts; the receiver gets a copy in task memory.
inline void HoldItem(platform::OLEVERB&) {}
inline void DropItem(platform::OLEVERB&) {}
inline bool HandOutItem(const platform::OLEVERB& item, platform::OLEVERB* out) {
  *out = item;
  if (item.lpszVerbName == nullptr) return true;
  out->lpszVerbName = platform::CoTaskMemString(item.lpszVerbName);
  return out->lpszVerbName != nullptr;
}

inline void HoldItem(platform::FORMATETC&) {}
inline void DropItem(platform::FORMATETC&) {}
inline bool HandOutItem(const platform::FORMATETC& item, platform::FORMATETC* out) {
  *out = item;
  return true;
}

template <typename T>
class ListEnumerator final : public platform::IEnum<T> {
 public:
  // A new enumerator (one reference, the caller's) over the items; each item is held while the list lives.
  static platform::IEnum<T>* Make(std::vector<T> items, const platform::IID& iid) {
    auto list = std::shared_ptr<std::vector<T>>(new std::vector<T>(std::move(items)), [](std::vector<T>* held) {
      for (T& item : *held) DropItem(item);
      delete held;
    });
    for (T& item : *list) HoldItem(item);
    return new ListEnumerator(std::move(list), iid, 0);
  }

  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (iid != platform::IID_IUnknown && iid != m_iid) return platform::E_NOINTERFACE;
    *object = static_cast<platform::IEnum<T>*>(this);
    AddRef();
    return platform::S_OK;
  }
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override {
    const uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
  }

  platform::HRESULT Next(uint32_t count, T* items, uint32_t* fetched) override {
    if (items == nullptr || (fetched == nullptr && count != 1)) return platform::E_POINTER;
    uint32_t given = 0;
    while (given < count && m_place < m_list->size()) {
      if (!HandOutItem((*m_list)[m_place], &items[given])) break;
      ++given;
      ++m_place;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? platform::S_OK : platform::S_FALSE;
  }
  platform::HRESULT Skip(uint32_t count) override {
    const size_t left = m_list->size() - m_place;
    m_place += std::min<size_t>(count, left);
    return count <= left ? platform::S_OK : platform::S_FALSE;
  }
  platform::HRESULT Reset() override {
    m_place = 0;
    return platform::S_OK;
  }
  platform::HRESULT Clone(platform::IEnum<T>** copy) override {
    if (copy == nullptr) return platform::E_POINTER;
    *copy = new ListEnumerator(m_list, m_iid, m_place);
    return platform::S_OK;
  }

 private:
  ListEnumerator(std::shared_ptr<std::vector<T>> list, const platform::IID& iid, size_t place)
      : m_list(std::move(list)), m_iid(iid), m_place(place) {}
  ~ListEnumerator() = default;

  platform::RefCount m_refs;
  std::shared_ptr<std::vector<T>> m_list;
  platform::IID m_iid;
  size_t m_place;
};

// Makes the enumerator into out; E_POINTER for a null out.
template <typename T>
platform::HRESULT MakeEnumerator(std::vector<T> items, const platform::IID& iid, platform::IEnum<T>** out) {
  if (out == nullptr) return platform::E_POINTER;
  *out = ListEnumerator<T>::Make(std::move(items), iid);
  return platform::S_OK;
}

}  // namespace activex
