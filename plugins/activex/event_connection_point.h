// The control's one connection point: sinks of _IQelJEXControlEvents advise and unadvise by cookie, and events
// are fired to every sink in advise order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "interfaces/ole_control.h"

namespace activex {

class EventConnectionPoint final : public platform::IConnectionPoint {
 public:
  // owner: the control, whose reference count this object shares (it lives exactly as long as the control).
  EventConnectionPoint(platform::IConnectionPointContainer& owner, const platform::IID& events);
  ~EventConnectionPoint();
  EventConnectionPoint(const EventConnectionPoint&) = delete;
  EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  platform::HRESULT GetConnectionInterface(platform::IID* iid) override;
  platform::HRESULT GetConnectionPointContainer(platform::IConnectionPointContainer** container) override;
  // The sink must answer the events' interface or IDispatch; its IDispatch is kept. Cookies start at 1 and are
  // never reused within one control.
  platform::HRESULT Advise(platform::IUnknown* sink, uint32_t* cookie) override;
  platform::HRESULT Unadvise(uint32_t cookie) override;
  platform::HRESULT EnumConnections(platform::IEnumConnections** enumerator) override;

  // Calls every sink's Invoke with the event's DISPID, the method flag, the user-default locale and args (given
  // first argument first; handed over last first, as dispatch parameters go). The sinks' results are ignored.
  // Sinks are taken from a copy of the list, each held by a reference for the whole round, so a sink that
  // unadvises itself or another during the event neither frees what is being called nor shifts the list.
  void Fire(platform::DISPID dispid, std::vector<platform::VARIANT>& args);
  size_t SinkCount() const;

 private:
  platform::IConnectionPointContainer& m_owner;
  platform::IID m_events;
  // Unadvised sinks leave an empty slot, so cookies keep naming their own slot.
  std::vector<std::pair<uint32_t, platform::IDispatch*>> m_sinks;
  uint32_t m_nextCookie = 1;
};

}  // namespace activex
