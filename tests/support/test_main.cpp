// Test entry point: every test process runs under a machine root of its own.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace pomly_test {

const std::string& SysRoot() {
  static TempDir root;
  return root.Path();
}

}  // namespace pomly_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("POMLY_SYSROOT", pomly_test::SysRoot().c_str(), 1);
  return RUN_ALL_TESTS();
}
