// Method tables: one description per interface method, read by proxies, stubs, Invoke and GetIDsOfNames.
// A description holds the DISPID, the name, the help string and the wire type and direction of each parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/com/unknown.h"

namespace platform {

class ComChannel;
class WireReader;
class WireWriter;

// What a parameter is on the wire: OLE_HANDLE and ULONG u32, LONG i32, BYTE u8, FLOAT the float's bits,
// LONGLONG i64, BSTR a null flag and UTF-16 units. BYTE_REF is a BYTE* parameter that carries one byte, never
// an address.
enum class WireType : uint8_t { OLE_HANDLE, ULONG, LONG, BYTE, FLOAT, LONGLONG, BSTR, BYTE_REF };

// Out parameters are [out, retval] and come last.
enum class ParamDir : uint8_t { In, Out };

// Marks the methods whose first parameter is a window handle that the caller hands to the server
// (BindWindow) or takes back (UnbindWindow): the server's posts to a bound window travel back on the caller's
// connection.
enum class BindMark : uint8_t { None, BindWindow, UnbindWindow };

struct ParamInfo {
  ParamDir dir;
  WireType type;
  std::string_view name;
};

// Decodes the in arguments, runs the method on the interface pointer and encodes its result and out values.
// Answers the method's HRESULT, or DISP_E_BADPARAMCOUNT when the arguments do not decode exactly (then nothing
// runs and nothing is encoded).
using StubFn = HRESULT (*)(void* object, WireReader& in, WireWriter& out);
// Converts the automation arguments, runs the method and puts its out value into result. The argument count
// has been checked by the caller.
using InvokeFn = HRESULT (*)(void* object, DISPPARAMS* params, VARIANT* result, uint32_t* argError);

struct MethodInfo {
  DISPID dispid;
  std::string_view name;
  std::string_view help;
  BindMark mark;
  const ParamInfo* params;
  uint32_t paramCount;
  StubFn stub;
  InvokeFn invoke;
};

// A new proxy for the interface over the channel, with one reference; null when out of memory.
using ProxyFactory = IUnknown* (*)(std::shared_ptr<ComChannel> channel);

// Methods sorted by DISPID.
struct InterfaceDesc {
  IID iid;
  std::string_view name;
  const MethodInfo* methods;
  size_t methodCount;
  ProxyFactory makeProxy;
};

const MethodInfo* FindMethod(const InterfaceDesc& desc, DISPID dispid);

// GetIDsOfNames over the table: names[0] is a method name, compared without regard to (ASCII) case; further
// names are that method's parameter names and get their positions. Unknown names get DISPID -1 and the result
// DISP_E_UNKNOWNNAME.
HRESULT DispatchGetIDsOfNames(const InterfaceDesc& desc, const char16_t* const* names, uint32_t count, DISPID* ids);
// Invoke over the table: DISP_E_MEMBERNOTFOUND for an unknown DISPID, DISP_E_NONAMEDARGS for named arguments,
// DISP_E_BADPARAMCOUNT unless every in parameter has one argument, DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW (with
// argError) for an argument that does not convert.
HRESULT DispatchInvoke(const InterfaceDesc& desc, void* object, DISPID dispid, uint16_t flags, DISPPARAMS* params,
                       VARIANT* result, uint32_t* argError);

// Interfaces the layer can marshal, by IID. Each program lists its interfaces once at start, before it creates
// or serves objects; a second listing of an IID replaces the first. The descriptions must outlive their use.
void CoRegisterInterface(const InterfaceDesc& desc);
const InterfaceDesc* FindInterface(REFIID iid);

}  // namespace platform
