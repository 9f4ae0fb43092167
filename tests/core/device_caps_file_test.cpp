// "devicecap.xml": the exact bytes, the atomic rewrite, the reader and its retries.
#include "core/device_caps_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

using pomly_test::ReadFileBytes;
using pomly_test::TempDir;

// Writes DeviceCaps records to a small XML file and reads them back as text. The writer replaces
// the whole file; the reader appends the file's words, stripped of white space, to the caller's
// string and tries again while the file is missing. The tests pass their own pause function, which
// records or acts instead of sleeping, so the retries take no time.
TEST(DeviceCapsFile, DefaultsGiveSeventeenCrLfLinesWithTabs) {
  TempDir dir;
  const std::string path = dir.Path() + "/devicecap.xml";
  ASSERT_TRUE(WriteDeviceCapsFile(DeviceCaps{}, path));
  // The last line has no line ending, so seventeen lines carry sixteen CR LF pairs. Some fields,
  // such as videoMemory and multisample, are not written at all.
  EXPECT_EQ(ReadFileBytes(path),
            "<DC>\r\n"
            "\t<COLORDEPTH>32</COLORDEPTH>\r\n"
            "\t<TIMESTEP>2</TIMESTEP>\r\n"
            "\t<TEXTURESIZE>1024</TEXTURESIZE>\r\n"
            "\t<ONLYSNAP>0</ONLYSNAP>\r\n"
            "\t<IMAGECOMPRESS>1</IMAGECOMPRESS>\r\n"
            "\t<PVR>0</PVR>\r\n"
            "\t<MIPMAP>1</MIPMAP>\r\n"
            "\t<SHADER>0</SHADER>\r\n"
            "\t<ADD_RENDER>1</ADD_RENDER>\r\n"
            "\t<STENCIL>1</STENCIL>\r\n"
            "\t<SCISSOR>1</SCISSOR>\r\n"
            "\t<LINEAR_MAP>1</LINEAR_MAP>\r\n"
            "\t<SPHERE_MAP>1</SPHERE_MAP>\r\n"
            "\t<VIDEO>1</VIDEO>\r\n"
            "\t<AUDIO>1</AUDIO>\r\n"
            "</DC>");
}

TEST(DeviceCapsFile, RewriteReplacesTheWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.Path() + "/devicecap.xml";
  { std::ofstream(path) << std::string(5000, 'x'); }
  DeviceCaps caps;
  caps.maxTextureSize = 16384;
  // The field is signed, and a negative number has to be written with its sign.
  caps.colourDepth = -1;
  ASSERT_TRUE(WriteDeviceCapsFile(caps, path));
  const std::string text = ReadFileBytes(path);
  // The old 5000 bytes are longer than the new text, so overwriting in place without truncating
  // would show up as a wrong size.
  EXPECT_EQ(text.size(), FormatDeviceCaps(caps).size());
  EXPECT_NE(text.find("\t<TEXTURESIZE>16384</TEXTURESIZE>\r\n"), std::string::npos);
  EXPECT_NE(text.find("\t<COLORDEPTH>-1</COLORDEPTH>\r\n"), std::string::npos);
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  // A missing folder is reported as a failure and is not created.
  EXPECT_FALSE(WriteDeviceCapsFile(caps, dir.Path() + "/missing/devicecap.xml"));
}

TEST(DeviceCapsFile, ReaderAppendsTheWordsWithoutWhiteSpace) {
  TempDir dir;
  const std::string path = dir.Path() + "/devicecap.xml";
  ASSERT_TRUE(WriteDeviceCapsFile(DeviceCaps{}, path));
  std::string text = "head:";
  std::vector<uint32_t> pauses;
  // The braces give the number of attempts, the pause in milliseconds and the function called to
  // pause.
  ReadDeviceCapabilities(text, path, {9, 1000, [&](uint32_t ms) { pauses.push_back(ms); }});
  EXPECT_EQ(text.rfind("head:<DC><COLORDEPTH>32</COLORDEPTH><TIMESTEP>2</TIMESTEP>", 0), 0u);
  const std::string tail = "<AUDIO>1</AUDIO></DC>";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
  EXPECT_TRUE(pauses.empty());
}

TEST(DeviceCapsFile, MissingFileIsTriedNineTimesWithEightPausesAndLeavesTheText) {
  TempDir dir;
  std::string text = "kept";
  std::vector<uint32_t> pauses;
  ReadDeviceCapabilities(text, dir.Path() + "/devicecap.xml", {9, 1000, [&](uint32_t ms) { pauses.push_back(ms); }});
  EXPECT_EQ(text, "kept");
  // Pauses fall between attempts, so nine attempts need eight and none follows the last failure.
  EXPECT_EQ(pauses, std::vector<uint32_t>(8, 1000));
}

TEST(DeviceCapsFile, FileAppearingDuringTheRetriesIsRead) {
  TempDir dir;
  const std::string path = dir.Path() + "/devicecap.xml";
  std::string text;
  int pauses = 0;
  ReadDeviceCapabilities(text, path, {9, 1000, [&](uint32_t) {
                                        // The file appears in the third pause, so the fourth
                                        // attempt reads it and no further pause follows. The
                                        // temporary stream closes at the end of the statement,
                                        // which puts the text on disk before the reader looks
                                        // again.
                                        if (++pauses == 3) { std::ofstream(path) << "<DC>\r\n\t<A>1</A>\r\n</DC>"; }
                                      }});
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(text, "<DC><A>1</A></DC>");
}
