// Whether a program of this user runs on this machine, by image name (the file name of the argv[0] it was started
// with). Programs under another machine root are another machine's: tests side by side never wait for each other.
#pragma once

#include <string>

namespace update {

enum class ImageMatch {
  Prefix,  // the image name begins with the given name (the updater's waits: "firefox" also finds "firefox-esr")
  Exact,   // the whole image name (the uninstaller and the self-updater)
};

// Case-sensitive. False for an empty name or when the process list cannot be read.
bool IsProcessRunning(const std::string& imageName, ImageMatch match = ImageMatch::Prefix);

}  // namespace update
