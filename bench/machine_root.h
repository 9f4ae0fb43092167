// Fresh machine roots for the benchmarks: folders of their own under the temporary folder, removed with everything
// in them when the benchmark program ends, so that a run leaves the temporary folder as it found it.
#pragma once

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace bench_support {

// The folders made so far; its end (at the program's end) removes them. Made by the first root, so it ends after
// whatever static object made that root and works in it (an engine, a served class, a started program).
class MadeRoots {
 public:
  ~MadeRoots() {
    std::error_code error;
    for (const std::string& root : m_roots) std::filesystem::remove_all(root, error);
  }
  void Add(const std::string& root) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_roots.push_back(root);
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_roots;
};

inline MadeRoots& Roots() {
  static MadeRoots roots;
  return roots;
}

// A folder of its own under the temporary folder, named prefix + a random number; removed at the program's end.
inline std::string FreshRoot(const char* prefix) {
  MadeRoots& roots = Roots();
  const std::string root =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(std::random_device()())))
          .string();
  std::filesystem::create_directories(root);
  roots.Add(root);
  return root;
}

}  // namespace bench_support
