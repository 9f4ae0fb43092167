// Advising, unadvising and firing on the control's connection point.
#include "plugins/activex/event_connection_point.h"

#include <algorithm>

#include "plugins/activex/enumerator.h"

namespace activex {

using platform::HRESULT;

// The owner is held by plain reference and not counted: the control contains this object, and a
// counted reference back to it would keep the control alive for good.
EventConnectionPoint::EventConnectionPoint(platform::IConnectionPointContainer& owner, const platform::IID& events)
    : m_owner(owner), m_events(events) {}

EventConnectionPoint::~EventConnectionPoint() {
  for (auto& slot : m_sinks) {
    if (slot.second != nullptr) std::exchange(slot.second, nullptr)->Release();
  }
}

HRESULT EventConnectionPoint::QueryInterface(platform::REFIID iid, void** object) {
  if (object == nullptr) return platform::E_POINTER;
  // Only these two interfaces are answered here; the container is reached through
  // GetConnectionPointContainer.
  if (iid == platform::IID_IUnknown || iid == platform::IID_IConnectionPoint) {
    *object = static_cast<platform::IConnectionPoint*>(this);
    AddRef();
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

// The count is the owner's, so a client that holds only the connection point keeps the whole
// control alive.
uint32_t EventConnectionPoint::AddRef() { return m_owner.AddRef(); }
uint32_t EventConnectionPoint::Release() { return m_owner.Release(); }

HRESULT EventConnectionPoint::GetConnectionInterface(platform::IID* iid) {
  if (iid == nullptr) return platform::E_POINTER;
  *iid = m_events;
  return platform::S_OK;
}

HRESULT EventConnectionPoint::GetConnectionPointContainer(platform::IConnectionPointContainer** container) {
  if (container == nullptr) return platform::E_POINTER;
  *container = &m_owner;
  m_owner.AddRef();
  return platform::S_OK;
}

HRESULT EventConnectionPoint::Advise(platform::IUnknown* sink, uint32_t* cookie) {
  if (cookie == nullptr) return platform::E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return platform::E_POINTER;
  platform::IDispatch* dispatch = nullptr;
  // The event interface is tried first and plain IDispatch second, as Fire needs nothing beyond
  // Invoke. The reference the successful query returns is the one the slot keeps until Unadvise or
  // the destructor.
  if (platform::FAILED(sink->QueryInterface(m_events, reinterpret_cast<void**>(&dispatch))) &&
      platform::FAILED(sink->QueryInterface(platform::IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
    return platform::CONNECT_E_CANNOTCONNECT;
  }
  if (dispatch == nullptr) return platform::CONNECT_E_CANNOTCONNECT;
  // Slots emptied by Unadvise are filled again before the list grows, but cookies are not reused
  // with them. If sinks A and B have cookies 5 and 6 and A leaves, a new sink C takes the first
  // slot with cookie 7 and is then called before B.
  auto empty = std::find_if(m_sinks.begin(), m_sinks.end(), [](const auto& slot) { return slot.second == nullptr; });
  const uint32_t given = m_nextCookie++;
  if (empty != m_sinks.end()) {
    *empty = {given, dispatch};
  } else {
    m_sinks.emplace_back(given, dispatch);
  }
  *cookie = given;
  return platform::S_OK;
}

HRESULT EventConnectionPoint::Unadvise(uint32_t cookie) {
  for (auto& slot : m_sinks) {
    if (slot.first == cookie && slot.second != nullptr) {
      slot.first = 0;
      // The slot is cleared before the release, so a sink that calls back into this object while
      // it goes finds the slot already empty.
      std::exchange(slot.second, nullptr)->Release();
      return platform::S_OK;
    }
  }
  return platform::CONNECT_E_NOCONNECTION;
}

// The sinks advised now, in their slots' order, each with its cookie.
HRESULT EventConnectionPoint::EnumConnections(platform::IEnumConnections** enumerator) {
  std::vector<platform::CONNECTDATA> connections;
  for (const auto& slot : m_sinks) {
    // These pointers are borrowed; the enumerator adds its own references when it takes the list.
    if (slot.second != nullptr) connections.push_back(platform::CONNECTDATA{slot.second, slot.first});
  }
  return MakeEnumerator(std::move(connections), platform::IID_IEnumConnections, enumerator);
}

void EventConnectionPoint::Fire(platform::DISPID dispid, std::vector<platform::VARIANT>& args) {
  // The round is a counted copy of the sinks, because a handler may advise or unadvise while it
  // runs. A sink removed during the round is still called in it, and one added waits for the next
  // event.
  std::vector<platform::ComPtr<platform::IDispatch>> round;
  round.reserve(m_sinks.size());
  for (const auto& slot : m_sinks) {
    if (slot.second == nullptr) continue;
    slot.second->AddRef();
    round.push_back(platform::ComPtr<platform::IDispatch>::Attach(slot.second));
  }
  if (round.empty()) return;
  // IDispatch expects the arguments last to first: an event with (a, b, c) is passed as c, b, a.
  std::vector<platform::VARIANT> reversed(args.rbegin(), args.rend());
  for (const auto& sink : round) {
    platform::DISPPARAMS params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<uint32_t>(reversed.size());
    platform::VARIANT result;
    // The return code is ignored, so a sink that fails does not keep the event from those after
    // it.
    sink->Invoke(dispid, platform::GUID_NULL, platform::LOCALE_USER_DEFAULT, platform::DISPATCH_METHOD, &params,
                 &result, nullptr, nullptr);
    // A handler may return a string or an object, which has to be freed after each call.
    platform::VariantClear(&result);
  }
}

// Emptied slots stay in the list, so its size alone would count too many.
size_t EventConnectionPoint::SinkCount() const {
  return static_cast<size_t>(
      std::count_if(m_sinks.begin(), m_sinks.end(), [](const auto& slot) { return slot.second != nullptr; }));
}

}  // namespace activex
