// Shared libraries: absolute paths and system names only, symbols, closing, error texts.
#include "platform/shared_library.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

using platform::SharedLibrary;

// libm is on every system the tests run on; its absolute path depends on the distribution's layout.
std::string LibmPath() {
  for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib",
                             "/usr/lib", "/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu"}) {
    std::string path = std::string(folder) + "/libm.so.6";
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

TEST(SharedLibrary, OpensByAbsolutePathAndFindsSymbols) {
  std::string path = LibmPath();
  ASSERT_FALSE(path.empty());
  SharedLibrary library;
  EXPECT_FALSE(library.IsOpen());
  ASSERT_TRUE(library.Open(path)) << library.Error();
  EXPECT_TRUE(library.IsOpen());
  EXPECT_TRUE(library.Error().empty());

  auto cosine = library.Function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

  EXPECT_EQ(library.Symbol("no_such_symbol_here"), nullptr);
  EXPECT_NE(library.Error().find("no_such_symbol_here"), std::string::npos) << library.Error();
  EXPECT_EQ(library.Symbol(""), nullptr);

  // Moving hands the handle on; the source no longer holds it.
  SharedLibrary moved(std::move(library));
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(library.IsOpen());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(moved.Symbol("cos"), nullptr);
  EXPECT_FALSE(moved.Error().empty());
  moved.Close();  // closing twice does nothing
}

TEST(SharedLibrary, RefusesEveryNameTheLoaderWouldSearchFor) {
  struct Case {
    const char* path;
    bool system;
  } cases[] = {
      {"libm.so.6", false},        // bare name: search path and current directory
      {"./libm.so.6", false},      // relative to the current directory
      {"lib/libm.so.6", false},    // relative
      {"", false},
      {"/no/such/folder/libx.so", false},
      {"./libm.so.6", true},       // a system name carries no folder
      {"/lib/libm.so.6", true},
      {"", true},
      {"libno_such_library_at_all.so.9", true},
  };
  for (const Case& c : cases) {
    SharedLibrary library;
    bool opened = c.system ? library.OpenSystem(c.path) : library.Open(c.path);
    EXPECT_FALSE(opened) << c.path;
    EXPECT_FALSE(library.IsOpen()) << c.path;
    EXPECT_FALSE(library.Error().empty()) << c.path;
  }
  SharedLibrary embedded;
  EXPECT_FALSE(embedded.Open(std::string("/lib\0/x.so", 10)));
}

TEST(SharedLibrary, OpensASystemLibraryBySonameAndReopens) {
  SharedLibrary library;
  ASSERT_TRUE(library.OpenSystem("libm.so.6")) << library.Error();
  EXPECT_NE(library.Symbol("sqrt"), nullptr);
  // A second open closes the first and keeps the new one; a failed open leaves nothing open.
  ASSERT_TRUE(library.Open(LibmPath())) << library.Error();
  EXPECT_NE(library.Symbol("sqrt"), nullptr);
  EXPECT_FALSE(library.Open("relative.so"));
  EXPECT_FALSE(library.IsOpen());
}

}  // namespace
