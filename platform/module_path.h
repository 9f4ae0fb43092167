// The file a loaded module (program or shared library) was loaded from, found from an address inside it.
#pragma once

#include <string>

namespace platform {

// Absolute path of the module holding address (a function or object of that module); empty when no loaded
// module holds it. An in-process server registers itself under this path.
std::string ModulePathOf(const void* address);

}  // namespace platform
