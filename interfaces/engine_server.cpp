// The expansions of IJEXEngineServer's rows: parameter lists, the method table, the proxy and Invoke.
#include "interfaces/engine_server.h"

#include <iterator>
#include <new>

using platform::HRESULT;

namespace {

// Stays defined until the #undef below the proxy, so that each expansion of the rows in this
// namespace belongs to the same interface.
#define COM_INTERFACE IJEXEngineServer
JEX_ENGINE_SERVER_METHODS(COM_PARAMS_ROW)
const platform::MethodInfo kMethods[] = {JEX_ENGINE_SERVER_METHODS(COM_METHOD_INFO_ROW)};

// The client's stand-in for the engine object: every method is one call over the connection, which closes
// with the last Release.
class EngineServerProxy final : public JEXEngineServerDispatch {
 public:
  explicit EngineServerProxy(std::shared_ptr<platform::ComChannel> channel) : m_channel(std::move(channel)) {}

  HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    // The three ids share one pointer, which keeps COM's identity rule: asking any reference for
    // IUnknown gives the same address.
    if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID_IJEXEngineServer) {
      *object = static_cast<IJEXEngineServer*>(this);
      // The caller owns this reference and has to Release it.
      AddRef();
      return platform::S_OK;
    }
    *object = nullptr;
    // The out pointer is nulled first, so a refused caller never holds a stale one.
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override {
    // Keeps the count in a local, since m_refs is gone after delete this; the return touches no
    // member.
    const uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
  }

  // One override per row; Invoke on a proxy ends up in these too, through the virtual call.
  JEX_ENGINE_SERVER_METHODS(COM_PROXY_METHOD_ROW)

 private:
  // Private, so only Release can end the proxy. Close is explicit because other holders of the
  // shared_ptr could keep the channel alive.
  ~EngineServerProxy() { m_channel->Close(); }

  platform::RefCount m_refs;
  std::shared_ptr<platform::ComChannel> m_channel;
};

#undef COM_INTERFACE

platform::IUnknown* MakeEngineServerProxy(std::shared_ptr<platform::ComChannel> channel) {
  // Out of memory yields null instead of an exception, which must not cross a COM boundary.
  return new (std::nothrow) EngineServerProxy(std::move(channel));
}

// Ties the id, the method table and the proxy factory together; lookups by name and by DISPID both
// read it.
const platform::InterfaceDesc kEngineServerInterface{
    IID_IJEXEngineServer, "IJEXEngineServer", kMethods, std::size(kMethods), &MakeEngineServerProxy};

}  // namespace

const platform::InterfaceDesc& EngineServerInterface() { return kEngineServerInterface; }

HRESULT JEXEngineServerDispatch::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return platform::E_POINTER;
  *count = 0;
  return platform::S_OK;
}

// The engine serves no type information.
HRESULT JEXEngineServerDispatch::GetTypeInfo(uint32_t, platform::LCID, platform::ITypeInfo** info) {
  if (info == nullptr) return platform::E_POINTER;
  *info = nullptr;
  return platform::DISP_E_BADINDEX;
}

HRESULT JEXEngineServerDispatch::GetIDsOfNames(platform::REFIID, const char16_t* const* names, uint32_t count,
                                               platform::LCID, platform::DISPID* ids) {
  return platform::DispatchGetIDsOfNames(kEngineServerInterface, names, count, ids);
}

HRESULT JEXEngineServerDispatch::Invoke(platform::DISPID id, platform::REFIID, platform::LCID, uint16_t flags,
                                        platform::DISPPARAMS* params, platform::VARIANT* result, void*,
                                        uint32_t* argError) {
  // Passes this as the interface the rows declare; the virtual call then reaches the engine object
  // or the proxy.
  return platform::DispatchInvoke(kEngineServerInterface, static_cast<IJEXEngineServer*>(this), id, flags, params,
                                  result, argError);
}

// Only fills in the record; nothing is written to the registry here.
platform::ClassRegistration EngineServerRegistration(const std::string& serverPath) {
  platform::ClassRegistration r;
  r.clsid = CLSID_JEXEngineServer;
  r.className = "JEXEngineServer Class";
  r.progId = kEngineServerProgId;
  r.versionIndependentProgId = kEngineServerVersionIndependentProgId;
  r.localServerPath = serverPath;
  r.appId = APPID_JEXEngineServer;
  r.appIdName = "JEXEngineServer";
  r.executableName = "JEXEngineServer.EXE";
  r.typeLib = LIBID_JEXEngineServerLib;
  r.typeLibHelp = "JEXEngineServer 1.0 Type Library";
  r.interfaces = {{IID_IJEXEngineServer, "IJEXEngineServer"}};
  return r;
}
