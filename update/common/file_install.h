// Installing a file in place of another without ever showing a half-written file: a temporary file beside the
// target, synced, then renamed over it. A program or library that maps the old file keeps the old content.
#pragma once

#include <string>

namespace update {

// Mode of installed files: 0755 for ELF files (programs and libraries), 0644 for everything else.
unsigned InstalledFileMode(const std::string& sourcePath);

// Copies source over target through "<target>.pomly-new" in the target's folder (the folder must exist). False
// when the source cannot be read or the target not written; the target is untouched then and no temporary file
// is left behind.
bool InstallFileReplacing(const std::string& source, const std::string& target);

// The folder part of a path (up to its last '/'), with a trailing '/'; empty when the path has no '/'.
std::string FolderOfPath(const std::string& path);

}  // namespace update
