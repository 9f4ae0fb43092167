// Test entry point: every test process runs under a machine root of its own, away from the caller's display,
// session bus, desktop settings and locale, so that a run gives the same result wherever it is started.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/leak_suppressions.h"
#include "tests/support/temp_dir.h"

namespace pomly_test {

const std::string& SysRoot() {
  static TempDir root;
  return root.Path();
}

}  // namespace pomly_test

namespace {

// The home, settings and fonts of the test processes (and of every program they start).
const pomly_test::TempDir& UserFolders() {
  static pomly_test::TempDir folders;
  return folders;
}

// Caller's variables that change what the desktop libraries, OpenGL, sound, downloads, the test peers' Python or
// the C library do. Tests that want one of them set it themselves.
bool CallerSetting(const std::string& name) {
  static const char* const kPrefixes[] = {"GTK_",  "GDK_",   "XDG_",     "DBUS_", "AT_SPI_", "LC_",
                                          "MESA_", "LIBGL_", "GALLIUM_", "LP_",   "EGL_",    "__EGL_",
                                          "__GLX_", "ALSOFT_", "FONTCONFIG_", "PANGO", "GSETTINGS_", "GIO_",
                                          "PYTHON"};
  static const char* const kNames[] = {"DISPLAY",      "WAYLAND_DISPLAY",     "XAUTHORITY",      "XMODIFIERS",
                                       "LANGUAGE",     "LANG",                "TZ",              "NO_AT_BRIDGE",
                                       "GNOME_ACCESSIBILITY", "DESKTOP_SESSION", "SESSION_MANAGER",
                                       // The peers of the download tests are on loopback, never behind a proxy.
                                       "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                                       "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  for (const char* prefix : kPrefixes) {
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  }
  for (const char* exact : kNames) {
    if (name == exact) return true;
  }
  return false;
}

void ForgetCallerSettings() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) names.emplace_back(*entry, static_cast<size_t>(equals - *entry));
  }
  for (const std::string& name : names) {
    if (CallerSetting(name)) unsetenv(name.c_str());
  }
}

std::string MakeFolder(const std::string& path) {
  mkdir(path.c_str(), 0700);
  return path;
}

// Fonts are exactly those the project installs, whatever else the machine or the user has.
std::string WriteFontConfig(const std::string& folder) {
  const std::string path = folder + "/fonts.conf";
  pomly_test::WriteFileBytes(path,
                             "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                             "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                             "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
                             "  <alias><family>Sans</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
                             "  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>\n"
                             "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer>"
                             "</alias>\n"
                             "  <cachedir>" + MakeFolder(folder + "/fontconfig") + "</cachedir>\n"
                             "</fontconfig>\n");
  return path;
}

// Programs a test starts read the same leak suppressions as the test programs, from a file named in LSAN_OPTIONS
// (whatever else the options hold, such as full stacks for the desktop tests, goes on to them).
void PassLeakSuppressions(const std::string& folder) {
  const std::string path = folder + "/leak_suppressions.txt";
  pomly_test::WriteFileBytes(path, pomly_test::LeakSuppressions());
  const char* inherited = std::getenv("LSAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  if (!options.empty()) options += ":";
  setenv("LSAN_OPTIONS", (options + "suppressions=" + path).c_str(), 1);
}

void SetTestEnvironment() {
  // The mesa shader cache only speeds the next process up; it stays where the caller keeps it.
  std::string cache;
  if (const char* value = std::getenv("XDG_CACHE_HOME"); value != nullptr && value[0] == '/') {
    cache = value;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  }
  ForgetCallerSettings();

  setenv("POMLY_SYSROOT", pomly_test::SysRoot().c_str(), 1);
  // Nothing here, nor any program a test starts, may show itself on the caller's desktop: a test that wants a
  // display or a session bus starts its own and names it. (DISPLAY and DBUS_SESSION_BUS_ADDRESS went above.)
  // GTK's accessibility bridge would look for an accessibility bus through whatever session bus it can reach
  // (or start one); the tests' windows are found through Xlib instead.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("TZ", "UTC0", 1);
  const std::string& user = UserFolders().Path();
  setenv("HOME", user.c_str(), 1);
  setenv("XDG_CONFIG_HOME", MakeFolder(user + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", MakeFolder(user + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", MakeFolder(user + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", MakeFolder(user + "/run").c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.empty() ? MakeFolder(user + "/cache").c_str() : cache.c_str(), 1);
  setenv("FONTCONFIG_FILE", WriteFontConfig(user).c_str(), 1);
  PassLeakSuppressions(user);
}

}  // namespace

// Sanitised builds: LeakSanitizer follows the blocks of thread-local storage that libraries loaded at run time get
// (the OpenGL driver's among them) through the calls to __tls_get_addr, and with this C library that record can go
// wrong: at exit it held a block at address 0x1000, and the leak check's tracer crashed reading it ("Tracer caught
// signal 11"). Those blocks are allocations of the dynamic loader, which the leak check takes as live and scans
// all the same, so nothing is missed without the record. Weak: a test program with options of its own keeps them.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

extern "C" const char* __lsan_default_suppressions() { return pomly_test::LeakSuppressions(); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  SetTestEnvironment();
  return RUN_ALL_TESTS();
}
