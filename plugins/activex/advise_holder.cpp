// The advise holder: sinks by connection number, told in advising order from a held copy of the list.
#include "plugins/activex/advise_holder.h"

#include "plugins/activex/enumerator.h"

namespace activex {

using platform::HRESULT;

HRESULT AdviseHolder::Advise(platform::IAdviseSink* sink, uint32_t* connection, const platform::FORMATETC& format,
                             uint32_t flags) {
  if (connection != nullptr) *connection = 0;
  if (sink == nullptr || connection == nullptr) return platform::E_INVALIDARG;
  platform::STATDATA link;
  link.formatetc = format;
  link.advf = flags;
  link.pAdvSink = sink;
  link.dwConnection = m_next++;
  if (m_next == 0) m_next = 1;
  sink->AddRef();
  m_links.push_back(link);
  *connection = link.dwConnection;
  return platform::S_OK;
}

HRESULT AdviseHolder::Unadvise(uint32_t connection) {
  for (auto link = m_links.begin(); link != m_links.end(); ++link) {
    if (link->dwConnection != connection) continue;
    platform::IAdviseSink* sink = link->pAdvSink;
    m_links.erase(link);
    sink->Release();
    return platform::S_OK;
  }
  return platform::OLE_E_NOCONNECTION;
}

HRESULT AdviseHolder::Enumerate(platform::IEnumSTATDATA** enumerator) const {
  return MakeEnumerator(m_links, platform::IID_IEnumSTATDATA, enumerator);
}

template <typename F>
void AdviseHolder::Tell(F tell) {
  // A sink may unadvise (or advise) while it is told: the ones held now are told, each kept alive meanwhile.
  std::vector<platform::IAdviseSink*> sinks;
  for (const platform::STATDATA& link : m_links) {
    link.pAdvSink->AddRef();
    sinks.push_back(link.pAdvSink);
  }
  for (platform::IAdviseSink* sink : sinks) {
    tell(sink);
    sink->Release();
  }
}

void AdviseHolder::SendOnSave() {
  Tell([](platform::IAdviseSink* sink) { sink->OnSave(); });
}

void AdviseHolder::SendOnClose() {
  Tell([](platform::IAdviseSink* sink) { sink->OnClose(); });
}

void AdviseHolder::SendOnViewChange(uint32_t aspect) {
  Tell([aspect](platform::IAdviseSink* sink) { sink->OnViewChange(aspect, -1); });
}

void AdviseHolder::Clear() {
  std::vector<platform::STATDATA> links;
  links.swap(m_links);
  for (platform::STATDATA& link : links) link.pAdvSink->Release();
}

}  // namespace activex
