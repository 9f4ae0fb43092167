// Machine roots under POMLY_SYSROOT and at their XDG defaults.
#include "platform/roots.h"

#include <gtest/gtest.h>

#include "tests/platform/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::Root;
using platform::RootPath;

// No variable is set here: the test relies on POMLY_SYSROOT naming the folder SysRoot() returns by
// the time RootPath runs.
TEST(Roots, EveryRootLivesUnderTheSysroot) {
  const std::string& r = pomly_test::SysRoot();
  EXPECT_EQ(RootPath(Root::Registry), r + "/registry");
  EXPECT_EQ(RootPath(Root::CommonAppData), r + "/ProgramData");
  EXPECT_EQ(RootPath(Root::ProgramFiles), r + "/ProgramFiles");
  EXPECT_EQ(RootPath(Root::Pictures), r + "/Pictures");
  EXPECT_EQ(RootPath(Root::Runtime), r + "/run");
}

TEST(Roots, SysrootIsReadOnEveryCallAndTrailingSlashesDropped) {
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", "/srv/other//");
  EXPECT_EQ(RootPath(Root::Registry), "/srv/other/registry");
  // A sysroot of "/" shrinks to an empty prefix but still counts as set, so Runtime becomes "/run"
  // and not an XDG place.
  env.Set("POMLY_SYSROOT", "/");
  EXPECT_EQ(RootPath(Root::Runtime), "/run");
}

TEST(Roots, XdgPlacesWhenNoSysroot) {
  pomly_test::EnvGuard env;
  env.Unset("POMLY_SYSROOT");
  env.Set("HOME", "/home/ann");
  env.Set("XDG_CONFIG_HOME", "/cfg");
  env.Set("XDG_DATA_HOME", "/data/");
  env.Set("XDG_PICTURES_DIR", "/pics");
  env.Set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(RootPath(Root::Registry), "/cfg/pomly/registry");
  // The trailing slash of "/data/" is dropped, and no pomly folder is added, unlike for Registry
  // and Runtime.
  EXPECT_EQ(RootPath(Root::CommonAppData), "/data");
  EXPECT_EQ(RootPath(Root::ProgramFiles), "/home/ann/.local/opt");
  EXPECT_EQ(RootPath(Root::Pictures), "/pics");
  EXPECT_EQ(RootPath(Root::Runtime), "/run/user/1000/pomly");
}

TEST(Roots, HomeFallbacksWhenXdgVariablesAreUnsetEmptyOrRelative) {
  pomly_test::EnvGuard env;
  // An empty sysroot must count as unset; taken as a prefix it would give "/registry".
  env.Set("POMLY_SYSROOT", "");
  env.Set("HOME", "/home/bob");
  env.Unset("XDG_CONFIG_HOME");
  env.Set("XDG_DATA_HOME", "");
  // A relative value is passed over like an unset one, so Pictures falls back to the folder under
  // HOME.
  env.Set("XDG_PICTURES_DIR", "relative/pics");
  env.Unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(RootPath(Root::Registry), "/home/bob/.config/pomly/registry");
  EXPECT_EQ(RootPath(Root::CommonAppData), "/home/bob/.local/share");
  EXPECT_EQ(RootPath(Root::Pictures), "/home/bob/Pictures");
  std::string runtime = RootPath(Root::Runtime);
  // rfind from position 0 can match only at the start, so this is a prefix check; the size check
  // then requires something after the prefix.
  EXPECT_EQ(runtime.rfind("/tmp/pomly-", 0), 0u) << runtime;
  EXPECT_GT(runtime.size(), std::string("/tmp/pomly-").size());
}

}  // namespace
