// Silences one g++ warning for the statements between a BEGIN and its END, where the warning is a known false
// positive of g++'s optimiser (each place says why it is false). Other compilers see nothing: they do not know these
// warnings and would warn of the unknown name instead.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define POMLY_GCC_PRAGMA(text) _Pragma(#text)
#define POMLY_GCC_FALSE_POSITIVE_BEGIN(warning) \
  POMLY_GCC_PRAGMA(GCC diagnostic push) POMLY_GCC_PRAGMA(GCC diagnostic ignored warning)
#define POMLY_GCC_FALSE_POSITIVE_END POMLY_GCC_PRAGMA(GCC diagnostic pop)
#else
#define POMLY_GCC_FALSE_POSITIVE_BEGIN(warning)
#define POMLY_GCC_FALSE_POSITIVE_END
#endif
