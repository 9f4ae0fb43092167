// Type information: type libraries and the type descriptions in them (interfaces, dispatch interfaces, classes),
// their members with names, DISPIDs, parameter names and types, as a script host reads them; and loading a type
// library that a module serves or that the registry names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bstr.h"
#include "platform/com/unknown.h"

namespace platform {

constexpr IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_ITypeLib{0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802Bu);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHresult(0x8002801Du);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHresult(0x80029C4Au);

using MEMBERID = DISPID;
using HREFTYPE = uint32_t;
constexpr MEMBERID MEMBERID_NIL = -1;

enum TYPEKIND : uint32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7
};
enum FUNCKIND : uint32_t { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4 };
enum INVOKEKIND : uint32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};
enum CALLCONV : uint32_t { CC_STDCALL = 4 };
enum SYSKIND : uint32_t { SYS_WIN32 = 1, SYS_WIN64 = 3 };

constexpr uint16_t TYPEFLAG_FCANCREATE = 0x2;
constexpr uint16_t TYPEFLAG_FHIDDEN = 0x10;
constexpr uint16_t TYPEFLAG_FCONTROL = 0x20;
constexpr uint16_t TYPEFLAG_FDUAL = 0x40;
constexpr uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr int32_t IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr int32_t IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr uint16_t PARAMFLAG_FIN = 0x1;
constexpr uint16_t PARAMFLAG_FOUT = 0x2;
constexpr uint16_t PARAMFLAG_FRETVAL = 0x8;

struct TYPEDESC {
  void* lptdesc = nullptr;  // what a pointer or array type points to; none of ours
  VARTYPE vt = VT_EMPTY;
};
struct PARAMDESC {
  void* pparamdescex = nullptr;  // default values; none of ours
  uint16_t wParamFlags = 0;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};

struct FUNCDESC {
  MEMBERID memid = MEMBERID_NIL;
  HRESULT* lprgscode = nullptr;
  ELEMDESC* lprgelemdescParam = nullptr;  // cParams of them
  FUNCKIND funckind = FUNC_DISPATCH;
  INVOKEKIND invkind = INVOKE_FUNC;
  CALLCONV callconv = CC_STDCALL;
  int16_t cParams = 0;
  int16_t cParamsOpt = 0;
  int16_t oVft = 0;
  int16_t cScodes = 0;
  ELEMDESC elemdescFunc;  // the result
  uint16_t wFuncFlags = 0;
};

struct TYPEATTR {
  GUID guid;
  LCID lcid = 0;
  uint32_t dwReserved = 0;
  MEMBERID memidConstructor = MEMBERID_NIL;
  MEMBERID memidDestructor = MEMBERID_NIL;
  char16_t* lpstrSchema = nullptr;
  uint32_t cbSizeInstance = 0;
  TYPEKIND typekind = TKIND_DISPATCH;
  uint16_t cFuncs = 0;
  uint16_t cVars = 0;
  uint16_t cImplTypes = 0;
  uint16_t cbSizeVft = 0;
  uint16_t cbAlignment = 8;
  uint16_t wTypeFlags = 0;
  uint16_t wMajorVerNum = 0;
  uint16_t wMinorVerNum = 0;
  TYPEDESC tdescAlias;
  uint32_t idldescType[2] = {0, 0};
};

struct TLIBATTR {
  GUID guid;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN64;
  uint16_t wMajorVerNum = 0;
  uint16_t wMinorVerNum = 0;
  uint16_t wLibFlags = 0;
};

class ITypeLib;

// One type description. Members that describe what our type libraries never hold (variables, DLL entries,
// compiled members) travel as opaque pointers and answer an error.
class ITypeInfo : public IUnknown {
 public:
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(void** comp) = 0;
  virtual HRESULT GetFuncDesc(uint32_t index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(uint32_t index, void** desc) = 0;
  // The member's name, then its parameters' names; count gets how many of at most max were written.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, uint32_t max, uint32_t* count) = 0;
  virtual HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* type) = 0;
  virtual HRESULT GetImplTypeFlags(uint32_t index, int32_t* flags) = 0;
  // names[0] a member, the rest its parameters; ids get the member's DISPID and the parameters' positions.
  virtual HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID memid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                         void* exceptionInfo, uint32_t* argError) = 0;
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll, BSTR* name, uint16_t* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE type, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** library, uint32_t* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(void* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};

class ITypeLib : public IUnknown {
 public:
  virtual uint32_t GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(uint32_t index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFIID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(void** comp) = 0;
  // index -1 is the library itself.
  virtual HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT IsName(char16_t* name, uint32_t hash, bool* found) = 0;
  virtual HRESULT FindName(char16_t* name, uint32_t hash, ITypeInfo** infos, MEMBERID* memids, uint16_t* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};

// A module serves its type library through this export (in place of an embedded resource): resource 1 is the
// module's library.
using GetTypeLibraryFunction = HRESULT (*)(uint32_t resource, ITypeLib** library);
inline constexpr const char* kTypeLibraryExport = "DllGetTypeLibrary";

// The type library of a module by absolute path (its resource 1). The module stays loaded for the rest of the
// process, as a library handed out may be used at any time. TYPE_E_CANTLOADLIBRARY when the module does not
// open or serves no library.
HRESULT LoadTypeLib(const std::string& modulePath, ITypeLib** library);
// How many modules LoadTypeLib holds open: one per module, however often its library is loaded.
size_t TypeLibraryModulesHeld();
// The library the registry names under TypeLib\{libid}\<major>.<minor>\<lcid>\linux. TYPE_E_LIBNOTREGISTERED when
// that key or its path is missing.
HRESULT LoadRegTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid, ITypeLib** library);

}  // namespace platform
