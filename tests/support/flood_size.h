// How many connections a flood test may open: the descriptor limit raised to its hard bound first, a margin kept
// for the test's own files, at most 3,000.
#pragma once

#include <algorithm>
#include <cstddef>

#include <sys/resource.h>

namespace pomly_test {

inline size_t RaiseDescriptorLimitForFlood() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return std::min<size_t>(3000, limit.rlim_cur > 200 ? limit.rlim_cur - 200 : 0);
}

}  // namespace pomly_test
