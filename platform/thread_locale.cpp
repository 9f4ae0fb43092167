// The locale of the calling thread: the "C" locale, made once per process and kept for its life.
#include "platform/thread_locale.h"

#include <locale.h>

namespace platform {

bool UseCLocaleOnThisThread() {
  // Threads that use it may outlive any owner, so the one locale object is never freed.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return false;
  return uselocale(cLocale) != static_cast<locale_t>(0);
}

}  // namespace platform
