// Looking methods up by DISPID and name; Invoke and GetIDsOfNames over a method table; the interface list.
#include "platform/com/method_table.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Finds methods, parameter names and interfaces in the method tables and passes automation calls
// on to the method's invoke function. DISPIDs are found by binary search, names by a linear scan
// that folds ASCII case. DispatchInvoke checks flags and argument count before the typed code from
// marshal.h runs, and that code relies on these checks. Registered interfaces are kept as pointers
// in one list, and both functions that use it hold its mutex.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameNameNoCase(const char16_t* name, std::string_view ascii) {
  size_t i = 0;
  for (; name[i] != u'\0'; ++i) {
    if (i >= ascii.size()) return false;
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen
    // it to 0xFFE9.
    if (FoldAscii(name[i]) != FoldAscii(static_cast<char16_t>(static_cast<unsigned char>(ascii[i])))) return false;
  }
  // A name that is merely a prefix of ascii ends the loop early and fails here.
  return i == ascii.size();
}

std::vector<const InterfaceDesc*>& Interfaces() {
  static std::vector<const InterfaceDesc*> list;
  return list;
}

std::mutex& InterfacesMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

const MethodInfo* FindMethod(const InterfaceDesc& desc, DISPID dispid) {
  const MethodInfo* end = desc.methods + desc.methodCount;
  // Gives the first DISPID not below the wanted one, which may be another method: among 1, 2 and
  // 5, a search for 3 stops at 5, hence the equality test. An unsorted table would break the
  // search.
  const MethodInfo* at =
      std::lower_bound(desc.methods, end, dispid, [](const MethodInfo& m, DISPID id) { return m.dispid < id; });
  return (at != end && at->dispid == dispid) ? at : nullptr;
}

HRESULT DispatchGetIDsOfNames(const InterfaceDesc& desc, const char16_t* const* names, uint32_t count, DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  // Set before any lookup, so names that are not found, null ones included, keep -1.
  for (uint32_t i = 0; i < count; ++i) ids[i] = -1;
  const MethodInfo* method = nullptr;
  if (names[0] != nullptr) {
    for (size_t m = 0; m < desc.methodCount && method == nullptr; ++m) {
      if (SameNameNoCase(names[0], desc.methods[m].name)) method = &desc.methods[m];
    }
  }
  if (method == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = method->dispid;
  HRESULT hr = S_OK;
  // Goes on past an unknown name, so the ones that are known still get their positions: a method's
  // second parameter gets 1.
  for (uint32_t i = 1; i < count; ++i) {
    for (uint32_t p = 0; p < method->paramCount && names[i] != nullptr; ++p) {
      if (SameNameNoCase(names[i], method->params[p].name)) ids[i] = static_cast<DISPID>(p);
    }
    if (ids[i] == -1) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchInvoke(const InterfaceDesc& desc, void* object, DISPID dispid, uint16_t flags, DISPPARAMS* params,
                       VARIANT* result, uint32_t* argError) {
  const MethodInfo* method = FindMethod(desc, dispid);
  if (method == nullptr) return DISP_E_MEMBERNOTFOUND;
  if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
  // Stands in for a null params so the checks below can read it; it must live until invoke
  // returns.
  DISPPARAMS none;
  if (params == nullptr) params = &none;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  uint32_t inCount = 0;
  for (uint32_t p = 0; p < method->paramCount; ++p) {
    if (method->params[p].dir == ParamDir::In) ++inCount;
  }
  // Outs are not passed as arguments: a method with two In and one Out needs cArgs 2.
  if (params->cArgs != inCount || (inCount != 0 && params->rgvarg == nullptr)) return DISP_E_BADPARAMCOUNT;
  // Comes after the checks, so a call refused above leaves the caller's result untouched.
  if (result != nullptr) VariantInit(result);
  return method->invoke(object, params, result, argError);
}

void CoRegisterInterface(const InterfaceDesc& desc) {
  std::lock_guard<std::mutex> lock(InterfacesMutex());
  // A reference to the stored pointer, so that a repeated IID is replaced in place and the list
  // holds one entry per IID.
  for (const InterfaceDesc*& known : Interfaces()) {
    if (known->iid == desc.iid) {
      known = &desc;
      return;
    }
  }
  Interfaces().push_back(&desc);
}

const InterfaceDesc* FindInterface(REFIID iid) {
  std::lock_guard<std::mutex> lock(InterfacesMutex());
  for (const InterfaceDesc* desc : Interfaces()) {
    if (desc->iid == iid) return desc;
  }
  return nullptr;
}

}  // namespace platform
