// The control's IDispatch: calls by DISPID and by name through the shared page-method table, arguments (named or
// positional) converted to the declared types, the two start properties, and the interface's type information.
#include <string>
#include <string_view>

#include "plugins/activex/control_type_library.h"
#include "plugins/activex/qel_jex_control.h"
#include "plugins/common/page_methods.h"

namespace activex {

using platform::HRESULT;

namespace {

// Gives the variant type ArgumentOf asks the conversion for. It serves arguments only: a 64-bit
// parameter is asked for as VT_I8, while ResultOf hands a 64-bit result back as VT_UI4. Void ends
// as VT_EMPTY.
platform::VARTYPE VariantTypeOf(plugins::PageType type) {
  switch (type) {
    case plugins::PageType::U32: return platform::VT_UI4;
    case plugins::PageType::I32: return platform::VT_I4;
    case plugins::PageType::F32: return platform::VT_R4;
    case plugins::PageType::I64: return platform::VT_I8;
    case plugins::PageType::U8: return platform::VT_UI1;
    case plugins::PageType::Text: return platform::VT_BSTR;
    case plugins::PageType::Void: break;
  }
  return platform::VT_EMPTY;
}

// One argument converted to its declared type. A value of no convertible kind is a type mismatch; a number out
// of the type's range stays an overflow.
HRESULT ArgumentOf(const platform::VARIANT& given, plugins::PageType type, plugins::PageValue& value) {
  platform::VARIANT converted;
  // The conversion writes into a local variant, so the caller's argument in rgvarg stays as it was
  // passed.
  const HRESULT hr = platform::VariantChangeType(&converted, &given, VariantTypeOf(type));
  if (platform::FAILED(hr)) return hr == platform::DISP_E_OVERFLOW ? hr : platform::DISP_E_TYPEMISMATCH;
  value.type = type;
  switch (type) {
    case plugins::PageType::U32: value.u32 = converted.ulVal; break;
    case plugins::PageType::I32: value.i32 = converted.lVal; break;
    case plugins::PageType::F32: value.f32 = converted.fltVal; break;
    case plugins::PageType::I64: value.i64 = converted.llVal; break;
    case plugins::PageType::U8: value.u8 = converted.bVal; break;
    case plugins::PageType::Text:
      // The length comes from the BSTR and not from a terminator, so text with embedded nulls
      // arrives whole. A null BSTR has length 0 and gives empty text.
      value.text.assign(converted.bstrVal != nullptr ? converted.bstrVal : u"",
                        platform::SysStringLen(converted.bstrVal));
      break;
    case plugins::PageType::Void: break;
  }
  // Frees the string a text conversion allocated; the value already holds its own copy.
  platform::VariantClear(&converted);
  return platform::S_OK;
}

// The result as the interface declares it; the 64-bit video positions as their low 32 bits.
HRESULT ResultOf(const plugins::PageValue& value, platform::VARIANT* result) {
  // A caller that wants no result passes null; the value is dropped before any string is allocated
  // for it.
  if (result == nullptr) return platform::S_OK;
  switch (value.type) {
    case plugins::PageType::U32: result->vt = platform::VT_UI4; result->ulVal = value.u32; break;
    case plugins::PageType::I32: result->vt = platform::VT_I4; result->lVal = value.i32; break;
    case plugins::PageType::F32: result->vt = platform::VT_R4; result->fltVal = value.f32; break;
    case plugins::PageType::I64:
      result->vt = platform::VT_UI4;
      // Going through uint64_t keeps the bit pattern: 0x100000005 comes back as 5, and -1 as
      // 4294967295.
      result->ulVal = static_cast<uint32_t>(static_cast<uint64_t>(value.i64));
      break;
    case plugins::PageType::U8: result->vt = platform::VT_UI1; result->bVal = value.u8; break;
    case plugins::PageType::Text:
      result->bstrVal = platform::SysAllocStringLen(value.text.data(), static_cast<uint32_t>(value.text.size()));
      // The type is set only once the string exists, so after a failed allocation the result is
      // still the empty variant Invoke made of it.
      if (result->bstrVal == nullptr) return platform::E_OUTOFMEMORY;
      result->vt = platform::VT_BSTR;
      break;
    case plugins::PageType::Void: break;
  }
  return platform::S_OK;
}

// Where each parameter's value is in rgvarg: the named ones (first in rgvarg, each naming its parameter's
// position) where they are named, the positional ones after them, last argument first.
HRESULT ArgumentSlots(const platform::DISPPARAMS& params, uint32_t count, uint32_t* slots) {
  if (params.cNamedArgs > params.cArgs || (params.cNamedArgs != 0 && params.rgdispidNamedArgs == nullptr)) {
    return platform::E_INVALIDARG;
  }
  const uint32_t positional = params.cArgs - params.cNamedArgs;
  // With three arguments, one of them named, positional is 2: parameter 0 is read from rgvarg[2],
  // parameter 1 from rgvarg[1], and parameter 2 stays UINT32_MAX until the name at index 0 claims
  // it.
  for (uint32_t i = 0; i < count; ++i) slots[i] = i < positional ? params.cArgs - 1 - i : UINT32_MAX;
  for (uint32_t named = 0; named < params.cNamedArgs; ++named) {
    const platform::DISPID position = params.rgdispidNamedArgs[named];
    // Refuses a name for a parameter already filled by position, past the last one, or named
    // twice; negative ids fall under the first test because the comparison is signed. Invoke has
    // made cArgs equal to count, so names that pass are distinct and fill exactly the slots left
    // open. No UINT32_MAX remains to be used as an index.
    if (position < static_cast<platform::DISPID>(positional) || position >= static_cast<platform::DISPID>(count) ||
        slots[position] != UINT32_MAX) {
      return platform::DISP_E_PARAMNOTFOUND;
    }
    slots[position] = named;
  }
  return platform::S_OK;
}

}  // namespace

HRESULT CQelJEXControl::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return platform::E_POINTER;
  *count = 1;
  return platform::S_OK;
}

HRESULT CQelJEXControl::GetTypeInfo(uint32_t index, platform::LCID, platform::ITypeInfo** info) {
  if (info == nullptr) return platform::E_POINTER;
  *info = nullptr;
  // GetTypeInfoCount reports a single description, so 0 is the only valid index.
  if (index != 0) return platform::DISP_E_BADINDEX;
  return ControlTypeInfo(kTypeControlInterface, info);
}

// Members by name without regard to case, and the positions of their parameters' names after the first name.
HRESULT CQelJEXControl::GetIDsOfNames(platform::REFIID, const char16_t* const* names, uint32_t count, platform::LCID,
                                      platform::DISPID* ids) {
  return DescribedIDsOfNames(ControlLibraryDescription().types[kTypeControlInterface], names, count, ids);
}

// The two start properties are handled first and never reach the page-method table. Any other id
// is looked up there, its arguments are placed and converted, and the call goes through
// CallPageTable.
HRESULT CQelJEXControl::Invoke(platform::DISPID id, platform::REFIID, platform::LCID, uint16_t flags,
                               platform::DISPPARAMS* params, platform::VARIANT* result, void*, uint32_t* argError) {
  platform::DISPPARAMS none;
  // A null params counts as a call without arguments, so the code below can read the block freely.
  if (params == nullptr) params = &none;
  if (params->cArgs != 0 && params->rgvarg == nullptr) return platform::E_INVALIDARG;
  // Done ahead of the remaining checks, so a call that fails in them leaves an empty variant.
  // VariantInit does not free what the variant held before.
  if (result != nullptr) platform::VariantInit(result);

  if (id == kDispidFilename || id == kDispidServerURL) {
    // Put is tested before get, so a call carrying both flags stores the value.
    if ((flags & (platform::DISPATCH_PROPERTYPUT | platform::DISPATCH_PROPERTYPUTREF)) != 0) {
      // The value of a put may come unnamed or under DISPID_PROPERTYPUT, as automation callers
      // usually send it; any other name is refused.
      const bool namedRight = params->cNamedArgs == 0 ||
                              (params->cNamedArgs == 1 && params->rgdispidNamedArgs != nullptr &&
                               params->rgdispidNamedArgs[0] == platform::DISPID_PROPERTYPUT);
      if (!namedRight) return platform::DISP_E_NONAMEDARGS;
      if (params->cArgs != 1) return platform::DISP_E_BADPARAMCOUNT;
      plugins::PageValue text;
      const HRESULT hr = ArgumentOf(params->rgvarg[0], plugins::PageType::Text, text);
      if (platform::FAILED(hr)) {
        if (argError != nullptr) *argError = 0;
        return hr;
      }
      // The put methods take a BSTR but do not free it, so the temporary one is freed here
      // whatever they return.
      platform::BSTR value = platform::SysAllocStringLen(text.text.data(), static_cast<uint32_t>(text.text.size()));
      const HRESULT put = id == kDispidFilename ? put_filename(value) : put_ServerURL(value);
      platform::SysFreeString(value);
      return put;
    }
    if ((flags & platform::DISPATCH_PROPERTYGET) == 0) return platform::DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 0) return platform::DISP_E_NONAMEDARGS;
    if (params->cArgs != 0) return platform::DISP_E_BADPARAMCOUNT;
    if (result != nullptr) {
      // A get succeeds with a null BSTR, which automation callers read as an empty string.
      result->vt = platform::VT_BSTR;
      result->bstrVal = nullptr;  // the stored text is not handed back
    }
    return platform::S_OK;
  }

  const plugins::PageMethod* method = plugins::FindPageMethod(id);
  if (method == nullptr) return platform::DISP_E_MEMBERNOTFOUND;
  // Either flag will do, since some automation callers cannot tell a method from a property read
  // and send both.
  if ((flags & (platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET)) == 0) {
    return platform::DISP_E_MEMBERNOTFOUND;
  }
  // No parameter is optional. ArgumentSlots relies on this equality to leave no slot open.
  if (params->cArgs != method->paramCount) return platform::DISP_E_BADPARAMCOUNT;
  uint32_t slots[plugins::kMaxPageParams];
  const HRESULT placed = ArgumentSlots(*params, method->paramCount, slots);
  if (platform::FAILED(placed)) return placed;
  plugins::PageValue args[plugins::kMaxPageParams];
  // Every argument is converted before the call, so one bad argument means the method does not
  // run. The error index is the place in rgvarg, not the parameter's number: with three positional
  // arguments, a bad first parameter reports 2.
  for (uint32_t i = 0; i < method->paramCount; ++i) {
    const uint32_t slot = slots[i];
    const HRESULT hr = ArgumentOf(params->rgvarg[slot], method->params[i], args[i]);
    if (platform::FAILED(hr)) {
      if (argError != nullptr) *argError = slot;
      return hr;
    }
  }
  plugins::PageValue value;
  const HRESULT hr = CallPageTable(id, args, method->paramCount, value);
  if (platform::FAILED(hr)) return hr;
  return ResultOf(value, result);
}

// Runs a table method on the control's client. It looks the id up and checks the count itself, so
// it does not depend on Invoke's checks. S_OK says only that the method was called; what it
// produced is in result.
HRESULT CQelJEXControl::CallPageTable(platform::DISPID dispid, const plugins::PageValue* args, uint32_t count,
                                       plugins::PageValue& result) {
  const plugins::PageMethod* method = plugins::FindPageMethod(dispid);
  if (method == nullptr || method->paramCount != count) return platform::DISP_E_MEMBERNOTFOUND;
  // A page handler may release the control from inside a call that raises an event; the call ends first.
  AddRef();
  // Attach takes over the reference just added without adding another, and gives it back when the
  // function returns. That may be the last one, so a caller must not touch members afterwards;
  // Invoke goes on with locals and the caller's result only.
  const auto self = platform::ComPtr<IQelJEXControl>::Attach(this);
  method->call(m_client, args, &result);
  return platform::S_OK;
}

// Answers null with S_OK, in line with what Invoke gives for a property get.
HRESULT CQelJEXControl::get_filename(platform::BSTR* value) {
  if (value == nullptr) return platform::E_POINTER;
  *value = nullptr;
  return platform::S_OK;
}

HRESULT CQelJEXControl::get_ServerURL(platform::BSTR* value) {
  if (value == nullptr) return platform::E_POINTER;
  *value = nullptr;
  return platform::S_OK;
}

HRESULT CQelJEXControl::put_filename(platform::BSTR value) {
  // A null BSTR leaves the start file and m_dirty as they were, whereas a BSTR of length 0 is
  // passed on and sets m_dirty.
  if (value == nullptr) return platform::S_OK;
  m_client.SetStartFile(std::u16string_view(value, platform::SysStringLen(value)));
  m_dirty = true;
  return platform::S_OK;
}

HRESULT CQelJEXControl::put_ServerURL(platform::BSTR value) {
  if (value == nullptr) return platform::S_OK;
  // As with the file name, the length is the BSTR's own, and m_dirty is set even when the text
  // equals the earlier one.
  m_client.SetStartServer(std::u16string_view(value, platform::SysStringLen(value)));
  m_dirty = true;
  return platform::S_OK;
}

}  // namespace activex
