// Test entry point: every test process runs under a machine root of its own, away from the caller's display and
// session bus.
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
  // Nothing here, nor any program a test starts, may show itself on the caller's desktop: a test that wants a
  // display or a session bus starts its own and names it.
  unsetenv("DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return RUN_ALL_TESTS();
}
