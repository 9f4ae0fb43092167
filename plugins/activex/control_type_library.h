// The control's type library "QelJEXXLib" 1.0, described from the control's one method table and event table:
// IQelJEXControl (dual), _IQelJEXControlEvents and the class QelJEXControl.
#pragma once

#include "plugins/activex/type_library.h"

namespace activex {

// The descriptions' places in the library.
constexpr uint32_t kTypeControlInterface = 0;
constexpr uint32_t kTypeControlEvents = 1;
constexpr uint32_t kTypeControlClass = 2;

const LibraryDescription& ControlLibraryDescription();
// A new reference to the library; the type information of one of its types.
platform::ITypeLib* ControlTypeLibrary();
platform::HRESULT ControlTypeInfo(uint32_t type, platform::ITypeInfo** info);

}  // namespace activex
