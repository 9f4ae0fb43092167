// The browser's functions as the plug-in keeps them from NP_Initialize, and the few calls made through them.
#pragma once

#include <string>
#include <string_view>

#include "plugins/npapi/np_types.h"

namespace npapi {

// Keeps the browser's table (at most as much of it as this plug-in knows); false when it is too small to hold
// every function the plug-in calls.
bool KeepBrowserFunctions(const NPNetscapeFuncs& functions);
void ForgetBrowserFunctions();
// The kept table; every function the plug-in calls is in it once KeepBrowserFunctions succeeded.
const NPNetscapeFuncs& Browser();

// A browser variant that this code owns: released with the browser's function when it is replaced or goes.
void ReleaseVariant(NPVariant& variant);
// A text for the page, allocated with the browser's allocator; false (void result) when that fails.
bool MakeStringResult(std::string_view text, NPVariant* result);
// The identifier's name; empty when it is not a string identifier.
std::string IdentifierName(NPIdentifier identifier);

}  // namespace npapi
