// ScriptablePluginObject: the object the page calls the plug-in's methods on, matched by name without case.
#pragma once

#include "plugins/npapi/np_types.h"

namespace npapi {

// The browser-facing class record (structure version 1) of the scriptable object.
NPClass* ScriptableClass();

}  // namespace npapi
