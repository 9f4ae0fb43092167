// Result codes of the component layer (HRESULT values as every peer knows them).
#pragma once

#include <cstdint>

namespace platform {

using HRESULT = int32_t;

// Looks at the sign bit alone, so S_FALSE (1) counts as success too. Code that must tell S_FALSE
// from S_OK has to compare the value itself.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The codes below with the top bit set do not fit a positive int32_t, so they come in as unsigned
// and the cast keeps their bits: 0x80004005 becomes -2147467259, which FAILED sees as negative.
constexpr HRESULT MakeHresult(uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
constexpr HRESULT E_TOO_MANY_OPEN_FILES = MakeHresult(0x80070004u);  // the Win32 error 4 as an HRESULT
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
// The 0x8007 prefix marks a Win32 error carried in the low 16 bits: 0x57 is error 87.
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007u);
// marshal_detail::ArgFromVariant turns this code into DISP_E_TYPEMISMATCH when an argument's
// conversion reports it.
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000Bu);
// Besides a wrong argument count in DispatchInvoke, StubCall answers this when the request bytes
// do not decode exactly.
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000Fu);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9u);
constexpr HRESULT CO_E_OBJNOTREG = MakeHresult(0x800401FBu);
constexpr HRESULT CO_E_OBJISREG = MakeHresult(0x800401FCu);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHresult(0x80080005u);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHresult(0x80010108u);
// ProxyCall answers this when a reply arrived but does not parse; a failed transport keeps its own
// code.
constexpr HRESULT RPC_E_INVALID_DATA = MakeHresult(0x8001010Fu);
constexpr HRESULT RPC_E_TIMEOUT = MakeHresult(0x8001011Fu);

}  // namespace platform
