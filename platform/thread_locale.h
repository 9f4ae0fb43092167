// The locale of the calling thread.
#pragma once

namespace platform {

// Puts the calling thread (and it alone) under the "C" locale, whatever the process's is: text comparison and
// conversion on it then work on plain bytes. False when the locale cannot be made.
bool UseCLocaleOnThisThread();

}  // namespace platform
