// SharedField: a field written by one thread and read by another without a lock, copyable with its record.
#pragma once

#include <atomic>

// Render window and viewport fields are set by the client's calls while the frame loop reads them; each is one
// value of at most 32 bits, so an atomic with relaxed order is all they need. Records holding them are copied by
// value, which std::atomic alone does not allow.
template <typename T>
class SharedField {
 public:
  SharedField(T value = T()) : m_value(value) {}
  SharedField(const SharedField& other) : m_value(other.Get()) {}
  SharedField& operator=(const SharedField& other) {
    Set(other.Get());
    return *this;
  }
  SharedField& operator=(T value) {
    Set(value);
    return *this;
  }
  operator T() const { return Get(); }

  T Get() const { return m_value.load(std::memory_order_relaxed); }
  void Set(T value) { m_value.store(value, std::memory_order_relaxed); }
  // Bit operations for flag words.
  void SetBits(T bits) { m_value.fetch_or(bits, std::memory_order_relaxed); }
  void ClearBits(T bits) { m_value.fetch_and(static_cast<T>(~bits), std::memory_order_relaxed); }
  bool Has(T bits) const { return (Get() & bits) != 0; }

 private:
  std::atomic<T> m_value;
};
