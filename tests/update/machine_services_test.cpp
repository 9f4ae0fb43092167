// Administrator test, shortcuts as launcher files, free space and the update log's line form.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "platform/desktop_entry.h"
#include "platform/file.h"
#include "platform/machine_state.h"
#include "platform/registry.h"
#include "platform/roots.h"
#include "tests/support/temp_dir.h"
#include "update/common/file_install.h"
#include "update/common/machine_services.h"
#include "update/common/update_log.h"

namespace {

// IsAdminUser needs write access to both the install root and the machine hive's file, and the
// test takes them away one at a time. The first mode is restored before the second is changed, so
// each refusal has a single cause.
TEST(MachineServices, AdministratorMayWriteTheInstallRootAndTheMachineHive) {
  const std::string programFiles = platform::RootPath(platform::Root::ProgramFiles);
  ASSERT_TRUE(platform::CreateDirectories(programFiles));
  // Writing a value makes sure the hive has a file whose mode can be changed below.
  ASSERT_TRUE(platform::RegSetDword(platform::Hive::LocalMachine, "Software\\AdminProbe", "x", 1));
  if (geteuid() == 0) GTEST_SKIP() << "root may write everything";
  EXPECT_TRUE(update::IsAdminUser());
  chmod(programFiles.c_str(), 0555);
  EXPECT_FALSE(update::IsAdminUser());
  chmod(programFiles.c_str(), 0755);
  const std::string hive = platform::RegHiveFilePath(platform::Hive::LocalMachine);
  chmod(hive.c_str(), 0444);
  EXPECT_FALSE(update::IsAdminUser());
  chmod(hive.c_str(), 0644);
  EXPECT_TRUE(update::IsAdminUser());
}

TEST(MachineServices, ShortcutsAreLaunchersWithEscapedExec) {
  pomly_test::TempDir dir;
  const std::string link = dir.File("PomlyUpdate.desktop");
  ASSERT_EQ(update::CreateShortcut(link, "/opt/Program Files/Pomly/PomlyUpdate", "Pomly Auto Updater"),
            update::kShortcutMade);
  EXPECT_EQ(pomly_test::ReadFileBytes(link),
            "[Desktop Entry]\nType=Application\nName=Pomly Auto Updater\n"
            "Exec=\"/opt/Program Files/Pomly/PomlyUpdate\"\nTerminal=false\n");
  EXPECT_FALSE(platform::FileExists(link + ".tmp"));
  ASSERT_EQ(update::CreateShortcut(link, "/opt/Pomly/PomlyUpdate", "Pomly Auto Updater", "/opt/Po\\mly/pomly-update.png"),
            update::kShortcutMade);
  EXPECT_EQ(pomly_test::ReadFileBytes(link),
            "[Desktop Entry]\nType=Application\nName=Pomly Auto Updater\nIcon=/opt/Po\\\\mly/pomly-update.png\n"
            "Exec=/opt/Pomly/PomlyUpdate\nTerminal=false\n");

  // Exec is escaped twice: first as a quoted argument, then as a string of the launcher file,
  // which doubles each backslash again. "$" becomes "\$" and then "\\$"; one backslash becomes two
  // and then four. "%" is doubled without quotes, since a single one would start a field code. The
  // Icon value above goes through the second step alone, hence two backslashes there.
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/a/b", "/a/b"},
      {"/a/100%", "/a/100%%"},
      {"/a/$HOME", "\"/a/\\\\$HOME\""},
      {"/a/x\"y", "\"/a/x\\\\\"y\""},
      {"/a/back\\slash", "\"/a/back\\\\\\\\slash\""},
      {"/a/`id`", "\"/a/\\\\`id\\\\`\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::DesktopExecValue(c.program), c.exec) << c.program;

  EXPECT_NE(update::CreateShortcut(link, "/a/line\nbreak", "x"), update::kShortcutMade);
  EXPECT_NE(update::CreateShortcut(link, "/a/b", "two\nlines"), update::kShortcutMade);
  // A line break would end the value and start a new key, here a second Exec line, so it is
  // refused in the program, the name and the icon alike.
  EXPECT_NE(update::CreateShortcut(link, "/a/b", "x", "/an/icon\nExec=/bin/sh"), update::kShortcutMade);
  EXPECT_NE(update::CreateShortcut(dir.File("no/such/folder.desktop"), "/a/b", "x"), update::kShortcutMade);
  ASSERT_TRUE(platform::SetCurrentDirectory(dir.Path()));
  // A relative program is resolved against the current directory while the launcher is made, since
  // the launcher may later be started from elsewhere.
  ASSERT_EQ(update::CreateShortcut(link, "rel/prog", "x"), update::kShortcutMade);
  EXPECT_NE(pomly_test::ReadFileBytes(link).find("Exec=" + dir.Path() + "/rel/prog\n"), std::string::npos);
}

TEST(MachineServices, FreeBytesOfTheVolumeOfAPathNotYetMade) {
  pomly_test::TempDir dir;
  uint64_t free = 0;
  // None of the three path parts exists, so the answer has to come from an existing folder above
  // them. An empty path offers none and fails.
  EXPECT_TRUE(platform::VolumeFreeBytes(dir.File("not/made/yet"), &free));
  EXPECT_GT(free, 0u);
  EXPECT_FALSE(platform::VolumeFreeBytes("", &free));
}

TEST(UpdateLog, DatedLinesAppendedOnlyOnceAPathIsSet) {
  pomly_test::TempDir dir;
  update::UpdateLog log;
  log.Write("before");
  log.SetPath(dir.File("pomly_update.log"));
  log.Write("Internet : ok\n");
  log.Writef("UpdateList count : %d", 3);
  const std::string text = pomly_test::ReadFileBytes(dir.File("pomly_update.log"));
  // Each line starts with 19 characters of date and time and the 3 of " : ", 22 in all. The
  // messages take 14 + 1 and 20 + 1 bytes with the added line breaks. The sum is 80, so the exact
  // size also shows that "before" was dropped.
  ASSERT_EQ(text.size(), 2 * 22 + 15 + 21) << text;
  EXPECT_EQ(text.substr(4, 1), "-");
  EXPECT_EQ(text.substr(19, 3), " : ");
  EXPECT_EQ(text.substr(22, 15), "Internet : ok\n\n") << "a message ending in a line break leaves an empty line";
  EXPECT_EQ(text.substr(text.size() - 21), "UpdateList count : 3\n");
}

}  // namespace

TEST(FileInstall, ModesAreExactWhateverTheUmask) {
  pomly_test::TempDir dir;
  // The literal is split because "\x7FE" would be read as one hex escape. The ELF mark at the
  // start is what earns this file the mode 0755.
  pomly_test::WriteFileBytes(dir.File("program"), std::string("\x7F" "ELF\x02\x01\x01", 7) + "rest");
  pomly_test::WriteFileBytes(dir.File("text"), "plain");
  pomly_test::WriteFileBytes(dir.File("old"), "installed before");
  chmod(dir.File("old").c_str(), 0600);
  // The umask is process-wide, so it is put back at the end. Under 077 a plain create would turn
  // 0755 into 0700 and 0644 into 0600. The 0600 of the replaced file must not survive either.
  const mode_t before = umask(077);
  const struct {
    const char* source;
    const char* target;
    unsigned mode;
  } cases[] = {{"program", "program.installed", 0755}, {"text", "text.installed", 0644}, {"text", "old", 0644}};
  for (const auto& c : cases) {
    ASSERT_TRUE(update::InstallFileReplacing(dir.File(c.source), dir.File(c.target))) << c.target;
    struct stat info{};
    ASSERT_EQ(stat(dir.File(c.target).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.target;
    EXPECT_EQ(pomly_test::ReadFileBytes(dir.File(c.target)), pomly_test::ReadFileBytes(dir.File(c.source)));
  }
  umask(before);
}
