// Type libraries described by tables: ITypeLib and ITypeInfo over a fixed description of dispatch interfaces and
// classes (members with DISPIDs, parameter names and types), for the control's library and its class information.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com/type_info.h"
#include "platform/com/variant.h"

namespace activex {

// VT_VOID: a member without a result.
constexpr platform::VARTYPE kVtVoid = 24;

struct TypeParam {
  std::string_view name;
  platform::VARTYPE vt;
};

struct TypeMember {
  platform::MEMBERID memid;
  std::string_view name;
  platform::INVOKEKIND kind;
  std::vector<TypeParam> params;  // in order; a result is not among them
  platform::VARTYPE result;       // kVtVoid for none
};

// An implemented (or, with IMPLTYPEFLAG_FSOURCE, a source) interface of a class: the index of its description.
struct ImplType {
  uint32_t type;
  int32_t flags;
};

struct TypeDescription {
  platform::GUID guid;
  std::string_view name;
  std::string_view doc;
  platform::TYPEKIND kind;
  uint16_t flags;
  std::vector<TypeMember> members;  // dispatch interfaces
  std::vector<ImplType> implTypes;  // classes
};

struct LibraryDescription {
  platform::GUID guid;
  std::string_view name;
  std::string_view doc;
  uint16_t major;
  uint16_t minor;
  std::vector<TypeDescription> types;
};

// A new library (one reference, the caller's) over the description, which outlives every library made from it.
platform::ITypeLib* MakeTypeLibrary(const LibraryDescription& library);

// The member of that name (without regard to case), a method before a property of the same name; and the
// positions of the parameter names that follow names[0]. DISP_E_UNKNOWNNAME with -1 for each unknown name.
platform::HRESULT DescribedIDsOfNames(const TypeDescription& type, const char16_t* const* names, uint32_t count,
                                      platform::MEMBERID* ids);

}  // namespace activex
