// Parameter descriptors and the proxy, stub and Invoke call templates that a method table is built from.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/com/channel.h"
#include "platform/com/method_table.h"
#include "platform/com/variant.h"
#include "platform/com/wire.h"

namespace platform {

// Turns typed method calls into wire bytes and back, and automation argument arrays into typed
// calls. WireTraits ties a wire type to its C++ value, its VARIANT tag and its read, write and
// free steps; In and Out add the direction, so a method's parameter list can be folded over in
// declaration order. ProxyCall writes the in arguments, StubCall reads them in the same order,
// runs the method and writes the HRESULT, a flag byte and the outs, which ProxyCall reads back.
// InvokeCall reaches the same method from a VARIANT array without the wire.
template <WireType W>
struct WireTraits;

template <>
struct WireTraits<WireType::ULONG> {
  using Value = uint32_t;
  // The conversion target for ArgFromVariant and the tag Out::ToResult sets, so it must name the
  // same VARIANT member that FromVariant and ToVariant touch.
  static constexpr VARTYPE kVt = VT_UI4;
  static void Put(WireWriter& w, Value v) { w.PutU32(v); }
  static bool Get(WireReader& r, Value& v) { return r.GetU32(v); }
  static Value FromVariant(const VARIANT& v) { return v.ulVal; }
  static void ToVariant(Value v, VARIANT& out) { out.ulVal = v; }
  // A number owns nothing; the empty step lets the cleanup folds treat every parameter alike.
  static void Free(Value&) {}
};
// Handles travel and convert exactly as ULONG does, VT_UI4 included.
template <>
struct WireTraits<WireType::OLE_HANDLE> : WireTraits<WireType::ULONG> {};
template <>
struct WireTraits<WireType::LONG> {
  using Value = int32_t;
  static constexpr VARTYPE kVt = VT_I4;
  static void Put(WireWriter& w, Value v) { w.PutI32(v); }
  static bool Get(WireReader& r, Value& v) { return r.GetI32(v); }
  static Value FromVariant(const VARIANT& v) { return v.lVal; }
  static void ToVariant(Value v, VARIANT& out) { out.lVal = v; }
  static void Free(Value&) {}
};
template <>
struct WireTraits<WireType::BYTE> {
  using Value = uint8_t;
  static constexpr VARTYPE kVt = VT_UI1;
  static void Put(WireWriter& w, Value v) { w.PutU8(v); }
  static bool Get(WireReader& r, Value& v) { return r.GetU8(v); }
  static Value FromVariant(const VARIANT& v) { return v.bVal; }
  static void ToVariant(Value v, VARIANT& out) { out.bVal = v; }
  static void Free(Value&) {}
};
template <>
struct WireTraits<WireType::FLOAT> {
  using Value = float;
  static constexpr VARTYPE kVt = VT_R4;
  static void Put(WireWriter& w, Value v) { w.PutF32(v); }
  static bool Get(WireReader& r, Value& v) { return r.GetF32(v); }
  static Value FromVariant(const VARIANT& v) { return v.fltVal; }
  static void ToVariant(Value v, VARIANT& out) { out.fltVal = v; }
  static void Free(Value&) {}
};
template <>
struct WireTraits<WireType::LONGLONG> {
  using Value = int64_t;
  static constexpr VARTYPE kVt = VT_I8;
  static void Put(WireWriter& w, Value v) { w.PutI64(v); }
  static bool Get(WireReader& r, Value& v) { return r.GetI64(v); }
  static Value FromVariant(const VARIANT& v) { return v.llVal; }
  static void ToVariant(Value v, VARIANT& out) { out.llVal = v; }
  static void Free(Value&) {}
};
template <>
struct WireTraits<WireType::BSTR> {
  using Value = ::platform::BSTR;
  static constexpr VARTYPE kVt = VT_BSTR;
  static void Put(WireWriter& w, Value v) { w.PutBstr(v); }
  static bool Get(WireReader& r, Value& v) { return r.GetBstr(v); }
  // Takes the string out of a converted temporary, which then owns nothing.
  static Value FromVariant(VARIANT& v) { return std::exchange(v.bstrVal, nullptr); }
  // Hands over the pointer without copying the string, so the caller must give up its own, as
  // Out::ToResult does by emptying the store.
  static void ToVariant(Value v, VARIANT& out) { out.bstrVal = v; }
  // The variable is nulled as its string is released, so a second Free of the same slot cannot
  // release that string again.
  static void Free(Value& v) { SysFreeString(std::exchange(v, nullptr)); }
};
// Describes the carried byte; the pointer side is in the In specialization for BYTE_REF.
template <>
struct WireTraits<WireType::BYTE_REF> : WireTraits<WireType::BYTE> {};

namespace marshal_detail {

// Converts argument index (declaration order) of an Invoke call into its value; rgvarg holds the last first.
template <WireType W>
HRESULT ArgFromVariant(DISPPARAMS* params, uint32_t& next, typename WireTraits<W>::Value& store, uint32_t* argError) {
  // With cArgs 3, successive calls read slots 2, 1 and 0. DispatchInvoke has already matched cArgs
  // to the number of In parameters, which keeps this unsigned subtraction from wrapping.
  const uint32_t slot = params->cArgs - 1 - next++;
  VARIANT converted;
  HRESULT hr = VariantChangeType(&converted, &params->rgvarg[slot], WireTraits<W>::kVt);
  if (FAILED(hr)) {
    // Reports the index within rgvarg, not the position in the declaration: the first of three
    // arguments is reported as 2.
    if (argError != nullptr) *argError = slot;
    return hr == DISP_E_BADVARTYPE ? DISP_E_TYPEMISMATCH : hr;
  }
  store = WireTraits<W>::FromVariant(converted);
  // Must follow FromVariant: a BSTR has by then been moved to store, and clearing first would
  // release the string the method is about to get.
  VariantClear(&converted);
  return S_OK;
}

}  // namespace marshal_detail

// An in parameter: passed by value (a BSTR stays the caller's).
template <WireType W>
struct In {
  using Traits = WireTraits<W>;
  using Arg = typename Traits::Value;
  using Store = typename Traits::Value;
  // The store still owns a BSTR passed this way and frees it after the call, so a method that
  // keeps the string must copy it.
  static Arg Pass(Store& s) { return s; }
  static void EncodeIn(WireWriter& w, Arg a) { Traits::Put(w, a); }
  static bool DecodeIn(WireReader& r, Store& s) { return Traits::Get(r, s); }
  static HRESULT FromInvoke(DISPPARAMS* p, uint32_t& next, Store& s, uint32_t* argError) {
    return marshal_detail::ArgFromVariant<W>(p, next, s, argError);
  }
  // This and the next four are the out steps, empty for an in parameter, so that the folds need
  // not tell directions apart.
  static bool NullOut(Arg) { return false; }
  static void ZeroOut(Arg) {}
  static bool DecodeOut(WireReader&, Arg) { return true; }
  static void EncodeOut(WireWriter&, Store&) {}
  static void ToResult(Store&, VARIANT*) {}
  static void Free(Store& s) { Traits::Free(s); }
};

// BYTE*: one byte travels; the stub hands the method the address of its own copy.
template <>
struct In<WireType::BYTE_REF> {
  using Arg = uint8_t*;
  using Store = uint8_t;
  // The method may write through this address, but the change stays in the stub's store, since
  // EncodeOut sends nothing back.
  static Arg Pass(Store& s) { return &s; }
  // A null pointer is sent as 0, so the server cannot tell it from a pointer to a zero byte.
  static void EncodeIn(WireWriter& w, Arg a) { w.PutU8(a != nullptr ? *a : 0); }
  static bool DecodeIn(WireReader& r, Store& s) { return r.GetU8(s); }
  static HRESULT FromInvoke(DISPPARAMS* p, uint32_t& next, Store& s, uint32_t* argError) {
    return marshal_detail::ArgFromVariant<WireType::BYTE>(p, next, s, argError);
  }
  static bool NullOut(Arg) { return false; }
  static void ZeroOut(Arg) {}
  static bool DecodeOut(WireReader&, Arg) { return true; }
  static void EncodeOut(WireWriter&, Store&) {}
  static void ToResult(Store&, VARIANT*) {}
  static void Free(Store&) {}
};

// An [out, retval] parameter: the callee writes it (a BSTR it allocates becomes the caller's). The stub starts
// it at zero (a null string), so a method that writes nothing answers zero.
template <WireType W>
struct Out {
  using Traits = WireTraits<W>;
  using Arg = typename Traits::Value*;
  using Store = typename Traits::Value;
  static Arg Pass(Store& s) { return &s; }
  static void EncodeIn(WireWriter&, Arg) {}
  static bool DecodeIn(WireReader&, Store&) { return true; }
  // Leaves next alone, so an out parameter uses up no slot of rgvarg.
  static HRESULT FromInvoke(DISPPARAMS*, uint32_t&, Store&, uint32_t*) { return S_OK; }
  static bool NullOut(Arg a) { return a == nullptr; }
  static void ZeroOut(Arg a) { *a = Store{}; }
  static bool DecodeOut(WireReader& r, Arg a) { return Traits::Get(r, *a); }
  static void EncodeOut(WireWriter& w, Store& s) { Traits::Put(w, s); }
  static void ToResult(Store& s, VARIANT* result) {
    if (result == nullptr) return;
    result->vt = Traits::kVt;
    // Emptying the store makes the result the sole owner of a BSTR; otherwise the Free at the end
    // of InvokeCall would release it. With a null result the store keeps the value and that Free
    // disposes of it.
    Traits::ToVariant(std::exchange(s, Store{}), *result);
  }
  static void Free(Store& s) { Traits::Free(s); }
  static void FreeOut(Arg a) { Traits::Free(*a); }
};

namespace marshal_detail {

// In has no FreeOut, so for an in parameter this compiles to nothing and the caller's own string
// is left alone.
template <typename D>
void FreeOutArg(typename D::Arg a) {
  if constexpr (requires { D::FreeOut(a); }) D::FreeOut(a);
}

}  // namespace marshal_detail

// The server side of one method.
template <typename I, auto Method, typename... D>
HRESULT StubCall(void* object, WireReader& in, WireWriter& out) {
  // The braces zero the stores, so a slot never decoded can still be freed.
  std::tuple<typename D::Store...> store{};
  bool decoded = true;
  // The comma fold runs left to right, the order in which ProxyCall encoded, and after the first
  // failure nothing more is read.
  std::apply([&](auto&... s) { ((decoded = decoded && D::DecodeIn(in, s)), ...); }, store);
  // Leftover bytes refuse the call as well, before the method can run.
  if (!decoded || !in.AtEnd()) {
    std::apply([](auto&... s) { (D::Free(s), ...); }, store);
    return DISP_E_BADPARAMCOUNT;
  }
  const HRESULT hr = std::apply([&](auto&... s) { return (static_cast<I*>(object)->*Method)(D::Pass(s)...); }, store);
  out.PutI32(hr);
  // The flag ProxyCall reads as ran: 1 says the outs follow. They are encoded even when hr is a
  // failure, because the proxy decodes them whatever hr says.
  out.PutU8(1);
  std::apply([&](auto&... s) { (D::EncodeOut(out, s), ...); }, store);
  std::apply([](auto&... s) { (D::Free(s), ...); }, store);
  return hr;
}

// IDispatch::Invoke of one method.
template <typename I, auto Method, typename... D>
HRESULT InvokeCall(void* object, DISPPARAMS* params, VARIANT* result, uint32_t* argError) {
  std::tuple<typename D::Store...> store{};
  HRESULT hr = S_OK;
  uint32_t next = 0;
  // Once one conversion fails the rest are skipped, so hr and argError describe the first bad
  // argument in declaration order.
  std::apply(
      [&](auto&... s) { ((hr = SUCCEEDED(hr) ? D::FromInvoke(params, next, s, argError) : hr), ...); }, store);
  if (SUCCEEDED(hr)) {
    hr = std::apply([&](auto&... s) { return (static_cast<I*>(object)->*Method)(D::Pass(s)...); }, store);
    std::apply([&](auto&... s) { (D::ToResult(s, result), ...); }, store);
  }
  // Runs on both paths: strings converted before a failed argument are released here too.
  std::apply([](auto&... s) { (D::Free(s), ...); }, store);
  return hr;
}

// The client side of one method: encodes the in arguments, waits for the reply and writes the out values. When
// the call fails in transport (RPC_E_DISCONNECTED and the like) the outs are zero and null.
template <typename... D>
HRESULT ProxyCall(ComChannel& channel, DISPID dispid, BindMark mark, typename D::Arg... args) {
  // Has to precede ZeroOut, which writes through the out pointers.
  if ((D::NullOut(args) || ...)) return E_POINTER;
  (D::ZeroOut(args), ...);
  WireWriter request;
  (D::EncodeIn(request, args), ...);
  std::vector<uint8_t> reply;
  const HRESULT transport = channel.Call(dispid, mark, request.Bytes(), reply);
  if (FAILED(transport)) return transport;
  WireReader r(reply.data(), reply.size());
  int32_t hr = 0;
  uint8_t ran = 0;
  if (!r.GetI32(hr) || !r.GetU8(ran)) return RPC_E_INVALID_DATA;
  // The method did not run, so hr must be the whole story: the outs stay zero, and further bytes
  // make the reply invalid.
  if (ran == 0) return r.AtEnd() ? hr : RPC_E_INVALID_DATA;
  bool decoded = true;
  ((decoded = decoded && D::DecodeOut(r, args)), ...);
  // A later out may fail after an earlier BSTR was decoded. That string is freed first and the
  // pointer zeroed after; the other order would lose it. A flag other than 0 or 1 is refused here
  // too.
  if (!decoded || !r.AtEnd() || ran != 1) {
    (marshal_detail::FreeOutArg<D>(args), ...);
    (D::ZeroOut(args), ...);
    return RPC_E_INVALID_DATA;
  }
  return hr;
}

}  // namespace platform
