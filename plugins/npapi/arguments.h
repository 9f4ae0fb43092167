// Script values to page-method arguments and page-method results back to script values.
#pragma once

#include "plugins/common/page_methods.h"
#include "plugins/npapi/np_types.h"

namespace npapi {

// The value converted to the parameter's type. Double values outside the target's range stay at its nearest
// end and NaN gives 0, so no page value can make the conversion undefined. A text parameter given a value that
// has no text (void, null, object) gets the empty text and sets *noText; numbers from such values are 0.
plugins::PageValue ConvertArgument(const NPVariant& value, plugins::PageType type, bool* noText);

// Numbers the plug-in hands the page: the double of the number (unsigned read as unsigned).
double ResultNumber(const plugins::PageValue& result);

}  // namespace npapi
