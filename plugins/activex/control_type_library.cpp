// The control's type library, made from the rows of IQelJEXControl and _IQelJEXControlEvents so that the names,
// DISPIDs and parameters a script host reads are the ones Invoke answers.
#include "plugins/activex/control_type_library.h"

#include <initializer_list>

#include "plugins/activex/qel_jex_control_interface.h"

namespace activex {

namespace {

// ULONG and OLE_HANDLE both become VT_UI4, so the library does not tell handles from plain
// numbers.
platform::VARTYPE VtOf(platform::WireType type) {
  switch (type) {
    case platform::WireType::ULONG: return platform::VT_UI4;
    case platform::WireType::LONG: return platform::VT_I4;
    case platform::WireType::FLOAT: return platform::VT_R4;
    case platform::WireType::LONGLONG: return platform::VT_I8;
    case platform::WireType::BYTE: return platform::VT_UI1;
    case platform::WireType::BSTR: return platform::VT_BSTR;
    case platform::WireType::OLE_HANDLE: return platform::VT_UI4;
    case platform::WireType::BYTE_REF: break;
  }
  // BYTE_REF has no automation type here and ends up as VT_EMPTY.
  return platform::VT_EMPTY;
}

// The names are views, which is sound because the macros below build them from string literals
// that live as long as the program.
struct RowParam {
  platform::ParamDir dir;
  platform::WireType type;
  std::string_view name;
};

// A method: its in parameters in order; its [out, retval] parameter is the result.
TypeMember Method(platform::MEMBERID memid, std::string_view name, std::initializer_list<RowParam> row) {
  // The result starts as void and stays so for a row without an Out parameter. A row with an In
  // ULONG and an Out BSTR gives one VT_UI4 parameter and a VT_BSTR result.
  TypeMember member{memid, name, platform::INVOKE_FUNC, {}, kVtVoid};
  for (const RowParam& param : row) {
    if (param.dir == platform::ParamDir::Out) {
      member.result = VtOf(param.type);
    } else {
      member.params.push_back(TypeParam{param.name, VtOf(param.type)});
    }
  }
  return member;
}

#define QEL_JEX_TL_PARAM(dir, type, name) \
  RowParam { platform::ParamDir::dir, platform::WireType::type, #name }
// Expands to a push_back on a local that must be called members. __VA_OPT__ leaves the list empty
// for a method without parameters.
#define QEL_JEX_TL_METHOD(dispid, name, ...) \
  members.push_back(Method(dispid, #name, {__VA_OPT__(COM_FOR_EACH(QEL_JEX_TL_PARAM, __VA_ARGS__))}));
// Event rows carry no direction; In is supplied here, so every event's result remains void.
#define QEL_JEX_TL_EVENT_PARAM(type, name) QEL_JEX_TL_PARAM(In, type, name)
#define QEL_JEX_TL_EVENT(dispid, name, ...) \
  members.push_back(Method(dispid, #name, {__VA_OPT__(COM_FOR_EACH(QEL_JEX_TL_EVENT_PARAM, __VA_ARGS__))}));

std::vector<TypeMember> ControlMembers() {
  std::vector<TypeMember> members;
  QEL_JEX_CONTROL_METHODS(QEL_JEX_TL_METHOD)
  // The two start properties, each a get and a put under one DISPID.
  for (const auto& [dispid, name] : {std::pair{kDispidFilename, "filename"}, std::pair{kDispidServerURL, "ServerURL"}}) {
    // Get and put share the DISPID, so a host tells them apart by the invoke kind alone.
    members.push_back(TypeMember{dispid, name, platform::INVOKE_PROPERTYGET, {}, platform::VT_BSTR});
    members.push_back(
        TypeMember{dispid, name, platform::INVOKE_PROPERTYPUT, {TypeParam{"newVal", platform::VT_BSTR}}, kVtVoid});
  }
  return members;
}

std::vector<TypeMember> EventMembers() {
  std::vector<TypeMember> members;
  QEL_JEX_CONTROL_EVENTS(QEL_JEX_TL_EVENT)
  return members;
}

// The order of the three types matters: the kType constants are their positions, used by the
// coclass's ImplType entries and by ControlTypeInfo.
LibraryDescription MakeDescription() {
  LibraryDescription library{LIBID_QelJEXXLib, "QelJEXXLib", "QelJEXX 1.0 Type Library", 1, 0, {}};
  library.types.push_back(TypeDescription{IID_IQelJEXControl, "IQelJEXControl", "IQelJEXControl Interface",
                                          platform::TKIND_DISPATCH,
                                          platform::TYPEFLAG_FDUAL | platform::TYPEFLAG_FDISPATCHABLE |
                                              platform::TYPEFLAG_FOLEAUTOMATION,
                                          ControlMembers(),
                                          {}});
  library.types.push_back(TypeDescription{DIID__IQelJEXControlEvents, "_IQelJEXControlEvents",
                                          "_IQelJEXControlEvents Interface", platform::TKIND_DISPATCH, 0,
                                          EventMembers(), {}});
  // The coclass ties the other two together. IMPLTYPEFLAG_FSOURCE marks the events as an interface
  // the control calls on its sinks rather than one it implements.
  library.types.push_back(TypeDescription{
      CLSID_QelJEXControl, "QelJEXControl", "PomlyControl Class", platform::TKIND_COCLASS,
      platform::TYPEFLAG_FCANCREATE | platform::TYPEFLAG_FCONTROL, {},
      {ImplType{kTypeControlInterface, platform::IMPLTYPEFLAG_FDEFAULT},
       ImplType{kTypeControlEvents, platform::IMPLTYPEFLAG_FDEFAULT | platform::IMPLTYPEFLAG_FSOURCE}}});
  return library;
}

}  // namespace

const LibraryDescription& ControlLibraryDescription() {
  // Built once on first use, and safely so if threads race for it; the reference stays valid until
  // the program ends.
  static const LibraryDescription description = MakeDescription();
  return description;
}

// The caller owns the library returned and must release it, as ControlTypeInfo does.
platform::ITypeLib* ControlTypeLibrary() { return MakeTypeLibrary(ControlLibraryDescription()); }

platform::HRESULT ControlTypeInfo(uint32_t type, platform::ITypeInfo** info) {
  platform::ITypeLib* library = ControlTypeLibrary();
  const platform::HRESULT hr = library->GetTypeInfo(type, info);
  // Released whether or not the lookup succeeded; a type info that was handed out has a reference
  // of its own.
  library->Release();
  return hr;
}

}  // namespace activex
