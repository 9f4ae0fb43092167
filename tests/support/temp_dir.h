// Fresh temporary folders for tests, removed with everything in them when the owner goes away.
#pragma once

#include <string>

namespace pomly_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // Path of a name inside the folder.
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Writes bytes to a file, replacing it; returns false when it cannot.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// The machine root that this test process runs under (a fresh folder, set before any test starts).
const std::string& SysRoot();

}  // namespace pomly_test
