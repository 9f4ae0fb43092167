// ChargeBook: the items charged to each holder of a ShareLedger, oldest first, so that a holder's oldest can give way.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

// `Ref` names one item where it is kept (its record and key). The book has no lock of its own: its user keeps it
// under the lock of the records it names.
template <typename Ref>
class ChargeBook {
 public:
  using Items = std::map<uint64_t, Ref>;  // by age: the order an item was charged in

  // The item is charged to the holder from now on; the answer is its age, which names it to Remove.
  uint64_t Add(uint64_t holder, Ref ref) {
    const uint64_t age = ++m_last;
    m_holders[holder].emplace(age, std::move(ref));
    return age;
  }
  void Remove(uint64_t holder, uint64_t age) {
    const auto found = m_holders.find(holder);
    if (found == m_holders.end()) return;
    found->second.erase(age);
    if (found->second.empty()) m_holders.erase(found);
  }
  // The holder's items, taken out of the book (a holder that went hands them to another, each keeping its age).
  Items TakeAll(uint64_t holder) {
    Items items;
    const auto found = m_holders.find(holder);
    if (found == m_holders.end()) return items;
    items = std::move(found->second);
    m_holders.erase(found);
    return items;
  }
  // An item moves to `holder` with its age.
  void Put(uint64_t holder, uint64_t age, Ref ref) { m_holders[holder].emplace(age, std::move(ref)); }
  // The holder's oldest item, or null.
  const std::pair<const uint64_t, Ref>* Oldest(uint64_t holder) const {
    const auto found = m_holders.find(holder);
    return found == m_holders.end() || found->second.empty() ? nullptr : &*found->second.begin();
  }
  size_t Count(uint64_t holder) const {
    const auto found = m_holders.find(holder);
    return found == m_holders.end() ? 0 : found->second.size();
  }

 private:
  std::map<uint64_t, Items> m_holders;
  uint64_t m_last = 0;
};
