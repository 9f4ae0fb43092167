// ITypeLib and ITypeInfo over a described library: descriptions handed out as copies that come back through the
// Release calls, names and parameter positions looked up without regard to case, and Invoke passed to the
// instance's IDispatch.
#include "plugins/activex/type_library.h"

#include <string>

namespace activex {

using platform::HRESULT;

namespace {

// Folds the ASCII capitals only, independent of locale: u'A' is 65 and becomes 97, u'a'. Digits,
// underscores and letters beyond ASCII come back unchanged.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Compares a null-terminated wide name with a counted narrow one. A null name matches nothing. The
// length test comes before the index, so a longer given name stops in time.
bool SameName(const char16_t* given, std::string_view name) {
  if (given == nullptr) return false;
  size_t i = 0;
  for (; given[i] != u'\0'; ++i) {
    // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
    // different UTF-16 unit.
    if (i >= name.size() || Fold(given[i]) != Fold(static_cast<char16_t>(static_cast<unsigned char>(name[i])))) {
      return false;
    }
  }
  // Rejects a given name that is only a prefix: "Log" against "Login" leaves the loop with i at 3
  // while the size is 5.
  return i == name.size();
}

// Widens one char to one UTF-16 unit, which is right only for ASCII, so descriptions must stay
// within it. The BSTR belongs to whoever receives it and is freed with SysFreeString.
platform::BSTR Text(std::string_view ascii) {
  std::u16string wide(ascii.begin(), ascii.end());
  return platform::SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

// A null out pointer means the caller does not want this string. Empty text is answered with a
// null BSTR, which Automation reads as an empty string, so nothing is allocated for it.
void Answer(platform::BSTR* out, std::string_view text) {
  if (out != nullptr) *out = text.empty() ? nullptr : Text(text);
}

// The first member of that DISPID: a method, or the get of a property.
const TypeMember* MemberOf(const TypeDescription& type, platform::MEMBERID memid) {
  // Where a get and a put share a DISPID, the order in the description decides which is returned.
  // The pointer leads into the description's own vector, so it holds only while that vector is
  // left unchanged.
  for (const TypeMember& member : type.members) {
    if (member.memid == memid) return &member;
  }
  return nullptr;
}

// The two classes need each other: the library creates type infos, and a type info keeps its
// library. Type info methods that use the library are therefore defined after both classes.
class DescribedTypeLib;

// A light handle on one described type: a counted library pointer and an index. It caches nothing,
// and since GetTypeInfo makes a new object on each call, two handles on the same type are
// different COM objects. Compare types by their GUID, not by pointer.
class DescribedTypeInfo final : public platform::ITypeInfo {
 public:
  DescribedTypeInfo(DescribedTypeLib* library, uint32_t index);

  HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    // Newer interfaces such as ITypeInfo2 are refused here, with the out pointer already null.
    if (iid != platform::IID_IUnknown && iid != platform::IID_ITypeInfo) return platform::E_NOINTERFACE;
    *object = static_cast<platform::ITypeInfo*>(this);
    AddRef();
    return platform::S_OK;
  }
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override;

  HRESULT GetTypeAttr(platform::TYPEATTR** attr) override;
  HRESULT GetTypeComp(void** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return platform::E_NOTIMPL;
  }
  HRESULT GetFuncDesc(uint32_t index, platform::FUNCDESC** desc) override;
  HRESULT GetVarDesc(uint32_t, void** desc) override {
    if (desc != nullptr) *desc = nullptr;
    return platform::TYPE_E_ELEMENTNOTFOUND;  // no type here has variables
  }
  HRESULT GetNames(platform::MEMBERID memid, platform::BSTR* names, uint32_t max, uint32_t* count) override;
  HRESULT GetRefTypeOfImplType(uint32_t index, platform::HREFTYPE* type) override;
  HRESULT GetImplTypeFlags(uint32_t index, int32_t* flags) override;
  HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, platform::MEMBERID* ids) override {
    return DescribedIDsOfNames(Type(), names, count, ids);
  }
  HRESULT Invoke(void* instance, platform::MEMBERID memid, uint16_t flags, platform::DISPPARAMS* params,
                 platform::VARIANT* result, void* exceptionInfo, uint32_t* argError) override;
  HRESULT GetDocumentation(platform::MEMBERID memid, platform::BSTR* name, platform::BSTR* doc,
                           uint32_t* helpContext, platform::BSTR* helpFile) override;
  HRESULT GetDllEntry(platform::MEMBERID, platform::INVOKEKIND, platform::BSTR*, platform::BSTR*,
                      uint16_t*) override {
    return platform::TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetRefTypeInfo(platform::HREFTYPE type, platform::ITypeInfo** info) override;
  HRESULT AddressOfMember(platform::MEMBERID, platform::INVOKEKIND, void** address) override {
    if (address != nullptr) *address = nullptr;
    return platform::TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT CreateInstance(platform::IUnknown*, platform::REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return platform::E_NOTIMPL;  // classes are made through their class factory
  }
  HRESULT GetMops(platform::MEMBERID, platform::BSTR* mops) override {
    if (mops != nullptr) *mops = nullptr;
    return platform::S_OK;
  }
  HRESULT GetContainingTypeLib(platform::ITypeLib** library, uint32_t* index) override;
  void ReleaseTypeAttr(platform::TYPEATTR* attr) override { delete attr; }
  void ReleaseFuncDesc(platform::FUNCDESC* desc) override {
    if (desc == nullptr) return;
    // The parameter array is a separate allocation made by GetFuncDesc, so it has to go before the
    // structure that points to it. Only descriptions from that method may be passed in.
    delete[] desc->lprgelemdescParam;
    delete desc;
  }
  // GetVarDesc hands out nothing but null, so there is nothing to free.
  void ReleaseVarDesc(void*) override {}

 private:
  // Private, so the object can live only on the heap and end only through Release.
  ~DescribedTypeInfo();
  const TypeDescription& Type() const;

  // Must start at one: GetTypeInfo hands the new object out without an AddRef, and that first
  // reference is the caller's.
  platform::RefCount m_refs;
  DescribedTypeLib* m_library;
  // Checked against the number of types before the object is made, so Type() can index with it
  // directly.
  uint32_t m_index;
};

// Serves the whole description and owns none of it. Apart from the reference count it has no
// changing state. Its own count includes one reference for each type info still alive, so it can
// outlast the client's last direct Release.
class DescribedTypeLib final : public platform::ITypeLib {
 public:
  explicit DescribedTypeLib(const LibraryDescription& description) : m_description(description) {}

  const LibraryDescription& Description() const { return m_description; }

  HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (iid != platform::IID_IUnknown && iid != platform::IID_ITypeLib) return platform::E_NOINTERFACE;
    *object = static_cast<platform::ITypeLib*>(this);
    AddRef();
    return platform::S_OK;
  }
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override {
    // The count is kept in a local because the member is gone once the object has been deleted.
    const uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
  }

  uint32_t GetTypeInfoCount() override { return static_cast<uint32_t>(m_description.types.size()); }
  HRESULT GetTypeInfo(uint32_t index, platform::ITypeInfo** info) override {
    if (info == nullptr) return platform::E_POINTER;
    *info = nullptr;
    if (index >= m_description.types.size()) return platform::TYPE_E_ELEMENTNOTFOUND;
    *info = new DescribedTypeInfo(this, index);
    return platform::S_OK;
  }
  HRESULT GetTypeInfoType(uint32_t index, platform::TYPEKIND* kind) override {
    if (kind == nullptr) return platform::E_POINTER;
    if (index >= m_description.types.size()) return platform::TYPE_E_ELEMENTNOTFOUND;
    *kind = m_description.types[index].kind;
    return platform::S_OK;
  }
  HRESULT GetTypeInfoOfGuid(platform::REFIID guid, platform::ITypeInfo** info) override {
    if (info == nullptr) return platform::E_POINTER;
    *info = nullptr;
    for (uint32_t i = 0; i < m_description.types.size(); ++i) {
      // The first type with that GUID wins. GetTypeInfo creates the handle, so the reference
      // handed out is counted the same way on both routes.
      if (m_description.types[i].guid == guid) return GetTypeInfo(i, info);
    }
    return platform::TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(platform::TLIBATTR** attr) override {
    if (attr == nullptr) return platform::E_POINTER;
    *attr = new platform::TLIBATTR;
    (*attr)->guid = m_description.guid;
    (*attr)->wMajorVerNum = m_description.major;
    (*attr)->wMinorVerNum = m_description.minor;
    return platform::S_OK;
  }
  HRESULT GetTypeComp(void** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return platform::E_NOTIMPL;
  }
  HRESULT GetDocumentation(int32_t index, platform::BSTR* name, platform::BSTR* doc, uint32_t* helpContext,
                           platform::BSTR* helpFile) override {
    // Index -1 asks about the library itself, so three types give a valid range of -1 to 2. The
    // size is cast to a signed type because in an unsigned comparison -1 would become a huge
    // number and be refused.
    if (index < -1 || index >= static_cast<int32_t>(m_description.types.size())) {
      return platform::TYPE_E_ELEMENTNOTFOUND;
    }
    const bool self = index == -1;
    Answer(name, self ? m_description.name : m_description.types[index].name);
    Answer(doc, self ? m_description.doc : m_description.types[index].doc);
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return platform::S_OK;
  }
  HRESULT IsName(char16_t* name, uint32_t, bool* found) override {
    if (found == nullptr) return platform::E_POINTER;
    *found = false;
    // Looks at type names and member names, not at parameter names. The hash argument is not used,
    // as names are compared directly.
    for (const TypeDescription& type : m_description.types) {
      *found = *found || SameName(name, type.name);
      for (const TypeMember& member : type.members) *found = *found || SameName(name, member.name);
    }
    return platform::S_OK;
  }
  // The dispatch interfaces with a member of that name, and the member's DISPID, at most *found of them.
  HRESULT FindName(char16_t* name, uint32_t, platform::ITypeInfo** infos, platform::MEMBERID* memids,
                   uint16_t* found) override {
    if (infos == nullptr || memids == nullptr || found == nullptr) return platform::E_POINTER;
    uint16_t given = 0;
    // On entry *found is the capacity of both arrays; it is overwritten with the number filled
    // only after the loop. With a capacity of 1 and matches in types 0 and 2, only type 0 is
    // reported.
    for (uint32_t i = 0; i < m_description.types.size() && given < *found; ++i) {
      for (const TypeMember& member : m_description.types[i].members) {
        if (!SameName(name, member.name)) continue;
        // Cannot fail here, as i is in range and the slot's address is not null. Each entry
        // carries a reference the caller must release.
        GetTypeInfo(i, &infos[given]);
        memids[given++] = member.memid;
        // One entry per type is enough; otherwise the get and put of one property would take two
        // places.
        break;
      }
    }
    *found = given;
    return platform::S_OK;
  }
  void ReleaseTLibAttr(platform::TLIBATTR* attr) override { delete attr; }

 private:
  ~DescribedTypeLib() = default;

  platform::RefCount m_refs;
  const LibraryDescription& m_description;
};

DescribedTypeInfo::DescribedTypeInfo(DescribedTypeLib* library, uint32_t index) : m_library(library), m_index(index) {
  // Keeps the library alive for as long as this handle exists, even after the client has released
  // the library itself. The destructor gives the reference back.
  m_library->AddRef();
}

// This may be the last reference and delete the library, so nothing may use m_library afterwards.
DescribedTypeInfo::~DescribedTypeInfo() { m_library->Release(); }

uint32_t DescribedTypeInfo::Release() {
  const uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

const TypeDescription& DescribedTypeInfo::Type() const { return m_library->Description().types[m_index]; }

HRESULT DescribedTypeInfo::GetTypeAttr(platform::TYPEATTR** attr) {
  if (attr == nullptr) return platform::E_POINTER;
  const TypeDescription& type = Type();
  auto* made = new platform::TYPEATTR;
  made->guid = type.guid;
  made->typekind = type.kind;
  // Counts entries, not names: a property described by a get and a put adds two. GetFuncDesc takes
  // indexes below this number.
  made->cFuncs = static_cast<uint16_t>(type.members.size());
  made->cImplTypes = static_cast<uint16_t>(type.implTypes.size());
  // A dispatch interface's table is IUnknown's and IDispatch's seven entries.
  made->cbSizeVft = type.kind == platform::TKIND_DISPATCH ? static_cast<uint16_t>(7 * sizeof(void*)) : 0;
  made->wTypeFlags = type.flags;
  made->wMajorVerNum = m_library->Description().major;
  made->wMinorVerNum = m_library->Description().minor;
  *attr = made;
  return platform::S_OK;
}

HRESULT DescribedTypeInfo::GetFuncDesc(uint32_t index, platform::FUNCDESC** desc) {
  if (desc == nullptr) return platform::E_POINTER;
  *desc = nullptr;
  const TypeDescription& type = Type();
  // The index is a position in the member list, not a DISPID; a caller walks from 0 and reads the
  // DISPID from memid.
  if (index >= type.members.size()) return platform::TYPE_E_ELEMENTNOTFOUND;
  const TypeMember& member = type.members[index];
  auto* made = new platform::FUNCDESC;
  made->memid = member.memid;
  made->funckind = platform::FUNC_DISPATCH;
  made->invkind = member.kind;
  made->callconv = platform::CC_STDCALL;
  made->cParams = static_cast<int16_t>(member.params.size());
  // The result type goes here and not among the parameters, so a member with two inputs and a text
  // result reports cParams as 2. This also lets every parameter below be marked as input.
  made->elemdescFunc.tdesc.vt = member.result;
  // Without parameters no array is made. The pointer then keeps the value FUNCDESC starts with,
  // which must be null because ReleaseFuncDesc passes it to delete[].
  if (!member.params.empty()) {
    made->lprgelemdescParam = new platform::ELEMDESC[member.params.size()];
    for (size_t i = 0; i < member.params.size(); ++i) {
      made->lprgelemdescParam[i].tdesc.vt = member.params[i].vt;
      made->lprgelemdescParam[i].paramdesc.wParamFlags = platform::PARAMFLAG_FIN;
    }
  }
  *desc = made;
  return platform::S_OK;
}

HRESULT DescribedTypeInfo::GetNames(platform::MEMBERID memid, platform::BSTR* names, uint32_t max,
                                    uint32_t* count) {
  if (names == nullptr || count == nullptr) return platform::E_POINTER;
  *count = 0;
  const TypeMember* member = MemberOf(Type(), memid);
  if (member == nullptr) return platform::TYPE_E_ELEMENTNOTFOUND;
  // No room is a success with a count of zero. Otherwise the member's name comes first and its
  // parameters follow in order until max is reached: a max of 2 with three parameters gives the
  // name and the first parameter. The caller frees each string.
  if (max == 0) return platform::S_OK;
  names[(*count)++] = Text(member->name);
  for (const TypeParam& param : member->params) {
    if (*count >= max) break;
    names[(*count)++] = Text(param.name);
  }
  return platform::S_OK;
}

HRESULT DescribedTypeInfo::GetRefTypeOfImplType(uint32_t index, platform::HREFTYPE* type) {
  if (type == nullptr) return platform::E_POINTER;
  const TypeDescription& described = Type();
  if (index >= described.implTypes.size()) return platform::TYPE_E_ELEMENTNOTFOUND;
  *type = described.implTypes[index].type;
  return platform::S_OK;
}

HRESULT DescribedTypeInfo::GetImplTypeFlags(uint32_t index, int32_t* flags) {
  if (flags == nullptr) return platform::E_POINTER;
  const TypeDescription& described = Type();
  if (index >= described.implTypes.size()) return platform::TYPE_E_ELEMENTNOTFOUND;
  *flags = described.implTypes[index].flags;
  return platform::S_OK;
}

HRESULT DescribedTypeInfo::Invoke(void* instance, platform::MEMBERID memid, uint16_t flags,
                                  platform::DISPPARAMS* params, platform::VARIANT* result, void* exceptionInfo,
                                  uint32_t* argError) {
  // The checks run from cheap to specific, and the instance is not touched until its type is a
  // dispatch interface and the DISPID is one of its members.
  if (instance == nullptr) return platform::E_INVALIDARG;
  if (Type().kind != platform::TKIND_DISPATCH) return platform::E_NOTIMPL;
  if (MemberOf(Type(), memid) == nullptr) return platform::DISP_E_MEMBERNOTFOUND;
  // The instance is an object that implements this dispatch interface.
  auto* object = static_cast<platform::IDispatch*>(instance);
  // The cast from void* adjusts nothing, so the caller must pass the IDispatch pointer itself and
  // not another base of the object. IDispatch::Invoke reserves its interface argument, which has
  // to be the null GUID; the locale is passed as 0.
  return object->Invoke(memid, platform::GUID_NULL, 0, flags, params, result, exceptionInfo, argError);
}

HRESULT DescribedTypeInfo::GetDocumentation(platform::MEMBERID memid, platform::BSTR* name, platform::BSTR* doc,
                                            uint32_t* helpContext, platform::BSTR* helpFile) {
  const TypeDescription& type = Type();
  if (helpContext != nullptr) *helpContext = 0;
  if (helpFile != nullptr) *helpFile = nullptr;
  // The nil id asks about the type itself, not one of its members.
  if (memid == platform::MEMBERID_NIL) {
    Answer(name, type.name);
    Answer(doc, type.doc);
    return platform::S_OK;
  }
  const TypeMember* member = MemberOf(type, memid);
  if (member == nullptr) return platform::TYPE_E_ELEMENTNOTFOUND;
  Answer(name, member->name);
  if (doc != nullptr) *doc = nullptr;
  return platform::S_OK;
}

HRESULT DescribedTypeInfo::GetRefTypeInfo(platform::HREFTYPE type, platform::ITypeInfo** info) {
  // A type reference is simply an index into the library's types, the same number an ImplType
  // stores. It therefore works from any type info of this library, and an index out of range is
  // refused by GetTypeInfo.
  return m_library->GetTypeInfo(type, info);
}

HRESULT DescribedTypeInfo::GetContainingTypeLib(platform::ITypeLib** library, uint32_t* index) {
  if (library == nullptr) return platform::E_POINTER;
  *library = m_library;
  // The caller receives a reference of its own, apart from the one this handle holds.
  m_library->AddRef();
  if (index != nullptr) *index = m_index;
  return platform::S_OK;
}

}  // namespace

// The library keeps a reference to the argument and copies nothing, so a temporary must not be
// passed.
platform::ITypeLib* MakeTypeLibrary(const LibraryDescription& library) { return new DescribedTypeLib(library); }

HRESULT DescribedIDsOfNames(const TypeDescription& type, const char16_t* const* names, uint32_t count,
                            platform::MEMBERID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return platform::E_INVALIDARG;
  // Set before the search, so that on failure each name not found already reads as -1.
  for (uint32_t i = 0; i < count; ++i) ids[i] = platform::MEMBERID_NIL;
  const TypeMember* found = nullptr;
  for (const TypeMember& member : type.members) {
    if (!SameName(names[0], member.name)) continue;
    // The first match is kept unless it is a property and a method turns up later. If a get named
    // Show has DISPID 5 and a later method Show has 9, the answer is 9.
    if (found == nullptr || (member.kind == platform::INVOKE_FUNC && found->kind != platform::INVOKE_FUNC)) {
      found = &member;
    }
  }
  if (found == nullptr) return platform::DISP_E_UNKNOWNNAME;
  ids[0] = found->memid;
  bool all = true;
  for (uint32_t i = 1; i < count; ++i) {
    for (size_t p = 0; p < found->params.size(); ++p) {
      // Positions count from 0 in declaration order, whatever the order of the names asked for.
      // For parameters (id, key, value), asking for "VALUE" and then "id" gives 2 and 0.
      if (SameName(names[i], found->params[p].name)) ids[i] = static_cast<platform::MEMBERID>(p);
    }
    // The loop goes on after a miss, so the names that are known still get their positions even
    // though the call as a whole fails.
    all = all && ids[i] != platform::MEMBERID_NIL;
  }
  return all ? platform::S_OK : platform::DISP_E_UNKNOWNNAME;
}

}  // namespace activex
