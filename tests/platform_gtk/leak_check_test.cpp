// The leak check sees a leak of ours made on the desktop's UI thread: a child program that leaks a block inside a
// GLib callback fails its leak check and the report names the callback, while a child that shows and answers a box
// and leaks nothing passes it - with GTK's accessibility bridge on and off. (Sanitised builds only.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

struct ProbeRun {
  int code = -1;
  std::string output;
};

// Runs one test of the probe program with full stacks, its standard output and error into one file.
ProbeRun RunProbe(const std::string& test, bool bridge) {
  pomly_test::TempDir folder;
  const std::string output = folder.File("output.txt");
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  const std::string probe = std::string(tools != nullptr ? tools : ".") + "/pomly_gtk_leak_probe";
  const std::string command = "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 "
                              "LSAN_OPTIONS=fast_unwind_on_malloc=0 POMLY_PROBE_AT_BRIDGE=" +
                              std::string(bridge ? "1" : "0") + " '" + probe + "' --gtest_filter=LeakProbe." + test +
                              " >'" + output + "' 2>&1";
  ProbeRun run;
  const int status = std::system(command.c_str());
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = pomly_test::ReadFileBytes(output);
  return run;
}

TEST(LeakCheckTest, ALeakInsideAGlibCallbackOnTheUiThreadIsReportedAndNothingElse) {
  if (!kLeakChecked) GTEST_SKIP() << "no leak checker in this build";
  for (const bool bridge : {false, true}) {
    SCOPED_TRACE(bridge ? "accessibility bridge on" : "accessibility bridge off");
    const ProbeRun leaked = RunProbe("LeaksInsideAnIdleCallback", bridge);
    EXPECT_NE(leaked.output.find("[  PASSED  ] 1 test"), std::string::npos) << leaked.output;
    EXPECT_NE(leaked.code, 0) << leaked.output;
    EXPECT_NE(leaked.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << leaked.output;
    EXPECT_NE(leaked.output.find("4000 byte(s) in 1 object(s) allocated from"), std::string::npos) << leaked.output;
    EXPECT_NE(leaked.output.find("ProbeIdleCallback"), std::string::npos) << leaked.output;

    const ProbeRun clean = RunProbe("ShowsAndAnswersABoxAndLeaksNothing", bridge);
    EXPECT_NE(clean.output.find("[  PASSED  ] 1 test"), std::string::npos) << clean.output;
    EXPECT_EQ(clean.code, 0) << clean.output;
    EXPECT_EQ(clean.output.find("LeakSanitizer"), std::string::npos) << clean.output;
  }
}

}  // namespace
