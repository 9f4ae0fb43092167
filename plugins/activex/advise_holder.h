// An advise holder: the sinks a container advised on the control (its object, its data), each held by a
// reference under a connection number, told of saves, closes and view changes, and listed by an enumerator.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/ole_data.h"

namespace activex {

class AdviseHolder {
 public:
  AdviseHolder() = default;
  ~AdviseHolder() { Clear(); }
  AdviseHolder(const AdviseHolder&) = delete;
  AdviseHolder& operator=(const AdviseHolder&) = delete;

  // Holds the sink under a new connection number (never 0), with the format and flags of a data advise.
  platform::HRESULT Advise(platform::IAdviseSink* sink, uint32_t* connection,
                           const platform::FORMATETC& format = {}, uint32_t flags = 0);
  // OLE_E_NOCONNECTION for a number that is not held.
  platform::HRESULT Unadvise(uint32_t connection);
  platform::HRESULT Enumerate(platform::IEnumSTATDATA** enumerator) const;
  // Each sink told in the order of advising; a sink may unadvise from inside.
  void SendOnSave();
  void SendOnClose();
  void SendOnViewChange(uint32_t aspect);
  // Lets every sink go.
  void Clear();
  size_t Count() const { return m_links.size(); }

 private:
  template <typename F>
  void Tell(F tell);

  std::vector<platform::STATDATA> m_links;
  uint32_t m_next = 1;
};

}  // namespace activex
